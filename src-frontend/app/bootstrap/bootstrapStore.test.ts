import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const api = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/app/api', async () => {
  const { ApiError } = await import('@/app/api/ApiError')
  const { apiPath } = await import('@/app/api/apiPath')
  return { api, ApiError, apiPath }
})

import { ApiError } from '@/app/api/ApiError'
import { useBootstrapStore } from '@/app/bootstrap'

beforeEach(() => {
  setActivePinia(createPinia())
  api.get.mockReset()
})

describe('bootstrap load', () => {
  it('GETs "/bootstrap", keeps the payload and resolves with it', async () => {
    const payload = { projects: [{ id: 'p1' }], domains: [], servers: [{}, {}], subscription: { slug: 'pro' } }
    api.get.mockResolvedValue(payload)
    const store = useBootstrapStore()

    const pending = store.load()
    expect(store.loading).toBe(true)
    await expect(pending).resolves.toBe(payload)

    expect(api.get).toHaveBeenCalledWith('/bootstrap')
    expect(store.data).toEqual(payload)
    expect(store.loading).toBe(false)
    expect(store.error).toBeNull()
  })

  it.each([
    [new ApiError('Request failed (HTTP 500)', 500), 'Request failed (HTTP 500)'],
    [new ApiError('', 0), 'Failed to load Torvex data'],
    [new SyntaxError('Unexpected token < in JSON'), 'Unexpected token < in JSON'],
  ])('on %s keeps "%s" as the error, keeps earlier data and passes the failure on', async (failure, shown) => {
    const store = useBootstrapStore()
    api.get.mockResolvedValueOnce({ projects: [] })
    await store.load()
    api.get.mockRejectedValueOnce(failure)

    await expect(store.load()).rejects.toBe(failure)

    expect(store.error).toBe(shown)
    expect(store.data).toEqual({ projects: [] })
    expect(store.loading).toBe(false)
  })

  it('clears the previous error when a load starts', async () => {
    const store = useBootstrapStore()
    api.get.mockRejectedValueOnce(new ApiError('down', 503))
    await store.load().catch(() => {})
    let resolve!: (v: unknown) => void
    api.get.mockReturnValueOnce(new Promise((r) => (resolve = r)))
    const pending = store.load()
    expect(store.error).toBeNull()
    resolve({})
    await pending
  })
})
