import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

// The host's secret store, in memory; `reachable` false makes every call fail like a missing keyring.
const host = vi.hoisted(() => {
  const secrets = new Map<string, string>()
  const state = { reachable: true }
  const guard = () => {
    if (!state.reachable) throw new Error('The name org.freedesktop.secrets was not provided')
  }
  return {
    secrets,
    state,
    isInHost: () => false,
    nativeFetch: vi.fn(),
    getSecret: vi.fn(async (name: string) => (guard(), secrets.get(name) ?? null)),
    setSecret: vi.fn(async (name: string, value: string) => (guard(), void secrets.set(name, value))),
    deleteSecret: vi.fn(async (name: string) => (guard(), void secrets.delete(name))),
  }
})
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { ...host, NetworkFailure, isNetworkFailure }
})

import { tokenFromLoginReply, UNSAVED_SIGN_IN_NOTICE, useAuthStore } from '@/app/auth'
import { useConfigStore } from '@/app/config/configStore'

type Route = (init: RequestInit) => Response | Promise<Response>
type Routes = Partial<Record<'login' | 'me' | 'logout', Route>>

const json = (status: number, body?: unknown) =>
  new Response(body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body), { status })
const offline: Route = () => {
  throw new TypeError('Failed to fetch')
}

/** A stand-in Bralen: one handler per endpoint; records every request. */
function bralen(routes: Routes) {
  const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
    const endpoint = url.replace(/^.*\/auth\//, '') as keyof Routes
    const route = routes[endpoint]
    if (!route) throw new Error(`unexpected request to ${url}`)
    return route(init)
  })
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

const calledPaths = (fetchMock: ReturnType<typeof bralen>) => fetchMock.mock.calls.map(([url]) => new URL(url).pathname)
const headersOf = (init: RequestInit) => init.headers as Record<string, string>

