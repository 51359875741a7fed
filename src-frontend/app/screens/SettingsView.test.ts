import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const host = vi.hoisted(() => ({
  inHost: true,
  autostart: false,
  refuse: false,
  invokeFails: null as string | null,
  invoke: vi.fn((..._args: unknown[]) => undefined),
  enable: vi.fn(),
  disable: vi.fn(),
}))
vi.mock('@/app/host', () => ({
  isInHost: () => host.inHost,
  // Calls are recorded by the spy; the reply is a promise of its own, which the spy never touches
  // (a spy's own promises count as handled, hiding a missing catch).
  invoke: (...args: unknown[]) => {
    host.invoke(...args)
    return host.invokeFails === null ? Promise.resolve(null) : Promise.reject(host.invokeFails)
  },
  isAutostartEnabled: async () => host.autostart,
  enableAutostart: async () => {
    host.enable()
    if (host.refuse) throw new Error('refused')
    host.autostart = true
  },
  disableAutostart: async () => {
    host.disable()
    if (host.refuse) throw new Error('refused')
    host.autostart = false
  },
}))
const github = vi.hoisted(() => ({ fetchGithubStatus: vi.fn(async () => false) }))
vi.mock('@/projects/api/github', () => github)

import { useAuthStore } from '@/app/auth'
import { useBootstrapStore } from '@/app/bootstrap'
import { useConfigStore } from '@/app/config/configStore'
import { themeController } from '@/design'
import SettingsView from './SettingsView.vue'

let wrapper: VueWrapper

