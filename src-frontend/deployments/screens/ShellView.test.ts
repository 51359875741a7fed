import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { defineComponent, h } from 'vue'

const host = vi.hoisted(() => ({
  inHost: true,
  invoke: vi.fn(async (..._args: unknown[]) => null as unknown),
  listeners: new Map<string, (e?: { event: string; payload: unknown }) => void>(),
  unlisten: vi.fn(),
  platform: 'linux',
  closeAllNotifications: vi.fn(async () => {}),
  launchAction: null as string | null,
}))
vi.mock('@/app/host', () => ({
  isInHost: () => host.inHost,
  osInfo: () => ({ platform: host.platform }),
  invoke: host.invoke,
  closeAllNotifications: host.closeAllNotifications,
  takeLaunchAction: vi.fn(async () => {
    const action = host.launchAction
    host.launchAction = null
    return action
  }),
  listen: vi.fn(async (event: string, handler: (e?: { event: string; payload: unknown }) => void) => {
    host.listeners.set(event, handler)
    return () => {
      host.unlisten(event)
      host.listeners.delete(event)
    }
  }),
}))

import { UNSAVED_SIGN_IN_NOTICE, useAuthStore } from '@/app/auth'
import { useBootstrapStore } from '@/app/bootstrap'
import { useConnectivityStore } from '../stores/connectivity'
import { useDeployWatcherStore } from '../stores/deployWatcher'
import ShellView from './ShellView.vue'

/** A child screen with a text field of its own. */
const Screen = (name: string) =>
  defineComponent({ name, render: () => h('div', { class: 'screen' }, [name, h('input', { class: 'field' })]) })

function makeRouter(): Router {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/login', name: 'login', component: Screen('login') },
      {
        path: '/app',
        component: ShellView,
        children: ['overview', 'projects', 'deployments', 'servers', 'metrics', 'logs', 'settings']
          .map((name) => ({ path: name, name, component: Screen(name) }))
          .concat([
            { path: 'projects/:id', name: 'project-detail', component: Screen('project-detail') },
            { path: 'deployments/:id', name: 'deployment-detail', component: Screen('deployment-detail') },
          ]),
      },
    ],
  })
}

let router: Router
// Unmounted after each test, so a test that fails half-way leaves nothing behind for the next.
let mounted: VueWrapper | undefined
type Spy = ReturnType<typeof vi.fn>
let services: { probeStart: Spy; probeStop: Spy; watchStart: Spy; watchStop: Spy }

async function showShell(signedIn = true) {
  if (signedIn) {
    const auth = useAuthStore()
    auth.token = 't'
    auth.user = { id: 'u', email: 'ada.lovelace@torvex.dev', firstName: 'Ada', lastName: 'Lovelace' }
  }
  await router.push('/app/overview')
  const App = defineComponent({ render: () => h(RouterView) })
  mounted = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

function key(k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

const dialogTitles = () =>
  [...document.querySelectorAll('[role="dialog"]')].map(
    (d) => d.querySelector('h2')?.textContent ?? d.getAttribute('aria-label') ?? 'untitled',
  )

beforeEach(() => {
  setActivePinia(createPinia())
  router = makeRouter()
  host.inHost = true
  host.platform = 'linux'
  host.invoke.mockClear()
  host.unlisten.mockClear()
  host.closeAllNotifications.mockClear()
  host.launchAction = null
  host.listeners.clear()
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })))
  const probe = useConnectivityStore()
  const watcher = useDeployWatcherStore()
  services = {
    probeStart: vi.spyOn(probe, 'start').mockImplementation(() => {}) as never,
    probeStop: vi.spyOn(probe, 'stop') as never,
    watchStart: vi.spyOn(watcher, 'start').mockImplementation(() => {}) as never,
    watchStop: vi.spyOn(watcher, 'stop') as never,
  }
})
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