beforeEach(() => {
  setActivePinia(createPinia())
  host.secrets.clear()
  host.state.reachable = true
  localStorage.clear()
  sessionStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('token from a sign-in reply', () => {
  it.each([
    [{ accessToken: 'a', access_token: 'b', token: 'c' }, 'a'],
    [{ accessToken: '', access_token: 'b', token: 'c' }, 'b'],
    [{ token: 'c', data: { accessToken: 'd' } }, 'c'],
    [{ data: { accessToken: 'd', access_token: 'e' } }, 'd'],
    [{ data: { access_token: 'e' } }, 'e'],
    [{ data: { token: 'f' } }, undefined],
    [{ user: { id: 1 } }, undefined],
    [null, undefined],
  ])('%j → %s', (body, token) => {
    expect(tokenFromLoginReply(body)).toBe(token)
  })
})

describe('login', () => {
  it('posts email, password and app with the identity headers, then merges who-am-I over the user', async () => {
    const fetchMock = bralen({
      login: () => json(200, { data: { access_token: 'tok-9' }, user: { id: 'u1', email: 'demo@torvex.dev', plan: 'pro' } }),
      me: () => json(200, { id: 'u1', firstName: 'Demo', plan: 'team' }),
    })
    const { config } = useConfigStore()
    const auth = useAuthStore()

    const result = await auth.login('demo@torvex.dev', 'torvex-demo')

    const [loginUrl, loginInit] = fetchMock.mock.calls[0]
    expect(loginUrl).toBe(`${config.bralen_api_url}/auth/login`)
    expect(loginInit.method).toBe('POST')
    expect(JSON.parse(loginInit.body as string)).toEqual({
      email: 'demo@torvex.dev',
      password: 'torvex-demo',
      app: config.bralen_app_slug,
    })
    expect(headersOf(loginInit)).toEqual({
      'Content-Type': 'application/json',
      'X-App-ID': config.bralen_app_id,
      'X-API-Key': config.bralen_api_key,
    })
    expect(headersOf(fetchMock.mock.calls[1][1]).Authorization).toBe('Bearer tok-9')
    const merged = { id: 'u1', email: 'demo@torvex.dev', firstName: 'Demo', plan: 'team' }
    expect(result).toEqual({ user: merged, token: 'tok-9' })
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.displayName).toBe('Demo')
    expect(auth.loading).toBe(false)
  })

  it.each([
    ['fails', () => json(500, { error: 'down' })],
    ['is not JSON', () => json(200, '<html>')],
    ['is unreachable', offline],
  ])('keeps the reply user when who-am-I %s, or the typed address when there is none', async (_what, me) => {
    bralen({ login: () => json(200, { token: 't' }), me })
    const auth = useAuthStore()
    await auth.login('typed@example.com', 'pw')
    expect(auth.user).toEqual({ id: '', email: 'typed@example.com' })
    expect(auth.error).toBeNull()
  })

  it('sends app "torvex" when the slug setting is empty', async () => {
    const fetchMock = bralen({ login: () => json(200, { token: 't' }), me: () => json(401) })
    const configStore = useConfigStore()
    configStore.config = { ...configStore.config, bralen_app_slug: '' }
    await useAuthStore().login('a@b.c', 'pw')
    expect(JSON.parse(fetchMock.mock.calls[0][1].body as string).app).toBe('torvex')
  })

  it.each([
    ['a 401 with a message', () => json(401, { message: 'Invalid email or password' }), 'Invalid email or password'],
    ['error before message', () => json(400, { error: 'Bad request body', message: 'x' }), 'Bad request body'],
    ['a 401 with no body', () => json(401), 'Login failed (HTTP 401)'],
    ['a 500 that is not JSON', () => json(500, '<h1>oops</h1>'), 'Login failed (HTTP 500)'],
    ['a 403 mentioning denied', () => json(403, { error: 'Access Denied' }), 'This build is not allowed to reach Bralen. Please update Torvex and try again.'],
    ['a 200 without a token', () => json(200, { user: { id: 'u' } }), 'No access token in response'],
    ['an empty raw message', () => json(401, { error: '', message: '' }), 'Login failed (HTTP 401)'],
    [
      'a transport failure',
      offline,
      'Network error while contacting Bralen. Please check your connection and try again.',
    ],
    [
      'the scope refusing the URL',
      () => {
        throw new Error('url not allowed on the configured scope')
      },
      'This build is not allowed to reach Bralen. Please update Torvex and try again.',
    ],
    [
      'a transport failure without words',
      () => {
        throw new Error('')
      },
      'Authentication failed',
    ],
  ])('%s shows "%s" and changes nothing else', async (_case, login, shown) => {
    bralen({ login })
    const auth = useAuthStore()
    auth.token = 'old-token'

    await expect(auth.login('a@b.c', 'pw', true)).rejects.toBeInstanceOf(Error)

    expect(auth.error).toBe(shown)
    expect(auth.loading).toBe(false)
    expect(auth.token).toBe('old-token')
    expect(auth.user).toBeNull()
    expect(host.secrets.size + localStorage.length + sessionStorage.length).toBe(0)
  })

  it('clears the previous error when a new attempt starts', async () => {
    bralen({ login: () => json(401, { error: 'nope' }) })
    const auth = useAuthStore()
    await auth.login('a@b.c', 'pw').catch(() => {})
    expect(auth.error).toBe('nope')
    const pending = auth.login('a@b.c', 'pw2').catch(() => {})
    expect(auth.error).toBeNull()
    expect(auth.loading).toBe(true)
    await pending
  })
})

describe('where a sign-in is kept', () => {
  const user = { id: 'u1', email: 'demo@torvex.dev' }
  beforeEach(() => {
    bralen({ login: () => json(200, { accessToken: 'secret-token', user }), me: () => json(401) })
  })

  it('remember on: token in the secret store, user in local storage, nothing in the clear', async () => {
    await useAuthStore().login('demo@torvex.dev', 'pw', true)
    expect(host.secrets.get('torvex_access_token')).toBe('secret-token')
    expect(JSON.parse(localStorage.getItem('torvex_user')!)).toEqual(user)
    expect(localStorage.getItem('torvex_access_token')).toBeNull()
    expect(sessionStorage.length).toBe(0)
  })

  it.each([true, false])('remember %s: credentials echoed in the user record are not stored with it', async (remember) => {
    bralen({
      login: () => json(200, { accessToken: 'secret-token', user: { ...user, token: 'secret-token' } }),
      me: () => json(200, { accessToken: 'secret-token', refresh_token: 'r', firstName: 'Demo' }),
    })
    const auth = useAuthStore()
    await auth.login('demo@torvex.dev', 'pw', remember)
    const stored = (remember ? localStorage : sessionStorage).getItem('torvex_user')!
    expect(JSON.parse(stored)).toEqual({ ...user, firstName: 'Demo' })
    expect(JSON.stringify({ ...localStorage })).not.toContain('secret-token')
  })

  it('remember off: both keys in this window only', async () => {
    await useAuthStore().login('demo@torvex.dev', 'pw', false)
    expect(sessionStorage.getItem('torvex_access_token')).toBe('secret-token')
    expect(JSON.parse(sessionStorage.getItem('torvex_user')!)).toEqual(user)
    expect(host.secrets.size).toBe(0)
    expect(localStorage.length).toBe(0)
  })

  it('remember on without a reachable secret store: signed in for this window, nothing persisted', async () => {
    host.state.reachable = false
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const auth = useAuthStore()
    await auth.login('demo@torvex.dev', 'pw', true)
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.error).toBeNull()
    expect(sessionStorage.getItem('torvex_access_token')).toBe('secret-token')
    expect(localStorage.length).toBe(0)
  })

  it.each([
    [
      'remember on, secret store refusing',
      true,
      false,
      { message: UNSAVED_SIGN_IN_NOTICE, reason: 'The name org.freedesktop.secrets was not provided' },
    ],
    ['remember on, secret store working', true, true, null],
    ['remember off, secret store refusing', false, false, null],
  ])('%s: the notice for the workspace is %o', async (_case, remember, reachable, notice) => {
    host.state.reachable = reachable
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const auth = useAuthStore()
    await auth.login('demo@torvex.dev', 'pw', remember)
    expect(auth.unsavedNotice).toEqual(notice)
    expect(auth.takeUnsavedNotice()).toEqual(notice)
    expect(auth.takeUnsavedNotice()).toBeNull()
  })

  it('a sign-out forgets a notice nobody has read', async () => {
    host.state.reachable = false
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const auth = useAuthStore()
    await auth.login('demo@torvex.dev', 'pw', true)
    bralen({ logout: () => json(200, { success: true }) })
    await auth.logout()
    expect(auth.takeUnsavedNotice()).toBeNull()
  })
})

