import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'

vi.mock('@/app/router', () => ({ router: { currentRoute: { value: { path: '/app/projects' } }, push: vi.fn() } }))

import ProjectsView from './ProjectsView.vue'
import { useBootstrapStore } from '@/app/bootstrap'
import { useUiStore } from '@/deployments'

const RouterLink = { props: ['to'], template: '<a :data-to="JSON.stringify(to)"><slot /></a>' }
const project = (id: string, name = `P${id}`) => ({ id, name, github_owner: 'acme', github_repo: `r${id}` })
const domain = (id: string, project_id: string, status = 'active') => ({ id, project_id, domain: `${id}.example.dev`, status })

function render() {
  return mount(ProjectsView, { global: { stubs: { RouterLink } } })
}

beforeEach(() => setActivePinia(createPinia()))

describe('projects list', () => {
  it.each([
    [[], '0 projects'],
    [[project('1')], '1 project'],
    [[project('1'), project('2')], '2 projects'],
  ])('%j reads %s', (projects, count) => {
    useBootstrapStore().data = { projects, domains: [] }
    expect(render().find('.projects__count').text()).toBe(count)
  })

  it('no projects shows the empty state', () => {
    useBootstrapStore().data = { projects: [] }
    const text = render().text()
    expect(text).toContain('No projects yet')
    expect(text).toContain('Create your first project in the web dashboard to see it here.')
  })

  it('a card lists at most three of its own domains, in order, and "No domains yet" when it has none', () => {
    useBootstrapStore().data = {
      projects: [project('1'), project('2')],
      domains: [domain('a', '1'), domain('x', '2', 'pending'), domain('b', '1', 'pending'), domain('c', '1'), domain('d', '1'), domain('e', '1')],
    }
    const cards = render().findAll('.card')
    expect(cards[0].findAll('.card__host').map((h) => h.text())).toEqual(['a.example.dev', 'b.example.dev', 'c.example.dev'])
    expect(cards[0].find('.card__none').exists()).toBe(false)
    expect(cards[0].attributes('data-to')).toBe('{"name":"project-detail","params":{"id":"1"}}')
    expect(cards[1].findAll('.card__host').map((h) => h.text())).toEqual(['x.example.dev'])
  })

  it('follows the account summary and shows markup in names as text; New project opens the dialog', async () => {
    useBootstrapStore().data = { projects: [project('1', '<img src=x onerror=alert(1)>')], domains: [] }
    const view = render()
    expect(view.find('.card__name').text()).toContain('<img src=x onerror=alert(1)>')
    expect(view.find('.card__name img').exists()).toBe(false)
    expect(view.find('.card__none').text()).toBe('No domains yet')

    useBootstrapStore().data = { projects: [project('1'), project('2')], domains: [] }
    await nextTick()
    expect(view.findAll('.card')).toHaveLength(2)

    await view.find('button').trigger('click')
    expect(useUiStore().showCreateProject).toBe(true)
  })
})

describe('without the account summary', () => {
  it('loads it; a failure shows its words and "Try again", never "No projects yet"', async () => {
    const { flushPromises } = await import('@vue/test-utils')
    const { ApiError } = await import('@/app/api/ApiError')
    const bootstrap = useBootstrapStore()
    const load = vi.spyOn(bootstrap, 'load').mockRejectedValueOnce(new ApiError('Injected fault: HTTP 503', 503))
    const w = render()
    expect(w.find('[aria-busy="true"]').exists()).toBe(true)
    await flushPromises()
    expect(w.get('[role="alert"]').text()).toContain('Injected fault: HTTP 503')
    expect(w.text()).not.toContain('No projects yet')
    expect(w.find('.projects__count').exists()).toBe(false)

    load.mockImplementationOnce(async () => {
      bootstrap.data = { projects: [project('1')] }
      return bootstrap.data
    })
    await w.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(load).toHaveBeenCalledTimes(2)
    expect(w.find('[role="alert"]').exists()).toBe(false)
    expect(w.find('.projects__count').text()).toBe('1 project')
  })

  it('with the summary held asks for nothing', () => {
    const bootstrap = useBootstrapStore()
    bootstrap.data = { projects: [] }
    const load = vi.spyOn(bootstrap, 'load')
    render()
    expect(load).not.toHaveBeenCalled()
  })
})
