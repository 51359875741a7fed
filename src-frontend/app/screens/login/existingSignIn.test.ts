import { afterEach, describe, expect, it, vi } from 'vitest'
import { checkExistingSignIn } from './existingSignIn'

const config = { bralen_api_url: 'http://bralen.test/api', bralen_app_id: 'app-id', bralen_api_key: '' }

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

function stubFetch(respond: (init: RequestInit) => Promise<Response> | Response) {
  const fetchMock = vi.fn(async (_url: string, init: RequestInit) => respond(init))
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

describe('existing Bralen sign-in check', () => {
  it('asks who-am-I with the cookies and identity headers only', async () => {
    const fetchMock = stubFetch(() => new Response('{"email":"a@b.c"}'))
    await checkExistingSignIn(config)
    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe('http://bralen.test/api/auth/me')
    expect(init.credentials).toBe('include')
    expect(init.cache).toBe('no-store')
    expect(init.headers).toEqual({ 'X-App-ID': 'app-id', 'X-API-Key': '' })
  })

  it.each([
    [200, { email: 'a@b.c', accessToken: 't1', token: 't3' }, { email: 'a@b.c', token: 't1' }],
    [200, { email: 'a@b.c', access_token: 't2', token: 't3' }, { email: 'a@b.c', token: 't2' }],
    [200, { email: 'a@b.c', token: 't3' }, { email: 'a@b.c', token: 't3' }],
    [200, { email: 'a@b.c' }, { email: 'a@b.c', token: null }],
    [200, { email: '' }, null],
    [200, { id: 'u1' }, null],
    [200, 'not json', null],
    [401, { email: 'a@b.c', token: 't' }, null],
  ])('status %i with %j detects %j', async (status, body, detected) => {
    stubFetch(() => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }))
    await expect(checkExistingSignIn(config)).resolves.toEqual(detected)
  })

  it('detects nothing when the service cannot be reached', async () => {
    stubFetch(() => Promise.reject(new TypeError('Failed to fetch')))
    await expect(checkExistingSignIn(config)).resolves.toBeNull()
  })

  it('gives up after 2000 ms without an answer', async () => {
    vi.useFakeTimers()
    let aborted = false
    stubFetch(
      (init) =>
        new Promise((_resolve, reject) => {
          init.signal!.addEventListener('abort', () => {
            aborted = true
            reject(new DOMException('aborted', 'AbortError'))
          })
        }),
    )
    const check = checkExistingSignIn(config)
    await vi.advanceTimersByTimeAsync(1999)
    expect(aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(aborted).toBe(true)
    await expect(check).resolves.toBeNull()
  })
})