describe('logout', () => {
  function seedEverything() {
    host.secrets.set('torvex_access_token', 'p')
    localStorage.setItem('torvex_user', '{}')
    sessionStorage.setItem('torvex_access_token', 's')
    sessionStorage.setItem('torvex_user', '{}')
    localStorage.setItem('torvex_onboarded', 'true')
  }

  it('forgets everything locally, then tells Bralen with the old token', async () => {
    seedEverything()
    let stateWhenSent: unknown
    const auth = useAuthStore()
    const fetchMock = bralen({
      logout: () => {
        stateWhenSent = { token: auth.token, user: auth.user, secrets: host.secrets.size }
        return json(204)
      },
    })
    auth.token = 'live'
    auth.user = { id: 'u', email: 'e@x.io' }
    auth.error = 'old error'

    await auth.logout()

    expect(stateWhenSent).toEqual({ token: null, user: null, secrets: 0 })
    expect(headersOf(fetchMock.mock.calls[0][1]).Authorization).toBe('Bearer live')
    expect(auth.error).toBeNull()
    expect(host.secrets.size).toBe(0)
    expect(sessionStorage.length).toBe(0)
    expect(Object.keys({ ...localStorage })).toEqual(['torvex_onboarded'])
  })

  it('sends nothing without a token and still clears both storages', async () => {
    seedEverything()
    const fetchMock = bralen({})
    await useAuthStore().logout()
    expect(fetchMock).not.toHaveBeenCalled()
    expect(host.secrets.size + sessionStorage.length).toBe(0)
  })

  it.each([
    ['unreachable', offline],
    ['answering 500', () => json(500)],
  ])('never fails with Bralen %s', async (_what, logout) => {
    bralen({ logout })
    const auth = useAuthStore()
    auth.token = 'live'
    await expect(auth.logout()).resolves.toBeUndefined()
    expect(auth.isAuthenticated).toBe(false)
  })
})

