import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const router = vi.hoisted(() => ({ replace: vi.fn(async () => undefined) }))
vi.mock('vue-router', () => ({ useRouter: () => router }))
const host = vi.hoisted(() => {
  const secrets = new Map<string, string>()
  return {
    secrets,
    isInHost: () => false,
    nativeFetch: vi.fn(),
    getSecret: vi.fn(async (n: string) => secrets.get(n) ?? null),
    setSecret: vi.fn(async (n: string, v: string) => void secrets.set(n, v)),
    deleteSecret: vi.fn(async (n: string) => void secrets.delete(n)),
  }
})
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { ...host, NetworkFailure, isNetworkFailure }
})

import { useAuthStore } from '@/app/auth'
import LoginView from './LoginView.vue'
import { SCREEN_CHANGE_FAILED } from './startup/changeScreen'

type Handler = (init: RequestInit) => Response | Promise<Response>
const json = (status: number, body?: unknown) => new Response(body === undefined ? '' : JSON.stringify(body), { status })

/** Bralen stand-in: the cookie check (credentials: include) and the password sign-in are told apart. */
function bralen(routes: { check?: Handler; login?: Handler; me?: Handler }) {
  const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname
    if (path.endsWith('/auth/me') && init.credentials === 'include') return (routes.check ?? (() => json(401)))(init)
    if (path.endsWith('/auth/me')) return (routes.me ?? (() => json(401)))(init)
    if (path.endsWith('/auth/login') && routes.login) return routes.login(init)
    throw new Error(`unexpected ${init.method} ${url}`)
  })
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

const TransitionStub = { template: '<div><slot /></div>' }
const open = () =>
  mount(LoginView, { attachTo: document.body, global: { stubs: { Transition: TransitionStub } } })
type Screen = ReturnType<typeof open>

async function fillAndSubmit(w: Screen, email: string, password: string, remember = false) {
  await w.get('input[type=email]').setValue(email)
  await w.get('input[name=password]').setValue(password)
  await w.get('input[type=checkbox]').setValue(remember)
  await w.get('form').trigger('submit')
}

const banner = (w: Screen) => w.find('[role=alert]')

