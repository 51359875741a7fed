import { afterEach, describe, expect, it, vi } from 'vitest'

const host = vi.hoisted(() => ({ isInHost: vi.fn(), nativeFetch: vi.fn() }))
vi.mock('@/app/host', () => host)

afterEach(() => {
  vi.unstubAllGlobals()
  vi.resetModules()
})

describe('transport choice', () => {
  it.each([
    [true, 'native'],
    [false, 'web view'],
  ])('inside the host = %s uses the %s fetch', async (inHost, expected) => {
    host.isInHost.mockReturnValue(inHost)
    host.nativeFetch.mockResolvedValue(new Response('"native"'))
    vi.stubGlobal('fetch', vi.fn(async () => new Response('"web view"')))
    const { transportFetch } = await import('./transport')

    const res = await transportFetch('http://127.0.0.1:1/x', { method: 'GET' })

    expect(await res.json()).toBe(expected)
  })
})
