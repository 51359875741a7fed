import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const host = vi.hoisted(() => ({
  isInHost: vi.fn(() => false),
  nativeFetch: vi.fn(),
  deleteSecret: vi.fn(async () => {}),
  getSecret: vi.fn(async () => null),
  setSecret: vi.fn(async () => {}),
}))
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { ...host, NetworkFailure, isNetworkFailure }
})

const nav = vi.hoisted(() => ({ path: '/app/overview', query: '', push: vi.fn(async () => undefined) }))
vi.mock('@/app/router', () => ({
  router: {
    currentRoute: {
      get value() {
        return { path: nav.path, fullPath: nav.path + nav.query }
      },
    },
    push: nav.push,
  },
}))

import { api, ApiError } from '@/app/api'
import { useAuthStore } from '@/app/auth'
import { useConfigStore } from '@/app/config/configStore'

type Reply = { status: number; body?: unknown }

function reply({ status, body }: Reply): Response {
  if (status === 204) return new Response(null, { status })
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body)
  return new Response(text, { status })
}

/** A fetch that answers the queued replies in order and records every request. */
function queueFetch(...replies: Reply[]) {
  const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => {
    const next = replies.shift()
    if (!next) throw new Error('unexpected extra request')
    return reply(next)
  })
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

function headersOf(call: unknown[]): Record<string, string> {
  return (call[1] as RequestInit).headers as Record<string, string>
}

/** Settles a promise while fake timers run; returns what it settled to and when. */
async function settle<T>(promise: Promise<T>) {
  const started = Date.now()
  const outcome = promise.then(
    (value) => ({ value, error: undefined as unknown, at: Date.now() - started }),
    (error: unknown) => ({ value: undefined, error, at: Date.now() - started }),
  )
  await vi.runAllTimersAsync()
  return outcome
}

beforeEach(() => {
  setActivePinia(createPinia())
  nav.path = '/app/overview'
  nav.query = ''
  nav.push.mockClear()
  host.nativeFetch.mockReset()
  localStorage.clear()
  sessionStorage.clear()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('request shape', () => {
  it('calls "{torvex_url}/backend/api{path}" with the default headers in order and a JSON body', async () => {
    const fetchMock = queueFetch({ status: 200, body: { ok: true } })
    const auth = useAuthStore()
    auth.token = 'tok-1'
    const { config } = useConfigStore()

    await expect(api.post('/deployments/7/rollback?x=1', { reason: 'bad' })).resolves.toEqual({ ok: true })

    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe(`${config.torvex_url}/backend/api/deployments/7/rollback?x=1`)
    expect(init.method).toBe('POST')
    expect(init.body).toBe('{"reason":"bad"}')
    expect(Object.entries(headersOf(fetchMock.mock.calls[0]))).toEqual([
      ['Content-Type', 'application/json'],
      ['Authorization', 'Bearer tok-1'],
      ['X-App-ID', config.bralen_app_id],
      ['X-API-Key', config.bralen_api_key],
      ['X-Requested-With', 'XMLHttpRequest'],
    ])
  })

  it('sends no Authorization header at all without a token, and empty identity headers when unset', async () => {
    const fetchMock = queueFetch({ status: 200, body: [] })
    const configStore = useConfigStore()
    configStore.config = { ...configStore.config, bralen_app_id: '', bralen_api_key: '' }

    await api.get('/deployments?limit=20')

    const headers = headersOf(fetchMock.mock.calls[0])
    expect(Object.keys(headers).map((h) => h.toLowerCase())).not.toContain('authorization')
    expect(headers['X-App-ID']).toBe('')
    expect(headers['X-API-Key']).toBe('')
    expect((fetchMock.mock.calls[0][1] as RequestInit).body).toBeUndefined()
  })

  it('lets the caller replace a default header whatever its letter case', async () => {
    const fetchMock = queueFetch({ status: 200, body: {} })
    await api.put('/x', { a: 1 }, { headers: { 'content-type': 'text/plain', 'X-Extra': '1' } })
    expect(headersOf(fetchMock.mock.calls[0])).toEqual({
      'X-App-ID': expect.any(String),
      'X-API-Key': expect.any(String),
      'X-Requested-With': 'XMLHttpRequest',
      'content-type': 'text/plain',
      'X-Extra': '1',
    })
  })

  it.each([
    ['get', () => api.get('/a'), 'GET'],
    ['delete', () => api.delete('/a'), 'DELETE'],
    ['patch', () => api.patch('/a', { b: 2 }), 'PATCH'],
  ])('%s uses method %s', async (_name, call, method) => {
    const fetchMock = queueFetch({ status: 200, body: {} })
    await call()
    expect(fetchMock.mock.calls[0][1].method).toBe(method)
  })

  it('gives no value for 204', async () => {
    queueFetch({ status: 204 })
    await expect(api.delete('/projects/1')).resolves.toBeUndefined()
  })

  it.each([
    [200, '<html>'],
    [201, ''],
  ])('a %i reply that is not JSON fails as an ApiError that says so', async (status, body) => {
    queueFetch({ status, body })
    const err = await api.get('/bootstrap').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err).toMatchObject({
      status,
      message: `The Torvex server sent a reply that could not be read (HTTP ${status}, not JSON).`,
    })
  })
})

describe('a success body that cannot be parsed', () => {
  // WebKitGTK's Response.json() rejects with a DOMException ("The string did not match the
  // expected pattern."), Chromium's with a SyntaxError; the page must show one sentence for both.
  it.each([
    ['a DOMException', () => new DOMException('The string did not match the expected pattern.', 'SyntaxError')],
    ['a SyntaxError', () => new SyntaxError('Unexpected token < in JSON')],
    ['a TypeError', () => new TypeError('Body is unusable')],
  ])('gives the client\'s sentence when the web view\'s parser throws %s', async (_name, thrown) => {
    const res = new Response('<html>not json</html>', { status: 200 })
    Object.defineProperty(res, 'json', { value: () => Promise.reject(thrown()) })
    vi.stubGlobal('fetch', vi.fn(async () => res))
    const err = await api.get('/deployments?limit=20').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err).toMatchObject({
      status: 200,
      message: 'The Torvex server sent a reply that could not be read (HTTP 200, not JSON).',
    })
  })
})