describe('lifecycle', () => {
  it('a signed-out user is sent to "/login" and neither the probe nor the watcher starts', async () => {
    await showShell(false)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(services.probeStart).not.toHaveBeenCalled()
    expect(services.watchStart).not.toHaveBeenCalled()
    expect(host.listeners.size).toBe(0)
  })

  it('signed in: starts both services and listens for the host shortcut; leaving the workspace ends all of it', async () => {
    await showShell()
    expect(services.probeStart).toHaveBeenCalledOnce()
    expect(services.watchStart).toHaveBeenCalledOnce()
    expect(host.listeners.has('global-quick-deploy')).toBe(true)

    host.listeners.get('global-quick-deploy')!({ event: 'global-quick-deploy', payload: null })
    await flushPromises()
    expect(dialogTitles()).toEqual(['Quick deploy'])

    await router.push('/login')
    await flushPromises()
    expect(services.probeStop).toHaveBeenCalledOnce()
    expect(services.watchStop).toHaveBeenCalledOnce()
    expect(host.unlisten).toHaveBeenCalledWith('global-quick-deploy')
    expect(host.unlisten).toHaveBeenCalledWith('open-deployment')
    // The notifications of this visit are closed: their actions do nothing after sign-out.
    expect(host.closeAllNotifications).toHaveBeenCalledOnce()
    // The keyboard went with the shell.
    key('k', { ctrlKey: true })
    key('g')
    key('d')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it('an invoked deployment notification opens that deployment from any screen; a payload without an id does nothing', async () => {
    await showShell()
    await router.push('/app/settings')
    await flushPromises()
    const open = host.listeners.get('open-deployment')!
    open({ event: 'open-deployment', payload: null })
    open({ event: 'open-deployment', payload: { deploymentId: 42 } })
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('settings')
    open({ event: 'open-deployment', payload: { deploymentId: 'd-17' } })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/app/deployments/d-17')
  })

  it('started by the launcher\'s "Quick deploy", the workspace opens quick deploy once', async () => {
    host.launchAction = 'quick-deploy'
    await showShell()
    expect(dialogTitles()).toEqual(['Quick deploy'])
    mounted?.unmount()
    document.body.innerHTML = ''
    await showShell()
    expect(dialogTitles()).toEqual([])
  })

  it('outside the host there is no host-event subscription', async () => {
    host.inHost = false
    await showShell()
    expect(services.probeStart).toHaveBeenCalledOnce()
    expect(host.listeners.size).toBe(0)
  })
})

describe('a sign-in the keyring would not keep', () => {
  const banner = () => document.querySelector('.unsaved-banner')

  it('is said once in the workspace, stays over every screen until dismissed, and not again', async () => {
    const auth = useAuthStore()
    auth.unsavedNotice = {
      message: UNSAVED_SIGN_IN_NOTICE,
      reason: 'No secret store is available (no keyring service answers on this desktop).',
    }
    await showShell()
    expect(banner()?.getAttribute('role')).toBe('status')
    expect(banner()?.textContent).toContain(
      'Torvex could not save your sign-in in the system keyring. You stay signed in until you close Torvex; next time you will be asked to sign in again.',
    )
    expect(banner()?.textContent).toContain('No secret store is available (no keyring service answers on this desktop).')
    expect(auth.unsavedNotice).toBeNull()

    await router.push('/app/deployments')
    await flushPromises()
    expect(banner()).not.toBeNull()
    ;(banner()!.querySelector('button[aria-label="Dismiss"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(banner()).toBeNull()

    // The workspace entered again (after a sign-out and a sign-in that was kept) says nothing.
    mounted?.unmount()
    mounted = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    expect(document.querySelector('.shell')).not.toBeNull()
    expect(banner()).toBeNull()
  })
})

describe('keys and dialogs', () => {
  it.each([
    ['linux', 'Ctrl+K', 'Alt+D'],
    ['macos', '⌘K', '⌥D'],
  ])('"?" typed into a text field opens the shortcuts list and is not typed (%s: %s, %s)', async (platform, palette, quickDeploy) => {
    host.platform = platform
    await showShell()
    const field = document.querySelector<HTMLInputElement>('.field')!
    const event = key('?', { shiftKey: true }, field)
    await flushPromises()
    expect(event.defaultPrevented).toBe(true)
    expect(dialogTitles()).toEqual(['Keyboard shortcuts'])
    const rows = [...document.querySelectorAll('.shortcuts__row')].map((r) => [
      r.querySelector('dt')!.textContent,
      r.querySelector('kbd')!.textContent,
    ])
    expect(rows).toEqual([
      ['Command palette', palette],
      ['Quick deploy', quickDeploy],
      ['Go to Overview', 'G  O'],
      ['Go to Projects', 'G  P'],
      ['Go to Deployments', 'G  D'],
      ['Go to Servers', 'G  S'],
      ['Go to Logs', 'G  L'],
      ['Keyboard shortcuts', '?'],
    ])
  })

  it.each([
    ['Ctrl+K', 'k', { ctrlKey: true }, 'untitled'],
    ['Alt+D', 'd', { altKey: true }, 'Quick deploy'],
  ])('%s pressed inside a text field opens its dialog and types nothing', async (_, k, init, title) => {
    await showShell()
    const field = document.querySelector<HTMLInputElement>('.field')!
    field.focus()
    const event = key(k, init, field)
    await flushPromises()
    expect(event.defaultPrevented).toBe(true)
    expect(dialogTitles()).toHaveLength(1)
    if (title !== 'untitled') expect(dialogTitles()).toEqual([title])
    else expect(document.querySelector('[role="option"]')).not.toBeNull()
  })

  it('"g" "d" navigates, "g" in a text field does not', async () => {
    await showShell()
    key('g', {}, document.querySelector('.field')!)
    key('d')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('overview')
    key('g')
    key('d')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('deployments')
  })

  it('Ctrl+K opens the palette with the fixed commands and one per project; New project opens its dialog', async () => {
    useBootstrapStore().data = { projects: [{ id: 'p1', name: 'Storefront', github_owner: 'acme', github_repo: 'shop' }] }
    await showShell()
    key('k', { ctrlKey: true })
    await flushPromises()
    const labels = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent)
    expect(labels).toHaveLength(12)
    expect(labels[11]).toContain('Storefront')
    const options = [...document.querySelectorAll<HTMLElement>('[role="option"]')]
    const newProject = options.find((o) => o.textContent?.includes('New project…'))!
    newProject.click()
    await flushPromises()
    expect(dialogTitles()).toEqual(['New project'])
  })
})

describe('account menu', () => {
  it('shows name and e-mail, closes on an outside click, opens the dashboard and signs out', async () => {
    await showShell()
    const avatar = () => document.querySelector<HTMLButtonElement>('.account__avatar')!
    expect(avatar().textContent).toBe('AL, account of Ada Lovelace')
    avatar().click()
    await flushPromises()
    expect(document.querySelector('.account__name')!.textContent).toBe('Ada Lovelace')
    expect(document.querySelector('.account__email')!.textContent).toBe('ada.lovelace@torvex.dev')

    document.querySelector<HTMLElement>('.screen')!.click()
    await flushPromises()
    expect(document.querySelector('.account__panel')).toBeNull()

    avatar().click()
    await flushPromises()
    const item = (text: string) =>
      [...document.querySelectorAll<HTMLElement>('.account__item')].find((b) => b.textContent?.includes(text))!
    item('Open web dashboard').click()
    await flushPromises()
    expect(host.invoke).toHaveBeenCalledWith('open_external', { url: expect.stringMatching(/\/dashboard$/) })
    expect(document.querySelector('.account__panel')).toBeNull()

    avatar().click()
    await flushPromises()
    item('Sign out').click()
    await flushPromises()
    expect(useAuthStore().isAuthenticated).toBe(false)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(services.watchStop).toHaveBeenCalledOnce()
  })
})
