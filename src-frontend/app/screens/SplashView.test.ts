import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const router = vi.hoisted(() => ({ replace: vi.fn(async () => undefined) }))
vi.mock('vue-router', () => ({ useRouter: () => router }))
const host = vi.hoisted(() => ({
  secrets: new Map<string, string>(),
  isInHost: () => false,
  nativeFetch: vi.fn(),
  getSecret: vi.fn(async (n: string) => host.secrets.get(n) ?? null),
  setSecret: vi.fn(),
  deleteSecret: vi.fn(async (n: string) => void host.secrets.delete(n)),
}))
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { ...host, NetworkFailure, isNetworkFailure }
})

import { useAuthStore } from '@/app/auth'
import SplashView from './SplashView.vue'
import { SCREEN_CHANGE_FAILED } from './startup/changeScreen'

beforeEach(() => {
  setActivePinia(createPinia())
  router.replace.mockClear()
  host.secrets.clear()
  localStorage.clear()
})

describe('splash', () => {
  it('goes straight to connecting with a remembered sign-in that Bralen accepts', async () => {
    host.secrets.set('torvex_access_token', 'remembered')
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"id":"u","email":"demo@torvex.dev"}')))
    const w = mount(SplashView)
    expect(w.get('svg[role=img]').attributes('aria-label')).toBe('Torvex')
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/connecting')
    expect(useAuthStore().isAuthenticated).toBe(true)
    vi.unstubAllGlobals()
  })

  it('goes to sign-in, without the refused token, when Bralen says 401 after a finished welcome', async () => {
    host.secrets.set('torvex_access_token', 'expired')
    localStorage.setItem('torvex_onboarded', 'true')
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 401 })))
    mount(SplashView)
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/login')
    expect(host.secrets.has('torvex_access_token')).toBe(false)
    vi.unstubAllGlobals()
  })

  it('shows why when the next screen fails to open, and "Try again" starts over', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    localStorage.setItem('torvex_onboarded', 'true')
    router.replace.mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
    const w = mount(SplashView)
    await flushPromises()
    expect(w.text()).toContain('Could not start Torvex')
    expect(w.get('.problem__message').text()).toBe(SCREEN_CHANGE_FAILED)

    await w.get('button').trigger('click')
    await flushPromises()
    expect(router.replace.mock.calls).toEqual([['/login'], ['/login']])
    expect(w.find('.problem').exists()).toBe(false)
    vi.restoreAllMocks()
  })

  it('a start that waits longer than 2 s quietly says "Connecting to Torvex…"', async () => {
    vi.useFakeTimers()
    host.secrets.set('torvex_access_token', 'remembered')
    let answer!: (r: Response) => void
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((r) => (answer = r))))
    const w = mount(SplashView, { global: { stubs: { Transition: { template: '<div><slot /></div>' } } } })
    await vi.advanceTimersByTimeAsync(1999)
    expect(w.text()).not.toContain('Connecting to Torvex…')
    await vi.advanceTimersByTimeAsync(1)
    expect(w.get('[role=status]').text()).toBe('Connecting to Torvex…')
    answer(new Response('{"id":"u","email":"demo@torvex.dev"}'))
    await vi.runAllTimersAsync()
    expect(router.replace).toHaveBeenCalledWith('/connecting')
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })
})