beforeEach(() => {
  setActivePinia(createPinia())
  router.replace.mockClear()
  host.secrets.clear()
  localStorage.clear()
  sessionStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('checking for a Bralen sign-in', () => {
  it('shows the checking line first, then the form without any banner when Bralen says 401', async () => {
    let answer!: (r: Response) => void
    bralen({ check: () => new Promise((r) => (answer = r)) })
    const w = open()
    await flushPromises()
    expect(w.text()).toContain('Checking for an active Bralen session…')
    expect(w.find('form').exists()).toBe(false)

    answer(json(401))
    await flushPromises()
    expect(w.find('form').exists()).toBe(true)
    expect(banner(w).exists()).toBe(false)
    expect(w.text()).toContain('Powered by BRALEN auth · Torvex v1.0.0')
  })

  it('shows an error set before the screen opened', async () => {
    bralen({})
    useAuthStore().error = 'Invalid email or password'
    const w = open()
    await flushPromises()
    expect(banner(w).text()).toBe('Invalid email or password')
  })
})

describe('continue with Bralen', () => {
  it('adopts a detected sign-in with a token, remembers it, and goes to connecting', async () => {
    bralen({ check: () => json(200, { email: 'demo@torvex.dev', access_token: 'cookie-token' }) })
    const w = open()
    await flushPromises()
    expect(w.text()).toContain("You're signed in to Bralen as demo@torvex.dev.")
    expect(w.get('strong').text()).toBe('demo@torvex.dev')

    await w.get('.continue__button').trigger('click')
    await flushPromises()

    const auth = useAuthStore()
    expect(auth.token).toBe('cookie-token')
    expect(auth.user).toEqual({ id: '', email: 'demo@torvex.dev' })
    expect(host.secrets.get('torvex_access_token')).toBe('cookie-token')
    expect(JSON.parse(localStorage.getItem('torvex_user')!)).toEqual({ id: '', email: 'demo@torvex.dev' })
    expect(router.replace).toHaveBeenCalledWith('/connecting')
    expect(auth.loading).toBe(false)
  })

  it('without a token says so above the form', async () => {
    bralen({ check: () => json(200, { email: 'demo@torvex.dev' }) })
    const w = open()
    await flushPromises()
    await w.get('.continue__button').trigger('click')
    await flushPromises()

    expect(banner(w).text()).toBe(
      'Signed in to Bralen, but could not complete sign-in automatically. Use email and password below.',
    )
    expect(w.find('form').exists()).toBe(true)
    expect(useAuthStore().isAuthenticated).toBe(false)
    expect(router.replace).not.toHaveBeenCalled()
  })

  it('"Use email and password instead" shows the form', async () => {
    bralen({ check: () => json(200, { email: 'demo@torvex.dev', token: 't' }) })
    const w = open()
    await flushPromises()
    await w.get('.continue__other').trigger('click')
    expect(w.find('form').exists()).toBe(true)
    expect(w.text()).not.toContain("You're signed in to Bralen")
  })
})

describe('password sign-in', () => {
  it('signs in, keeps the remembered token out of local storage, and goes to connecting', async () => {
    const fetchMock = bralen({
      login: () => json(200, { accessToken: 'tok', user: { id: 'u1', email: 'demo@torvex.dev' } }),
      me: () => json(200, { id: 'u1', email: 'demo@torvex.dev' }),
    })
    const w = open()
    await flushPromises()
    await fillAndSubmit(w, 'demo@torvex.dev', 'torvex-demo', true)
    await flushPromises()

    const loginCall = fetchMock.mock.calls.find(([url]) => url.endsWith('/auth/login'))!
    expect(JSON.parse(loginCall[1].body as string)).toMatchObject({ email: 'demo@torvex.dev', password: 'torvex-demo' })
    expect(host.secrets.get('torvex_access_token')).toBe('tok')
    expect(localStorage.getItem('torvex_access_token')).toBeNull()
    expect(router.replace).toHaveBeenCalledWith('/connecting')
  })

  it('while signing in: busy label, fields and button disabled', async () => {
    let answer!: (r: Response) => void
    bralen({ login: () => new Promise((r) => (answer = r)) })
    const w = open()
    await flushPromises()
    await fillAndSubmit(w, 'demo@torvex.dev', 'pw')
    expect(w.get('button[type=submit]').text()).toBe('Signing in…')
    expect(w.get('button[type=submit]').attributes()).toHaveProperty('disabled')
    expect(w.get('input[type=email]').attributes()).toHaveProperty('disabled')
    answer(json(401, { message: 'Invalid email or password' }))
    await flushPromises()
    expect(w.get('button[type=submit]').text()).toBe('Sign in')
  })

  it('a refused sign-in shows the service\'s words and keeps what was typed', async () => {
    bralen({ login: () => json(401, { message: 'Invalid email or password' }) })
    const w = open()
    await flushPromises()
    await fillAndSubmit(w, 'demo@torvex.dev', 'wrong-password')
    await flushPromises()

    expect(banner(w).text()).toBe('Invalid email or password')
    expect((w.get('input[type=email]').element as HTMLInputElement).value).toBe('demo@torvex.dev')
    expect((w.get('input[name=password]').element as HTMLInputElement).value).toBe('wrong-password')
    expect(router.replace).not.toHaveBeenCalled()
  })

  it('the eye button shows and hides the password', async () => {
    bralen({})
    const w = open()
    await flushPromises()
    const reveal = w.get('.form__reveal')
    expect(w.get('input[name=password]').attributes('type')).toBe('password')
    expect(reveal.attributes('aria-label')).toBe('Show password')
    await reveal.trigger('click')
    expect(w.get('input[name=password]').attributes('type')).toBe('text')
    expect(reveal.attributes('aria-label')).toBe('Hide password')
    await reveal.trigger('click')
    expect(w.get('input[name=password]').attributes('type')).toBe('password')
  })
})

describe('focus', () => {
  it('is in the e-mail field when the form appears', async () => {
    bralen({})
    const w = open()
    await flushPromises()
    expect(document.activeElement).toBe(w.get('input[type=email]').element)
  })

  it('is in the password field when the address is already filled in', async () => {
    bralen({})
    // the web view's autofill: the e-mail field holds an address as soon as it exists
    const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!
    vi.spyOn(HTMLInputElement.prototype, 'value', 'get').mockImplementation(function (this: HTMLInputElement) {
      return this.type === 'email' ? 'demo@torvex.dev' : value.get!.call(this)
    })
    const w = open()
    await flushPromises()
    expect(document.activeElement).toBe(w.get('input[name=password]').element)
  })

  it.each([
    ['password field', 'input[name=password]'],
    ['e-mail field', 'input[type=email]'],
  ])('comes back to the %s after a refused sign-in, so Enter sends the form again', async (_name, selector) => {
    let answer!: (r: Response) => void
    const fetchMock = bralen({ login: () => new Promise((r) => (answer = r)) })
    const w = open()
    await flushPromises()
    await w.get('input[type=email]').setValue('demo@torvex.dev')
    await w.get('input[name=password]').setValue('wrong-password')
    const field = w.get(selector).element as HTMLInputElement
    field.focus()
    w.get('form').element.dispatchEvent(new Event('submit'))
    // disabling the focused field takes the focus away, as the web view does
    field.blur()
    await w.vm.$nextTick()
    expect(field.disabled).toBe(true)
    expect(document.activeElement).toBe(document.body)
    answer(json(401, { message: 'Invalid email or password' }))
    await flushPromises()

    expect(banner(w).text()).toBe('Invalid email or password')
    expect(document.activeElement).toBe(field)
    await w.get('form').trigger('submit')
    await flushPromises()
    expect(fetchMock.mock.calls.filter(([url]) => url.endsWith('/auth/login'))).toHaveLength(2)
  })

  it('stays where the user moved it while the sign-in ran', async () => {
    let answer!: (r: Response) => void
    bralen({ login: () => new Promise((r) => (answer = r)) })
    const w = open()
    await flushPromises()
    await fillAndSubmit(w, 'demo@torvex.dev', 'wrong-password')
    const remember = w.get('input[type=checkbox]').element as HTMLInputElement
    remember.focus()
    answer(json(401, { message: 'Invalid email or password' }))
    await flushPromises()
    expect(document.activeElement).toBe(remember)
  })
})

describe('a next screen that fails to open', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    router.replace.mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
  })

  it('after a password sign-in is said in the banner; pressing Sign in again goes on', async () => {
    bralen({ login: () => json(200, { accessToken: 'tok' }), me: () => json(401) })
    const w = open()
    await flushPromises()
    await fillAndSubmit(w, 'demo@torvex.dev', 'torvex-demo')
    await flushPromises()
    expect(banner(w).text()).toBe(SCREEN_CHANGE_FAILED)

    await w.get('form').trigger('submit')
    await flushPromises()
    expect(router.replace.mock.calls).toEqual([['/connecting'], ['/connecting']])
    expect(banner(w).exists()).toBe(false)
  })

  it('after continuing with Bralen is said above the form', async () => {
    bralen({ check: () => json(200, { email: 'demo@torvex.dev', token: 't' }) })
    const w = open()
    await flushPromises()
    await w.get('.continue__button').trigger('click')
    await flushPromises()
    expect(banner(w).text()).toBe(SCREEN_CHANGE_FAILED)
    expect(w.find('form').exists()).toBe(true)
  })
})

