import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { deleteSecret, getSecret, setSecret } from './secrets'
import { installFakeBridge, type FakeBridge } from './testBridge'

beforeEach(() => localStorage.clear())

describe('secrets in a plain browser', () => {
  it('keeps each secret in local storage under its name', async () => {
    expect(await getSecret('torvex_access_token')).toBeNull()
    await setSecret('torvex_access_token', 'tok-1')
    expect(localStorage.getItem('torvex_access_token')).toBe('tok-1')
    expect(await getSecret('torvex_access_token')).toBe('tok-1')
    await deleteSecret('torvex_access_token')
    expect(await getSecret('torvex_access_token')).toBeNull()
  })

  it('refuses an empty name', async () => {
    await expect(getSecret('')).rejects.toThrow('non-empty name')
    await expect(setSecret('', 'x')).rejects.toThrow('non-empty name')
  })
})

describe('secrets inside the host', () => {
  let bridge: FakeBridge
  const store = new Map<string, string>()
  beforeEach(() => {
    store.clear()
    bridge = installFakeBridge()
    bridge.replies['plugin:secrets|get'] = (a) => store.get(a.name as string) ?? null
    bridge.replies['plugin:secrets|set'] = (a) => (store.set(a.name as string, a.value as string), null)
    bridge.replies['plugin:secrets|delete'] = (a) => (store.delete(a.name as string), null)
  })
  afterEach(() => bridge.remove())

  it('goes through the secret service and never touches local storage', async () => {
    await setSecret('torvex_access_token', 'tok-2')
    expect(await getSecret('torvex_access_token')).toBe('tok-2')
    await deleteSecret('torvex_access_token')
    expect(await getSecret('torvex_access_token')).toBeNull()
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      'plugin:secrets|set',
      'plugin:secrets|get',
      'plugin:secrets|delete',
      'plugin:secrets|get',
    ])
    expect(bridge.calls[0].args).toEqual({ name: 'torvex_access_token', value: 'tok-2' })
    expect(localStorage.length).toBe(0)
  })

  it('fails with the host error as an Error and writes nothing elsewhere when no store answers', async () => {
    const noStore = new Error('No secret store is available: The name org.freedesktop.secrets was not provided')
    for (const op of ['get', 'set', 'delete']) bridge.replies[`plugin:secrets|${op}`] = noStore
    await expect(setSecret('torvex_access_token', 'tok-3')).rejects.toThrow(/^No secret store is available/)
    await expect(getSecret('torvex_access_token')).rejects.toBeInstanceOf(Error)
    await expect(deleteSecret('torvex_access_token')).rejects.toThrow(noStore.message)
    expect(localStorage.length).toBe(0)
    expect(sessionStorage.length).toBe(0)
  })
})
