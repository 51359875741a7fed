import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/deployments' } }, push: vi.fn(async () => undefined) },
}))

import DeploymentsView from './DeploymentsView.vue'
import { useDeploymentsStore } from '../stores/deployments'
import { useDeployWatcherStore } from '../stores/deployWatcher'

const sent: string[] = []
function replyWith(status: number, body: unknown) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      sent.push(url.replace(/^.*\/backend\/api/, ''))
      return new Response(JSON.stringify(body), { status })
    }),
  )
}

const now = Date.now()
const deployment = (i: number, status: string, extra: Record<string, unknown> = {}) => ({
  id: String(1000 + i),
  status,
  project_name: `Project ${i}`,
  branch: 'main',
  commit_sha: `abcdef${i}0123456789`,
  created_at: new Date(now - 5 * 60_000).toISOString(),
  ...extra,
})

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  sent.length = 0
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

async function open(): Promise<VueWrapper> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/app/deployments', name: 'deployments', component: DeploymentsView },
      { path: '/app/deployments/:id', name: 'deployment-detail', component: defineComponent({ render: () => h('p') }) },
    ],
  })
  await router.push('/app/deployments')
  wrapper = mount(DeploymentsView, { global: { plugins: [router] } })
  return wrapper
}

const titles = (w: VueWrapper) => w.findAll('.deploy-row__name').map((n) => n.text())
const chip = (w: VueWrapper, label: string) => w.findAll('.status-filter__chip').find((c) => c.text() === label)!

describe('deployments list', () => {
  it('shows six skeleton rows until the one load of 50 ends, then the rows newest first', async () => {
    replyWith(200, { deployments: [deployment(1, 'success'), deployment(2, 'building')] })
    const w = await open()
    expect(w.findAll('.tx-skeleton')).toHaveLength(6)
    await flushPromises()
    expect(sent).toEqual(['/deployments?limit=50'])
    expect(w.findAll('.tx-skeleton')).toHaveLength(0)
    const row = w.find('.deploy-row')
    expect(row.attributes('href')).toBe('/app/deployments/1001')
    expect(row.text()).toContain('Project 1')
    expect(row.find('.deploy-row__hash').text()).toBe('abcdef1')
    expect(row.find('.deploy-row__age').text()).toBe('5 minutes ago')
    expect(row.find('.tx-chip').classes()).toContain('tx-chip--success')
  })

  it('filters by exact status in list order, without a request; cancelled shows only under All', async () => {
    const list = Array.from({ length: 50 }, (_, i) => deployment(i, [7, 20, 41].includes(i) ? 'failed' : i === 3 ? 'cancelled' : 'success'))
    replyWith(200, { deployments: list })
    const w = await open()
    await flushPromises()
    expect(titles(w)).toHaveLength(50)
    await chip(w, 'Failed').trigger('click')
    expect(titles(w)).toEqual(['Project 7', 'Project 20', 'Project 41'])
    expect(chip(w, 'Failed').attributes('aria-pressed')).toBe('true')
    await chip(w, 'Success').trigger('click')
    expect(titles(w)).not.toContain('Project 3')
    await chip(w, 'Queued').trigger('click')
    expect(w.find('.tx-empty').text()).toContain('No deployments')
    await chip(w, 'All').trigger('click')
    const cancelled = w.findAll('.deploy-row')[3]
    expect(cancelled.find('.tx-chip').text()).toBe('cancelled')
    expect(cancelled.find('.tx-chip').classes()).toContain('tx-chip--violet')
    expect(sent).toEqual(['/deployments?limit=50'])
  })

  it('names a deployment without a project name after its repository', async () => {
    replyWith(200, { deployments: [deployment(1, 'queued', { project_name: '', github_owner: 'acme', github_repo: 'docs' })] })
    const w = await open()
    await flushPromises()
    expect(titles(w)).toEqual(['acme/docs'])
  })

  it.each([
    ['nothing held', []],
    ['a list held from before', [deployment(9, 'success')]],
  ])('a failed load with %s shows its words and "Try again", never "No deployments"', async (_name, held) => {
    useDeploymentsStore().recent = held
    replyWith(404, { error: 'nope' })
    const w = await open()
    await flushPromises()
    expect(w.get('[role="alert"]').text()).toContain('nope')
    expect(w.find('.tx-empty').exists()).toBe(false)
    expect(titles(w)).toEqual([])
    replyWith(200, { deployments: [deployment(3, 'failed')] })
    await w.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(w.find('[role="alert"]').exists()).toBe(false)
    expect(titles(w)).toEqual(['Project 3'])
  })

  it('follows the watcher: each change it sees reloads the list once, quietly, keeping the filter', async () => {
    replyWith(200, { deployments: [deployment(1, 'success'), deployment(2, 'failed')] })
    const w = await open()
    await flushPromises()
    await chip(w, 'Failed').trigger('click')
    expect(titles(w)).toEqual(['Project 2'])

    replyWith(200, { deployments: [deployment(3, 'failed'), deployment(1, 'success'), deployment(2, 'failed')] })
    sent.length = 0
    const skeletons: number[] = []
    const stop = useDeploymentsStore().$subscribe(() => skeletons.push(w.findAll('.tx-skeleton').length))
    useDeployWatcherStore().changes++
    await flushPromises()
    stop()
    expect(sent).toEqual(['/deployments?limit=50'])
    expect(titles(w)).toEqual(['Project 3', 'Project 2'])
    expect(chip(w, 'Failed').attributes('aria-pressed')).toBe('true')
    expect(w.findAll('.tx-skeleton')).toHaveLength(0)
    expect(skeletons.every((n) => n === 0)).toBe(true)
    expect(useDeploymentsStore().loading).toBe(false)

    // A failed refresh keeps the rows.
    replyWith(500, { error: 'down' })
    useDeployWatcherStore().changes++
    await flushPromises()
    expect(titles(w)).toEqual(['Project 3', 'Project 2'])
  })

  it('stops following the watcher when the screen goes', async () => {
    replyWith(200, { deployments: [] })
    const w = await open()
    await flushPromises()
    w.unmount()
    wrapper = null
    sent.length = 0
    useDeployWatcherStore().changes++
    await flushPromises()
    expect(sent).toEqual([])
  })
})