describe('retries', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  it('answers with the second reply after one 1000 ms wait on 503', async () => {
    const fetchMock = queueFetch({ status: 503 }, { status: 200, body: { id: 'p1' } })
    const result = await settle(api.get('/projects/p1'))
    expect(result.value).toEqual({ id: 'p1' })
    expect(result.at).toBe(1000)
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })

  it('gives up after three 502s and 1000 + 2000 ms, with the last reply\'s message', async () => {
    const fetchMock = queueFetch(
      { status: 502, body: { error: 'first' } },
      { status: 502, body: { error: 'second' } },
      { status: 502, body: { error: 'third' } },
    )
    const result = await settle(api.get('/bootstrap'))
    expect(result.error).toBeInstanceOf(ApiError)
    expect(result.error).toMatchObject({ status: 502, message: 'third' })
    expect(result.at).toBe(3000)
    expect(fetchMock).toHaveBeenCalledTimes(3)
  })

  it('waits exactly 1000 ms before the first retry and 2000 ms before the second', async () => {
    const fetchMock = queueFetch({ status: 500 }, { status: 504 }, { status: 200, body: {} })
    const call = api.post('/deployments/d1/rollback')
    await vi.advanceTimersByTimeAsync(999)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchMock).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1999)
    expect(fetchMock).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchMock).toHaveBeenCalledTimes(3)
    await expect(call).resolves.toEqual({})
  })

  it('never repeats a deploy-commit request', async () => {
    const fetchMock = queueFetch({ status: 500, body: { message: 'pipeline down' } })
    const result = await settle(api.post('/deployments/deploy-commit', { commit_sha: 'abc' }))
    expect(result.error).toMatchObject({ status: 500, message: 'pipeline down' })
    expect(fetchMock).toHaveBeenCalledTimes(1)
  })

  // Every form of the path a caller can hand the client, through every method, on every status
  // that is otherwise retried: one request, failing at once.
  const deployCommitPaths = [
    '/deployments/deploy-commit',
    '/deployments/deploy-commit/',
    '/deployments/deploy-commit?dry_run=1',
    '/deployments/deploy-commit?project_id=p1&branch=main',
    '/projects/p1/deployments/deploy-commit',
    'deployments/deploy-commit',
  ]
  const calls = {
    post: (path: string) => api.post(path, { commit_sha: 'abc1234' }),
    put: (path: string) => api.put(path, { commit_sha: 'abc1234' }),
    patch: (path: string) => api.patch(path, { commit_sha: 'abc1234' }),
    get: (path: string) => api.get(path),
    delete: (path: string) => api.delete(path),
  }
  it.each(deployCommitPaths)('sends %s once, by every method, on every status otherwise retried', async (path) => {
    for (const method of Object.keys(calls) as (keyof typeof calls)[]) {
      for (const status of [500, 502, 503, 504]) {
        const fetchMock = queueFetch({ status, body: { error: 'not deployed' } })
        const result = await settle(calls[method](path))
        const what = `${method} ${status}`
        expect(result.error, what).toMatchObject({ status, message: 'not deployed' })
        expect(result.at, what).toBe(0)
        expect(fetchMock, what).toHaveBeenCalledTimes(1)
        expect(fetchMock.mock.calls[0][0]).toBe(`${useConfigStore().config.torvex_url}/backend/api${path}`)
        expect(fetchMock.mock.calls[0][1].method).toBe(method.toUpperCase())
      }
    }
  })

  // Creating a project is not repeated either: a gateway 502 after the backend saved it would make a second one.
  it.each(['/projects', '/projects/', '/projects?source=palette'])(
    'sends POST %s once on every status otherwise retried',
    async (path) => {
      for (const status of [500, 502, 503, 504]) {
        const fetchMock = queueFetch({ status, body: { error: 'Bad gateway' } })
        const result = await settle(api.post(path, { name: 'web' }))
        expect(result.error, String(status)).toMatchObject({ status, message: 'Bad gateway' })
        expect(fetchMock, String(status)).toHaveBeenCalledTimes(1)
      }
    },
  )

  it.each([
    ['GET /projects', () => api.get('/projects')],
    ['POST /projects/p1/domains', () => api.post('/projects/p1/domains', {})],
    ['PUT /projects/p1', () => api.put('/projects/p1', {})],
  ])('still retries %s', async (_what, call) => {
    const fetchMock = queueFetch({ status: 502 }, { status: 200, body: { ok: true } })
    const result = await settle(call())
    expect(result.value).toEqual({ ok: true })
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })

  it.each(['/deployments/deploy', '/deployments/d1/redeploy', '/deployments/commit'])(
    'still retries %s, whose path only resembles it',
    async (path) => {
      const fetchMock = queueFetch({ status: 503 }, { status: 200, body: { ok: true } })
      const result = await settle(api.post(path, {}))
      expect(result.value).toEqual({ ok: true })
      expect(fetchMock).toHaveBeenCalledTimes(2)
    },
  )

  it.each([400, 404, 409, 501])('does not retry %i', async (status) => {
    const fetchMock = queueFetch({ status })
    const result = await settle(api.get('/x'))
    expect(result.error).toMatchObject({ status })
    expect(fetchMock).toHaveBeenCalledTimes(1)
  })

  it('re-reads the token on each attempt, so a retry after sign-out carries none', async () => {
    const auth = useAuthStore()
    auth.token = 'tok'
    const fetchMock = queueFetch({ status: 503 }, { status: 200, body: {} })
    const call = api.get('/x')
    await vi.advanceTimersByTimeAsync(0)
    auth.token = null
    await settle(call)
    expect(headersOf(fetchMock.mock.calls[0]).Authorization).toBe('Bearer tok')
    expect(headersOf(fetchMock.mock.calls[1])).not.toHaveProperty('Authorization')
  })
})