describe('coming back to sign-in', () => {
  it('after a session that ended says so, until the next sign-in', async () => {
    bralen({ check: () => json(401) })
    const auth = useAuthStore()
    auth.noteSessionEnded('/app/servers')
    const w = open()
    await flushPromises()
    expect(banner(w).text()).toBe('Your session has ended. Sign in again.')
    bralen({
      login: () => json(200, { accessToken: 'new', user: { id: 'u', email: 'demo@torvex.dev' } }),
      me: () => json(200, { id: 'u', email: 'demo@torvex.dev' }),
    })
    await fillAndSubmit(w, 'demo@torvex.dev', 'torvex-demo')
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/connecting')
    expect(auth.sessionNotice).toBeNull()
    expect(auth.returnTo).toBe('/app/servers')
  })

  it('with a remembered sign-in that could not be checked: says so, "Try again" checks it again and goes in', async () => {
    host.secrets.set('torvex_access_token', 'remembered')
    bralen({ check: () => json(401), me: () => Promise.reject(new TypeError('Failed to fetch')) })
    const auth = useAuthStore()
    await auth.restoreSession()
    const w = open()
    await flushPromises()
    const problem = banner(w)
    expect(problem.text()).toContain('Torvex could not be reached to check your saved sign-in.')
    expect(problem.text()).toContain('Could not connect to Bralen')
    expect(w.find('form').exists()).toBe(true)

    // Still unreachable: the words stay, the token too.
    await problem.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(banner(w).text()).toContain('Torvex could not be reached')
    expect(host.secrets.get('torvex_access_token')).toBe('remembered')
    expect(router.replace).not.toHaveBeenCalled()

    bralen({ check: () => json(401), me: () => json(200, { id: 'u', email: 'demo@torvex.dev' }) })
    await banner(w).findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/connecting')
    expect(auth.isAuthenticated).toBe(true)
  })
})
