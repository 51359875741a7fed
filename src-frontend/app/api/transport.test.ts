import { afterEach, describe, expect, it, vi } from 'vitest'

const host = vi.hoisted(() => ({ isInHost: vi.fn(), nativeFetch: vi.fn() }))
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { ...host, NetworkFailure, isNetworkFailure }
})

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

describe('a request that gets no reply', () => {
  async function transportIn(inHost: boolean) {
    host.isInHost.mockReturnValue(inHost)
    return import('./transport')
  }

  it.each([
    [
      'http://127.0.0.1:8787/backend/api/x',
      'the Torvex server',
      'Could not connect to the Torvex server at 127.0.0.1:8787.',
    ],
    ['https://api.bralen.example/auth/login', 'Bralen', 'Could not connect to Bralen at api.bralen.example.'],
  ])('in a browser, the page fetch failing at %s reads as a sentence', async (url, server, words) => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    const { transportFetch } = await transportIn(false)
    const { isNetworkFailure } = await import('@/app/host')
    const err = await transportFetch(url, { method: 'GET' }, server).catch((e: unknown) => e)
    expect(isNetworkFailure(err)).toBe(true)
    expect(err).toBeInstanceOf(TypeError)
    expect((err as Error).message).toBe(words)
  })

  it('in a browser, an abort stays an abort', async () => {
    const abort = new DOMException('The operation was aborted.', 'AbortError')
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(abort)))
    const { transportFetch } = await transportIn(false)
    await expect(transportFetch('http://127.0.0.1:1/x', { method: 'GET' })).rejects.toBe(abort)
  })

  it('inside the host, the native fetch failure is passed on with the host’s own words', async () => {
    const { NetworkFailure } = await import('@/app/host')
    const failure = new NetworkFailure('The Torvex server took too long to answer.')
    host.nativeFetch.mockRejectedValue(failure)
    const { transportFetch } = await transportIn(true)
    await expect(transportFetch('http://127.0.0.1:1/x', { method: 'GET' }, 'the Torvex server')).rejects.toBe(failure)
  })
})