describe('restoreSession', () => {
  it('resolves no without a request when nothing is remembered', async () => {
    const fetchMock = bralen({})
    await expect(useAuthStore().restoreSession()).resolves.toBe(false)
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('installs the remembered token and who-am-I\'s whole reply as the user', async () => {
    host.secrets.set('torvex_access_token', 'remembered')
    const me = { id: 'u1', email: 'demo@torvex.dev', firstName: 'Demo', extra: 1 }
    const fetchMock = bralen({ me: () => json(200, me) })
    const auth = useAuthStore()

    await expect(auth.restoreSession()).resolves.toBe(true)

    expect(headersOf(fetchMock.mock.calls[0][1]).Authorization).toBe('Bearer remembered')
    expect(auth.token).toBe('remembered')
    expect(auth.user).toEqual(me)
    expect(auth.isAuthenticated).toBe(true)
  })

  it('falls back to this window\'s token when nothing persistent is remembered', async () => {
    sessionStorage.setItem('torvex_access_token', 'window-token')
    const fetchMock = bralen({ me: () => json(200, { id: 'u', email: 'e@x.io' }) })
    await expect(useAuthStore().restoreSession()).resolves.toBe(true)
    expect(headersOf(fetchMock.mock.calls[0][1]).Authorization).toBe('Bearer window-token')
  })

  it('forgets the persistent sign-in when Bralen refuses the token, keeping the window copy', async () => {
    host.secrets.set('torvex_access_token', 'expired')
    localStorage.setItem('torvex_user', '{"id":"u"}')
    sessionStorage.setItem('torvex_access_token', 'window-token')
    bralen({ me: () => json(401, { error: 'Invalid token' }) })
    const auth = useAuthStore()

    await expect(auth.restoreSession()).resolves.toBe(false)

    expect(host.secrets.size).toBe(0)
    expect(localStorage.getItem('torvex_user')).toBeNull()
    expect(sessionStorage.getItem('torvex_access_token')).toBe('window-token')
    expect(auth.token).toBeNull()
  })

  it.each([
    ['the network is down', offline],
    ['the reply is not JSON', () => json(200, 'not json')],
  ])('resolves no and keeps the remembered sign-in when %s', async (_what, me) => {
    host.secrets.set('torvex_access_token', 'remembered')
    localStorage.setItem('torvex_user', '{"id":"u"}')
    bralen({ me })
    const auth = useAuthStore()

    await expect(auth.restoreSession()).resolves.toBe(false)

    expect(host.secrets.get('torvex_access_token')).toBe('remembered')
    expect(localStorage.getItem('torvex_user')).toBe('{"id":"u"}')
    expect(auth.token).toBeNull()
    expect(auth.user).toBeNull()
  })

  it.each([
    ['Bralen cannot be reached', offline, true],
    ['Bralen refuses the token', () => json(401, { message: 'Invalid or expired token' }), false],
    ['the reply is not JSON', () => json(200, 'not json'), false],
  ])('says why it could not check a remembered token only when %s', async (_what, me, told) => {
    host.secrets.set('torvex_access_token', 'remembered')
    bralen({ me })
    const auth = useAuthStore()
    await auth.restoreSession()
    expect(auth.restoreFailure !== null).toBe(told)
    if (told) expect(auth.restoreFailure).toMatch(/Bralen/)
  })

  it('says nothing without a remembered token, and a later check that works clears the words', async () => {
    bralen({ me: offline })
    const auth = useAuthStore()
    await auth.restoreSession()
    expect(auth.restoreFailure).toBeNull()
    host.secrets.set('torvex_access_token', 'remembered')
    await auth.restoreSession()
    expect(auth.restoreFailure).not.toBeNull()
    bralen({ me: () => json(200, { id: 'u', email: 'demo@torvex.dev' }) })
    await expect(auth.restoreSession()).resolves.toBe(true)
    expect(auth.restoreFailure).toBeNull()
  })

  it('resolves no when the secret store cannot be reached and nothing else is kept', async () => {
    host.state.reachable = false
    const fetchMock = bralen({})
    await expect(useAuthStore().restoreSession()).resolves.toBe(false)
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('restores a sign-in that was remembered by an earlier login', async () => {
    bralen({ login: () => json(200, { token: 'round-trip' }), me: () => json(200, { id: 'u', email: 'a@b.c' }) })
    await useAuthStore().login('a@b.c', 'pw', true)

    setActivePinia(createPinia()) // a restart: fresh stores, same storage
    const auth = useAuthStore()
    await expect(auth.restoreSession()).resolves.toBe(true)
    expect(auth.token).toBe('round-trip')
  })
})

describe('isAuthenticated', () => {
  it.each([
    [null, null, false],
    ['t', null, false],
    [null, { id: 'u', email: 'e' }, false],
    ['t', { id: 'u', email: 'e' }, true],
  ])('token %s and user %j → %s', (token, user, expected) => {
    const auth = useAuthStore()
    auth.token = token
    auth.user = user
    expect(auth.isAuthenticated).toBe(expected)
  })
})
