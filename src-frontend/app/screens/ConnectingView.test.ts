import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const router = vi.hoisted(() => ({
  replace: vi.fn(async (_to: string): Promise<unknown> => undefined),
  afterEach: vi.fn((_hook: (to: { name: string }) => void) => () => {}),
}))
vi.mock('vue-router', () => ({ useRouter: () => router }))
const api = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/app/api', async () => ({
  api,
  ApiError: (await import('@/app/api/ApiError')).ApiError,
  apiPath: (await import('@/app/api/apiPath')).apiPath,
}))

import { ApiError } from '@/app/api/ApiError'
import { UNSAVED_SIGN_IN_NOTICE, useAuthStore } from '@/app/auth'
import ConnectingView from './ConnectingView.vue'
import { SCREEN_CHANGE_FAILED } from './startup/changeScreen'
import { dropOverviewAhead, loadOverview } from '@/monitoring'

function signedIn() {
  const auth = useAuthStore()
  auth.token = 't'
  auth.user = { id: 'u', email: 'e@x.io' }
  return auth
}

const button = (w: ReturnType<typeof mount>, name: string) => {
  const found = w.findAll('button').find((b) => b.text() === name)
  if (!found) throw new Error(`no button "${name}" in: ${w.text()}`)
  return found
}
const errorText = (w: ReturnType<typeof mount>) => w.get('.connecting__error').text()

beforeEach(() => {
  setActivePinia(createPinia())
  router.replace.mockReset()
  router.replace.mockResolvedValue(undefined)
  router.afterEach.mockClear()
  api.get.mockReset()
  localStorage.clear()
  sessionStorage.clear()
})

