import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('@/app/api', async () => {
  const { ApiError } = await import('@/app/api/ApiError')
  const { apiPath } = await import('@/app/api/apiPath')
  return { api, ApiError, apiPath }
})
vi.mock('../charts/chartjs', () => ({
  Chart: class {
    data: unknown
    options: unknown
    constructor(_canvas: unknown, config: { data: unknown; options: unknown }) {
      this.data = config.data
      this.options = config.options
    }
    update() {}
    destroy() {}
  },
}))

import { ApiError } from '@/app/api/ApiError'
import { useBootstrapStore } from '@/app/bootstrap'
import { useDeploymentsStore } from '@/deployments'
import OverviewView from './OverviewView.vue'
import ServerDetailView from './ServerDetailView.vue'

const stubs = { RouterLink: { template: '<a><slot /></a>' } }
const web1 = { id: '21', name: 'web-1', type: 'vps', status: 'online', cpu_usage: 12.5, memory_usage: 40, disk_usage: 85, load_avg: 0.5 }
const db1 = { id: '22', name: 'db-1', status: 'stale' }

beforeEach(() => {
  setActivePinia(createPinia())
  api.get.mockReset()
})

describe('OverviewView', () => {
  it('a failed fetch shows its words and "Try again" instead of zero counters and "No deployments yet"', async () => {
    api.get.mockRejectedValue(new ApiError('Request failed (HTTP 503)', 503))
    const wrapper = mount(OverviewView, { global: { stubs } })
    expect(wrapper.findAll('[aria-busy="true"]')).toHaveLength(1)
    await flushPromises()
    expect(api.get).toHaveBeenCalledWith('/deployments?limit=100')
    expect(wrapper.find('[aria-busy="true"]').exists()).toBe(false)
    expect(wrapper.get('[role="alert"]').text()).toContain('Request failed (HTTP 503)')
    expect(wrapper.find('[data-counter]').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('No deployments yet')

    api.get.mockResolvedValue({ deployments: [] })
    await wrapper.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(api.get).toHaveBeenCalledTimes(2)
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(wrapper.findAll('[data-counter]').map((c) => c.text())).toEqual(['0', '0', '0', '0'])
    expect(wrapper.text()).toContain('No deployments yet')
  })

  it('counts what the fetch brought, and shows six of seven domains', async () => {
    const recent = [{ id: 'd1', status: 'queued', github_owner: 'acme', github_repo: 'docs', branch: 'trunk', created_at: new Date().toISOString() }]
    useBootstrapStore().data = {
      servers: [{}, {}, {}],
      domains: Array.from({ length: 7 }, (_, i) => ({ id: `m${i}`, project_id: 'p', domain: `d${i}.acme.dev`, status: 'active', health_status: i === 0 ? 'unreachable' : undefined })),
    }
    api.get.mockResolvedValue({ deployments: recent })
    const wrapper = mount(OverviewView, { global: { stubs } })
    await flushPromises()
    expect(useDeploymentsStore().recent).toEqual(recent)
    expect(wrapper.findAll('[data-counter]').map((c) => c.text())).toEqual(['3', '1', '0', '0'])
    expect(wrapper.findAll('.environment')).toHaveLength(6)
    const first = wrapper.find('.environment')
    expect(first.find('[role="img"]').attributes('aria-label')).toBe('failed')
    expect(first.text()).toContain('active')
    expect(wrapper.find('.activity__title').text()).toBe('acme/docs trunk')
  })
})

describe('OverviewView with an account summary of the wrong shape', () => {
  it.each([
    ['objects', { count: 2 }, { count: 2 }],
    ['texts', 'web-1', 'shop.acme.dev'],
    ['numbers', 3, 7],
  ])('servers and domains given as %s count as none', async (_, servers, domains) => {
    useBootstrapStore().data = { servers, domains } as never
    api.get.mockResolvedValue({ deployments: [] })
    const wrapper = mount(OverviewView, { global: { stubs } })
    await flushPromises()
    expect(wrapper.findAll('[data-counter]').map((c) => c.text())).toEqual(['0', '0', '0', '0'])
    expect(wrapper.findAll('.environment')).toHaveLength(0)
    expect(wrapper.text()).toContain('No domains configured yet.')
  })
})

describe('ServerDetailView', () => {
  function reply(summary: unknown, metrics: unknown) {
    api.get.mockImplementation(async (path: string) => {
      const answer = path.startsWith('/monitoring/servers-summary') ? summary : metrics
      if (answer instanceof Error) throw answer
      return answer
    })
  }

  it('asks both at once with the range 1h and shows the readings', async () => {
    reply({ servers: [db1, web1] }, { labels: [], datasets: [] })
    const wrapper = mount(ServerDetailView, { props: { id: '21' }, global: { stubs } })
    await flushPromises()
    expect(api.get).toHaveBeenCalledWith('/monitoring/server-metrics?range=1h&server_id=21')
    expect(wrapper.find('h1').text()).toBe('web-1')
    expect(wrapper.findAll('.tile__value').map((t) => t.text())).toEqual(['13%', '40%', '85%', '0.50'])
    expect(wrapper.findAll('.tile')[2].classes()).toContain('tile--warn')
    expect(wrapper.text()).toContain('Last seen never')
    expect(wrapper.findAll('canvas')).toHaveLength(2)
  })

  it.each([
    ['the summary', new ApiError('Request failed (HTTP 502)', 502), { labels: [], datasets: [] }, 'Request failed (HTTP 502)'],
    ['the metrics', { servers: [web1] }, new ApiError('Injected fault: HTTP 503', 503), 'Injected fault: HTTP 503'],
  ])('a failure of %s shows its words and "Try again", which loads both again', async (_name, summary, metrics, words) => {
    reply(summary, metrics)
    const wrapper = mount(ServerDetailView, { props: { id: '21' }, global: { stubs } })
    await flushPromises()
    expect(wrapper.find('.detail__placeholder').exists()).toBe(false)
    expect(wrapper.get('[role="alert"]').text()).toContain(words)
    expect(wrapper.text()).toContain('Servers')

    reply({ servers: [web1] }, { labels: [], datasets: [] })
    await wrapper.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(wrapper.find('h1').text()).toBe('web-1')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it('an id absent from the summary says so instead of a placeholder for ever', async () => {
    reply({ servers: [db1] }, { labels: [], datasets: [] })
    const wrapper = mount(ServerDetailView, { props: { id: '21' }, global: { stubs } })
    await flushPromises()
    expect(wrapper.find('.detail__placeholder').exists()).toBe(false)
    expect(wrapper.text()).toContain('Server not found')
  })

  it('loads again when the route moves to another server', async () => {
    reply({ servers: [db1, web1] }, { labels: [], datasets: [] })
    const wrapper = mount(ServerDetailView, { props: { id: '21' }, global: { stubs } })
    await flushPromises()
    await wrapper.setProps({ id: '22' })
    await flushPromises()
    expect(wrapper.find('h1').text()).toBe('db-1')
    expect(api.get).toHaveBeenCalledWith('/monitoring/server-metrics?range=1h&server_id=22')
  })
})
