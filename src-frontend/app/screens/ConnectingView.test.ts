import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const router = vi.hoisted(() => ({ replace: vi.fn(async () => undefined) }))
vi.mock('vue-router', () => ({ useRouter: () => router }))
const api = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/app/api', async () => ({ api, ApiError: (await import('@/app/api/ApiError')).ApiError }))

import { ApiError } from '@/app/api/ApiError'
import { useAuthStore } from '@/app/auth'
import ConnectingView from './ConnectingView.vue'

function signedIn() {
  const auth = useAuthStore()
  auth.token = 't'
  auth.user = { id: 'u', email: 'e@x.io' }
}

beforeEach(() => {
  setActivePinia(createPinia())
  router.replace.mockClear()
  api.get.mockReset()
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
    expect(w.get('.connecting__error').text()).toBe(message)
    expect(router.replace).not.toHaveBeenCalled()

    let resolve!: (v: unknown) => void
    api.get.mockReturnValueOnce(new Promise((r) => (resolve = r)))
    await w.get('button').trigger('click')
    expect(w.text()).toBe('Connecting to Torvex…')
    resolve({})
    await flushPromises()
    expect(router.replace).toHaveBeenCalledWith('/app')
  })
})
