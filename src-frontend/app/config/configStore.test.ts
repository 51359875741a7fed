import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useConfigStore } from './configStore'
import { productionConfig } from './appConfig'

describe('shipped record', () => {
  it('defaults to the bundled substitute backend on 127.0.0.1', () => {
    expect(productionConfig({})).toEqual({
      env: 'production',
      torvex_url: 'http://127.0.0.1:8787',
      bralen_url: 'http://127.0.0.1:8787/bralen',
      bralen_api_url: 'http://127.0.0.1:8787/bralen/api',
      bralen_app_id: '',
      bralen_app_slug: 'torvex',
      bralen_api_key: '',
    })
  })

  it('takes the build settings, without trailing slashes', () => {
    const id = '3f1c2a9e-8b7d-4c6e-9a1b-2d3e4f5a6b7c'
    const key = 'ab'.repeat(32)
    expect(
      productionConfig({
        torvexUrl: 'https://torvex.example/',
        bralenUrl: 'https://id.example//',
        bralenAppId: id,
        bralenApiKey: key,
        bralenAppSlug: 'torvex-desktop',
      }),
    ).toEqual({
      env: 'production',
      torvex_url: 'https://torvex.example',
      bralen_url: 'https://id.example',
      bralen_api_url: 'https://id.example/api',
      bralen_app_id: id,
      bralen_app_slug: 'torvex-desktop',
      bralen_api_key: key,
    })
  })
})

describe('config store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('holds the production record before load is called', () => {
    expect(useConfigStore().config.env).toBe('production')
  })

  it('load and switchEnvironment, in any order, always leave the production record', async () => {
    const store = useConfigStore()
    const shipped = { ...store.config }
    await store.switchEnvironment('local')
    expect(store.config).toEqual(shipped)
    await store.load()
    await store.switchEnvironment('staging')
    await store.load()
    expect(store.config).toEqual(shipped)
  })

  it('load keeps the same record object when nothing differs, so readers see no change', async () => {
    const store = useConfigStore()
    const before = store.config
    await store.load()
    await store.load()
    expect(store.config).toBe(before)
  })

  it('load puts back a record that was altered in memory', async () => {
    const store = useConfigStore()
    store.config = { ...store.config, env: 'local', torvex_url: 'http://elsewhere' }
    await store.load()
    expect(store.config.env).toBe('production')
    expect(store.config.torvex_url).toBe('http://127.0.0.1:8787')
  })
})