describe('error messages', () => {
  it.each([
    [404, { error: 'Project not found' }, 'Project not found'],
    [404, { error: 'from error', message: 'from message' }, 'from error'],
    [422, { error: '', message: 'from message' }, 'from message'],
    [404, { error: '' }, 'Request failed (HTTP 404)'],
    [404, 'not json at all', 'Request failed (HTTP 404)'],
    [403, undefined, 'Request failed (HTTP 403)'],
  ])('status %i with body %j gives "%s"', async (status, body, message) => {
    queueFetch({ status, body })
    await expect(api.get('/x')).rejects.toMatchObject({ name: 'ApiError', status, message })
  })

  const couldNotConnect = (host: string) => `Could not connect to the Torvex server at ${host}.`
  it.each([
    ['the page fetch failing', new TypeError('Failed to fetch'), couldNotConnect],
    ['the page fetch failing without words', new TypeError(''), couldNotConnect],
    ['a failure without words', new Error(''), () => 'Network error'],
    ['an abort', new DOMException('The operation was aborted.', 'AbortError'), () => 'The operation was aborted.'],
  ])('%s gives status 0 and its words without retrying', async (_case, failure, words) => {
    const fetchMock = vi.fn(async () => {
      throw failure
    })
    vi.stubGlobal('fetch', fetchMock)
    const host = new URL(useConfigStore().config.torvex_url).host
    await expect(api.get('/x')).rejects.toMatchObject({ name: 'ApiError', status: 0, message: words(host) })
    expect(fetchMock).toHaveBeenCalledTimes(1)
  })
})