async function open(user: Record<string, string> = { id: 'u', email: 'ada@torvex.dev', firstName: 'Ada', lastName: 'Lovelace' }) {
  const auth = useAuthStore()
  auth.token = 't'
  auth.user = user as never
  wrapper = mount(SettingsView, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function tab(label: string) {
  const button = wrapper.findAll('[role="tab"]').find((b) => b.text() === label)
  await button!.trigger('click')
  await flushPromises()
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? ''
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)

beforeEach(() => {
  setActivePinia(createPinia())
  Object.assign(host, { inHost: true, autostart: false, refuse: false, invokeFails: null })
  host.invoke.mockClear()
  host.enable.mockClear()
  host.disable.mockClear()
  github.fetchGithubStatus.mockReset().mockResolvedValue(false)
})
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

describe('SettingsView', () => {
  it.each([
    ['first and last name', { id: 'u', email: 'ada@torvex.dev', firstName: 'Ada', lastName: 'Lovelace' }, 'Ada Lovelace', 'AL'],
    ['only an email', { id: 'u', email: 'grace.hopper@navy.mil' }, 'grace.hopper@navy.mil', 'GH'],
  ])('opens on the account tab: %s', async (_case, user, name, initials) => {
    await open(user)
    expect(wrapper.find('[aria-selected="true"]').text()).toBe('Account')
    expect(wrapper.find('.account__name').text()).toBe(name)
    expect(wrapper.find('.account__avatar').text()).toBe(initials)
    expect(wrapper.find('.account__email').text()).toBe(user.email)
  })

  it('re-checks GitHub when the dialog closes, so a connection made meanwhile shows', async () => {
    let release!: () => void
    github.fetchGithubStatus.mockImplementationOnce(() => new Promise((_r, reject) => (release = () => reject(new Error('500')))))
    await open()
    await tab('Git providers')
    expect(text()).toContain('Checking…')
    release()
    await flushPromises()
    // A failed check says so, with "Try again", instead of "Checking…" for ever.
    expect(text()).not.toContain('Checking…')
    expect(wrapper.get('[role="alert"]').text()).toContain('Failed to check the GitHub connection.')
    await button('Manage')!.click()
    await flushPromises()
    expect(text()).toContain('Connect in web')
    github.fetchGithubStatus.mockResolvedValue(true)
    await button('Recheck connection')!.click()
    await flushPromises()
    expect(text()).toContain('GitHub is connected.')
    button('Close')!.click()
    await flushPromises()
    expect(document.querySelector('[role="dialog"]')).toBeNull()
    expect(wrapper.find('.settings-row__detail').text()).toBe('Connected')
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('live')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    // opening, the dialog's opening check, the recheck, and the check after closing
    expect(github.fetchGithubStatus).toHaveBeenCalledTimes(4)
  })

  it('"Try again" on a failed GitHub check asks again; a failed re-check after the dialog keeps the row', async () => {
    const { ApiError } = await import('@/app/api/ApiError')
    github.fetchGithubStatus.mockRejectedValueOnce(new ApiError('Request failed (HTTP 500)', 500))
    await open()
    await tab('Git providers')
    await flushPromises()
    expect(wrapper.get('[role="alert"]').text()).toContain('Request failed (HTTP 500)')
    github.fetchGithubStatus.mockResolvedValueOnce(false)
    await wrapper.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(wrapper.find('.settings-row__detail').text()).toBe('Not connected')

    await button('Manage')!.click()
    await flushPromises()
    github.fetchGithubStatus.mockRejectedValueOnce(new ApiError('Request failed (HTTP 500)', 500))
    button('Close')!.click()
    await flushPromises()
    expect(wrapper.find('.settings-row__detail').text()).toBe('Not connected')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it.each([
    ['Secrets', 'Manage secrets in web', '/dashboard/settings'],
    ['Plan', 'Manage plan in web', '/dashboard/billing'],
  ])('%s: "%s" opens the dashboard through open_external', async (label, action, path) => {
    await open()
    await tab(label)
    await button(action)!.click()
    const url = `${useConfigStore().config.torvex_url.replace(/\/$/, '')}${path}`
    expect(host.invoke).toHaveBeenCalledWith('open_external', { url })
  })

  it('a failing open_external changes nothing on the screen', async () => {
    const unhandled: unknown[] = []
    const onUnhandled = (reason: unknown) => unhandled.push(reason)
    process.on('unhandledRejection', onUnhandled)
    try {
      host.invokeFails = 'no browser to open the page with'
      await open()
      await tab('Plan')
      const before = wrapper.html()
      button('Manage plan in web')!.click()
      await flushPromises()
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(host.invoke).toHaveBeenCalledTimes(1)
      expect(wrapper.html()).toBe(before)
      expect(unhandled).toEqual([])
    } finally {
      process.off('unhandledRejection', onUnhandled)
    }
  })

  it.each([
    ['no subscription', null, 'Free', 'free'],
    ['pro', { slug: 'pro' }, 'Pro', 'pro'],
  ])('plan with %s', async (_case, subscription, name, chip) => {
    useBootstrapStore().data = { projects: [], domains: [], servers: [], ...(subscription ? { subscription } : {}) } as never
    await open()
    await tab('Plan')
    expect(wrapper.find('.plan__name').text()).toBe(name)
    expect(wrapper.find('.tx-chip').text()).toBe(chip)
  })

  it.each([
    ['accepted on', { autostart: false }, true, 'enable'],
    ['accepted off', { autostart: true }, false, 'disable'],
    ['refused on', { autostart: false, refuse: true }, false, 'enable'],
    ['outside the host', { inHost: false }, false, null],
  ] as const)('launch at login %s', async (_case, state, after, called) => {
    Object.assign(host, state)
    await open()
    await tab('Appearance')
    const sw = wrapper.get('[role="switch"]')
    expect(sw.attributes('aria-checked')).toBe(String(host.inHost && host.autostart))
    await sw.trigger('click')
    await flushPromises()
    expect(sw.attributes('aria-checked')).toBe(String(after))
    expect(sw.attributes('disabled')).toBeUndefined()
    expect(host.enable).toHaveBeenCalledTimes(called === 'enable' ? 1 : 0)
    expect(host.disable).toHaveBeenCalledTimes(called === 'disable' ? 1 : 0)
  })

  it('the theme button switches the theme and twice returns to the first', async () => {
    await open()
    await tab('Appearance')
    const first = themeController.theme
    const words = () => wrapper.findAll('button').find((b) => /^Switch to/.test(b.text()))!
    const before = words().text()
    await words().trigger('click')
    expect(themeController.theme).not.toBe(first)
    expect(words().text()).not.toBe(before)
    await words().trigger('click')
    expect(themeController.theme).toBe(first)
    expect(words().text()).toBe(before)
  })
})