describe('connecting', () => {
  it('sends a signed-out user to "/login" without any request', async () => {
    mount(ConnectingView)
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/login')
    expect(api.get).not.toHaveBeenCalled()
  })

  it('shows the spinner while loading, then opens "/app"', async () => {
    signedIn()
    let resolve!: (v: unknown) => void
    api.get.mockReturnValue(new Promise((r) => (resolve = r)))
    const w = mount(ConnectingView)
    await flushPromises()
    expect(w.text()).toBe('Connecting to Torvex…')
    expect(router.replace).not.toHaveBeenCalled()
    resolve({ projects: [] })
    await flushPromises()
    expect(api.get).toHaveBeenCalledWith('/bootstrap')
    expect(router.replace).toHaveBeenCalledWith('/app')
  })

  it.each([
    [new ApiError('Request failed (HTTP 500)', 500), 'Request failed (HTTP 500)'],
    [new ApiError('', 0), 'Something went wrong while loading your account.'],
    [{}, 'Something went wrong while loading your account.'],
  ])('on %s shows the error and "Try again" recovers', async (failure, message) => {
    signedIn()
    api.get.mockRejectedValueOnce(failure)
    const w = mount(ConnectingView)
    await flushPromises()
    expect(w.text()).toContain('Could not reach Torvex')
    expect(errorText(w)).toBe(message)
    expect(router.replace).not.toHaveBeenCalled()

    let resolve!: (v: unknown) => void
    api.get.mockReturnValueOnce(new Promise((r) => (resolve = r)))
    await button(w, 'Try again').trigger('click')
    expect(w.text()).toBe('Connecting to Torvex…')
    resolve({})
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/app')
  })

  it('a workspace that fails to open shows the error state, and "Try again" goes in', async () => {
    signedIn()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    api.get.mockResolvedValue({})
    router.replace.mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
    const w = mount(ConnectingView)
    await flushPromises()
    expect(w.text()).toContain('Could not reach Torvex')
    expect(errorText(w)).toBe(SCREEN_CHANGE_FAILED)

    await button(w, 'Try again').trigger('click')
    await flushPromises()
    expect(router.replace.mock.calls).toEqual([['/app'], ['/app']])
    expect(w.find('.problem').exists()).toBe(false)
  })

  it('asks for the overview\'s deployments after the account summary, before opening "/app"', async () => {
    signedIn()
    dropOverviewAhead()
    const order: string[] = []
    api.get.mockImplementation(async (path: string) => (order.push(path), path === '/bootstrap' ? {} : { deployments: [] }))
    router.replace.mockImplementation(async (to: string) => void order.push(`replace ${to}`))
    mount(ConnectingView)
    await flushPromises()
    expect(order).toEqual(['/bootstrap', '/deployments?limit=100', 'replace /app'])
    // The overview takes that request over rather than making a second one.
    await loadOverview()
    expect(api.get).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['servers', 2],
    ['overview', 1],
  ])('keeps the deployments asked ahead only for the overview: next screen %s → %i overview request(s)', async (next, own) => {
    signedIn()
    dropOverviewAhead()
    api.get.mockResolvedValue({})
    mount(ConnectingView)
    await flushPromises()
    expect(api.get).toHaveBeenCalledTimes(2)
    const [[hook]] = router.afterEach.mock.calls
    hook({ name: next })
    await loadOverview()
    await loadOverview()
    expect(api.get).toHaveBeenCalledTimes(2 + own)
  })

  it('drops the deployments asked ahead when the workspace did not open', async () => {
    signedIn()
    dropOverviewAhead()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    api.get.mockResolvedValue({})
    router.replace.mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
    mount(ConnectingView)
    await flushPromises()
    expect(api.get).toHaveBeenCalledTimes(2)
    await loadOverview()
    expect(api.get).toHaveBeenCalledTimes(3)
  })

  it('a sign-in screen that fails to open is not a dead end either', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    router.replace.mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
    const w = mount(ConnectingView)
    await flushPromises()
    expect(errorText(w)).toBe(SCREEN_CHANGE_FAILED)
    await button(w, 'Try again').trigger('click')
    await flushPromises()
    expect(router.replace.mock.calls).toEqual([['/login'], ['/login']])
    expect(api.get).not.toHaveBeenCalled()
  })

  it('"Sign out" in the error state signs out as the workspace does, then goes to "/login"', async () => {
    const auth = signedIn()
    sessionStorage.setItem('torvex_access_token', 't')
    const order: string[] = []
    const logout = vi.spyOn(auth, 'logout').mockImplementation(async () => {
      order.push('logout started')
      await Promise.resolve()
      auth.token = null
      auth.user = null
      order.push('logout done')
    })
    router.replace.mockImplementation(async (to: string) => void order.push(`replace ${to}`))
    api.get.mockRejectedValue(new ApiError('This account has no access to Torvex', 403))
    const w = mount(ConnectingView)
    await flushPromises()

    const signOut = button(w, 'Sign out')
    expect(signOut.classes()).toContain('tx-button--ghost')
    const pending = signOut.trigger('click')
    await w.vm.$nextTick()
    expect(button(w, 'Signing out…').attributes('disabled')).toBeDefined()
    expect(button(w, 'Try again').attributes('disabled')).toBeDefined()
    await pending
    await flushPromises()

    expect(logout).toHaveBeenCalledTimes(1)
    expect(order).toEqual(['logout started', 'logout done', 'replace /login'])
    expect(auth.isAuthenticated).toBe(false)
    expect(api.get).toHaveBeenCalledTimes(1)
  })

  it('leaves the notice of a sign-in that could not be saved to the workspace, which stays on screen', async () => {
    const auth = signedIn()
    const notice = { message: UNSAVED_SIGN_IN_NOTICE, reason: 'No secret store is available.' }
    auth.unsavedNotice = notice
    api.get.mockResolvedValue({})
    const w = mount(ConnectingView)
    await flushPromises()
    expect(w.text()).not.toContain('keyring')
    expect(auth.unsavedNotice).toEqual(notice)
  })
})

describe('after a session that ended', () => {
  it('opens the screen the session ended on, once, instead of the overview', async () => {
    const auth = signedIn()
    auth.noteSessionEnded('/app/deployments/42')
    api.get.mockResolvedValue({ projects: [] })
    mount(ConnectingView)
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/app/deployments/42')
    expect(router.replace).not.toHaveBeenCalledWith('/app')
    expect(auth.returnTo).toBeNull()
  })
})