describe('401', () => {
  function signIn() {
    const auth = useAuthStore()
    auth.token = 'stale'
    auth.user = { id: 'u1', email: 'a@b.c' }
    return auth
  }

  it.each([
    ['GET', () => api.get('/bootstrap')],
    ['POST', () => api.post('/projects/p1/domains', { domain: 'a.example' })],
    ['PUT', () => api.put('/projects/p1/environments/production', { vars: {} })],
    ['PATCH', () => api.patch('/projects/p1', { auto_deploy: true })],
    ['DELETE', () => api.delete('/projects/p1/domains/d1')],
  ])('a 401 on %s signs out, goes to "/login" and still fails with the 401', async (method, call) => {
    const auth = signIn()
    const fetchMock = queueFetch({ status: 401, body: { error: 'Session expired' } }, { status: 200, body: {} })
    await expect(call()).rejects.toMatchObject({ status: 401, message: 'Session expired' })
    expect(fetchMock.mock.calls[0][1].method).toBe(method)
    expect(auth.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(nav.push).toHaveBeenCalledWith('/login')
    // the sign-out told Bralen with the old token
    const [logoutUrl, logoutInit] = fetchMock.mock.calls[1]
    expect(logoutUrl).toMatch(/\/auth\/logout$/)
    expect(headersOf([logoutUrl, logoutInit]).Authorization).toBe('Bearer stale')
  })

  it('signs out without navigating again while already on "/login"', async () => {
    nav.path = '/login'
    const auth = signIn()
    queueFetch({ status: 401 }, { status: 204 })
    await expect(api.get('/bootstrap')).rejects.toMatchObject({ status: 401, message: 'Request failed (HTTP 401)' })
    expect(auth.isAuthenticated).toBe(false)
    expect(nav.push).not.toHaveBeenCalled()
  })

  it.each(['post', 'put', 'patch', 'delete'] as const)('a 401 on %s signs out and goes to "/login" as on GET', async (method) => {
    const auth = signIn()
    queueFetch({ status: 401, body: { error: 'Session expired or revoked; sign in again' } }, { status: 204 })
    const call = method === 'delete' ? api.delete('/projects/1') : api[method]('/projects/1', { name: 'x' })
    await expect(call).rejects.toMatchObject({ status: 401, message: 'Session expired or revoked; sign in again' })
    expect(auth.isAuthenticated).toBe(false)
    expect(localStorage.length + sessionStorage.length).toBe(0)
    expect(nav.push).toHaveBeenCalledWith('/login')
    expect(auth.sessionNotice).toBe('Your session has ended. Sign in again.')
  })

  it.each([
    ['a workspace screen', '/app/deployments/42', '?tab=log', 'Your session has ended. Sign in again.', '/app/deployments/42?tab=log'],
    ['the connecting screen', '/connecting', '', 'Your session has ended. Sign in again.', null],
    ['the sign-in screen', '/login', '', null, null],
  ])('ended on %s: the notice %s and the screen to return to', async (_name, path, query, notice, returnTo) => {
    nav.path = path
    nav.query = query
    const auth = signIn()
    queueFetch({ status: 401 }, { status: 204 })
    await api.get('/deployments?limit=20').catch(() => undefined)
    expect(auth.sessionNotice).toBe(notice)
    expect(auth.returnTo).toBe(returnTo)
  })

  it('of two 401s at once, the second neither clears the notice nor changes where to return', async () => {
    nav.path = '/app/servers/21'
    const auth = signIn()
    queueFetch({ status: 401 }, { status: 401 }, { status: 204 })
    await Promise.all([api.get('/monitoring/servers-summary').catch(() => 0), api.get('/deployments?limit=20').catch(() => 0)])
    expect(auth.sessionNotice).toBe('Your session has ended. Sign in again.')
    expect(auth.returnTo).toBe('/app/servers/21')
  })

  it('ignores a refused navigation', async () => {
    signIn()
    nav.push.mockRejectedValueOnce(new Error('navigation aborted'))
    queueFetch({ status: 401 }, { status: 204 })
    await expect(api.get('/x')).rejects.toMatchObject({ status: 401 })
  })
})
