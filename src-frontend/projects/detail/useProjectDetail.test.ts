import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { effectScope, nextTick, ref, type EffectScope } from 'vue'

vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/projects/1' } }, push: vi.fn(async () => undefined) },
}))
const push = vi.fn(async () => undefined)
vi.mock('vue-router', () => ({ useRouter: () => ({ push }) }))

import { NO_DOMAIN_FLASH, STARTED_FLASH, useProjectDetail } from './useProjectDetail'

type Reply = { status: number; body?: unknown }
type Route = (method: string, path: string) => Reply | Promise<Reply> | undefined

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

/** A backend answering by method and path; every request is recorded. */
function backend(route: Route) {
  const sent: { method: string; path: string; body: unknown }[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const method = init.method ?? 'GET'
      const path = url.replace(/^.*\/backend\/api/, '')
      sent.push({ method, path, body: init.body ? JSON.parse(init.body as string) : undefined })
      const reply = await route(method, path)
      if (!reply) return new Response(JSON.stringify({ error: `no route ${path}` }), { status: 404 })
      return new Response(JSON.stringify(reply.body ?? {}), { status: reply.status })
    }),
  )
  return sent
}

const ok = (body: unknown): Reply => ({ status: 200, body })
const project = (id: string, default_branch = 'main') => ({ id, name: `P${id}`, github_owner: 'acme', github_repo: `r${id}`, default_branch })
const branch = (name: string) => ({ id: `b-${name}`, branch: name, auto_deploy: true })
const commit = (sha: string) => ({ sha, commit: { message: `m ${sha}` } })

/** The usual backend for project `id` with the given domains; `extra` answers first. */
function standard(domains: Record<string, unknown[]>, extra: Route = () => undefined): Route {
  return (method, path) => {
    const first = extra(method, path)
    if (first) return first
    const m = /^\/projects\/(\w+)$/.exec(path)
    if (m) return ok(project(m[1], m[1] === '2' ? '' : 'main'))
    const d = /^\/domains\?project_id=(\w+)$/.exec(path)
    if (d) return ok({ domains: domains[d[1]] ?? [] })
    if (path.startsWith('/migrations/database')) return ok({ database: { database_name: 'db', db_type: 'postgresql' } })
    if (path.startsWith('/github/commits')) return ok({ commits: [commit('aaaaaaa1'), commit('bbbbbbb2')] })
    if (path.startsWith('/deployments?')) return ok({ deployments: [] })
    return undefined
  }
}

async function flush() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}

let scope: EffectScope
function mount(id = '1') {
  const projectId = ref(id)
  scope = effectScope()
  const detail = scope.run(() => useProjectDetail(projectId))!
  return { projectId, detail }
}

beforeEach(() => {
  setActivePinia(createPinia())
  push.mockClear()
})
afterEach(() => {
  scope?.stop()
  vi.unstubAllGlobals()
})

describe('entering', () => {
  it('loads the project, then the domains, and one database request per environment class', async () => {
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a', branches: [branch('main'), branch('Develop'), branch('staging'), branch('release')] }] }))
    const { detail } = mount('1')
    await flush()
    expect(detail.project.value?.id).toBe('1')
    const dbPaths = sent.filter((s) => s.path.startsWith('/migrations')).map((s) => s.path).sort()
    expect(dbPaths).toEqual([
      '/migrations/database?project_id=1&environment=production',
      '/migrations/database?project_id=1&environment=staging',
    ])
    expect(detail.databases.value.staging?.db_type).toBe('postgresql')
  })

  it('a failed database request leaves that class without a database', async () => {
    backend(standard({ 1: [{ id: 'd1', domain: 'a', branches: [branch('main'), branch('test')] }] }, (_, path) =>
      path.includes('environment=staging') ? { status: 400, body: { error: 'bad' } } : undefined,
    ))
    const { detail } = mount('1')
    await flush()
    expect(detail.databases.value.staging).toBeNull()
    expect(detail.databases.value.production?.database_name).toBe('db')
  })

  it('a new id drops the old domains and flash, and a late reply for the old id is dropped', async () => {
    const slowDomains = deferred<Reply>()
    backend(standard({ 2: [{ id: 'd2', domain: 'two', branches: [] }] }, (_, path) =>
      path === '/domains?project_id=1' ? slowDomains.promise : undefined,
    ))
    const { projectId, detail } = mount('1')
    await flush()
    detail.flash.value = 'old'
    detail.tab.value = 'build'
    projectId.value = '2'
    await nextTick()
    expect([detail.flash.value, detail.tab.value, detail.domains.value]).toEqual([null, 'environments', []])
    await flush()
    slowDomains.resolve(ok({ domains: [{ id: 'd1', domain: 'one', branches: [] }] }))
    await flush()
    expect(detail.project.value?.id).toBe('2')
    expect(detail.domains.value.map((d) => d.domain)).toEqual(['two'])
  })

  it('commits fetched for another project are not shown', async () => {
    backend(standard({}))
    const { projectId, detail } = mount('1')
    await flush()
    detail.tab.value = 'commits'
    await flush()
    expect(detail.commits.value).toHaveLength(2)
    projectId.value = '2'
    await nextTick()
    expect(detail.commits.value).toEqual([])
  })
})

describe('deploying a commit', () => {
  it.each([
    ['the only domain, not primary', [{ id: 'd1', domain: 'a', is_primary: false }], 'd1'],
    ['the primary domain when it is second', [{ id: 'd1', domain: 'a' }, { id: 'd2', domain: 'b', is_primary: true }], 'd2'],
  ])('targets %s and opens the new deployment', async (_, domains, target) => {
    const sent = backend(standard({ 1: domains }, (method) => (method === 'POST' ? { status: 201, body: { deployment_id: '77' } } : undefined)))
    const { detail } = mount('1')
    await flush()
    await detail.deploy(commit('abcdef12'))
    expect(sent.filter((s) => s.method === 'POST').map((s) => s.body)).toEqual([
      { project_id: '1', domain_id: target, branch: 'main', commit_sha: 'abcdef12' },
    ])
    expect(push).toHaveBeenCalledWith({ name: 'deployment-detail', params: { id: '77' } })
  })

  it('deploys branch "main" for a project with an empty default branch', async () => {
    const sent = backend(standard({ 2: [{ id: 'd9', domain: 'a' }] }, (method) => (method === 'POST' ? { status: 201, body: { deployment_id: '1' } } : undefined)))
    const { detail } = mount('2')
    await flush()
    await detail.deploy(commit('abcdef12'))
    expect((sent.find((s) => s.method === 'POST')!.body as { branch: string }).branch).toBe('main')
  })

  it('without any domain shows the flash and sends nothing', async () => {
    const sent = backend(standard({}))
    const { detail } = mount('1')
    await flush()
    await detail.deploy(commit('abcdef12'))
    expect(detail.flash.value).toBe(NO_DOMAIN_FLASH)
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(0)
  })

  it('a reply without an id switches to Deployments, sets the flash and reloads the list', async () => {
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a' }] }, (method) => (method === 'POST' ? { status: 201, body: {} } : undefined)))
    const { detail } = mount('1')
    await flush()
    detail.tab.value = 'commits'
    await detail.deploy(commit('abcdef12'))
    await flush()
    expect([detail.tab.value, detail.flash.value]).toEqual(['deployments', STARTED_FLASH])
    expect(sent.filter((s) => s.path === '/deployments?project_id=1&limit=20').length).toBeGreaterThanOrEqual(1)
    expect(push).not.toHaveBeenCalled()
  })

  it.each([
    [{ status: 409, body: { error: 'Domain is busy' } }, 'Domain is busy'],
    [{ status: 500, body: {} }, 'Request failed (HTTP 500)'],
  ])('a failure shows its message once, and the row is free again', async (reply, message) => {
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a' }] }, (method) => (method === 'POST' ? reply : undefined)))
    const { detail } = mount('1')
    await flush()
    await detail.deploy(commit('abcdef12'))
    expect(detail.flash.value).toBe(message)
    expect(detail.deploying.size).toBe(0)
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1)
  })

  it.each([
    ['refused', { status: 403, body: { error: 'Domains are not available on this plan' } }, 'Domains are not available on this plan'],
    ['without words', { status: 404, body: {} }, 'Request failed (HTTP 404)'],
  ])('a domains load %s at deploy time says its failure, not the no-domain flash, and sends nothing', async (_, reply, message) => {
    const sent = backend(standard({}, (_method, path) => (path.startsWith('/domains?') ? reply : undefined)))
    const { detail } = mount('1')
    await flush()
    detail.tab.value = 'commits'
    await detail.deploy(commit('abcdef12'))
    expect(detail.flash.value).toBe(message)
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(0)
    expect(detail.deploying.size).toBe(0)
  })

  it('a deploy answered after the screen was left does not open the deployment', async () => {
    const hold = deferred<Reply>()
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a' }] }, (method) => (method === 'POST' ? hold.promise : undefined)))
    const { detail } = mount('1')
    await flush()
    const pending = detail.deploy(commit('abcdef12'))
    await flush()
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1)
    scope.stop()
    hold.resolve({ status: 201, body: { deployment_id: '77' } })
    await pending
    await flush()
    expect(push).not.toHaveBeenCalled()
  })

  it('while commit A deploys, B is free and a second press on A sends nothing', async () => {
    const hold = deferred<Reply>()
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a' }] }, (method) => (method === 'POST' ? hold.promise : undefined)))
    const { detail } = mount('1')
    await flush()
    const a = detail.deploy(commit('aaaaaaa1'))
    await flush()
    expect([detail.deploying.has('aaaaaaa1'), detail.deploying.has('bbbbbbb2')]).toEqual([true, false])
    await detail.deploy(commit('aaaaaaa1'))
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1)
    hold.resolve({ status: 201, body: { deployment_id: '5' } })
    await a
    expect(detail.deploying.size).toBe(0)
  })
})

describe('rollback', () => {
  it.each([
    ['success', { status: 201, body: { deployment_id: '9' } }],
    ['failure', { status: 409, body: { error: 'not live' } }],
  ])('on %s: one request, the list is fetched again and the mark cleared', async (_, reply) => {
    const sent = backend(standard({}, (method, path) => (method === 'POST' && path === '/deployments/42/rollback' ? reply : undefined)))
    const { detail } = mount('1')
    await flush()
    const before = sent.filter((s) => s.path.startsWith('/deployments?')).length
    const pending = detail.rollback('42')
    expect(detail.rollingBack.has('42')).toBe(true)
    await pending
    expect(sent.filter((s) => s.path === '/deployments/42/rollback')).toHaveLength(1)
    expect(sent.filter((s) => s.path.startsWith('/deployments?')).length).toBe(before + 1)
    expect(detail.rollingBack.size).toBe(0)
    expect(detail.flash.value).toBeNull()
  })

  it.each([
    [{ status: 409, body: { error: 'Only the live release can be rolled back from here' } }, 'Only the live release can be rolled back from here'],
    [{ status: 400, body: {} }, 'Request failed (HTTP 400)'],
  ])('a failed rollback (%j) is told in the Deployments flash with the backend\'s words', async (reply, words) => {
    backend(standard({}, (method, path) => (method === 'POST' && path === '/deployments/42/rollback' ? reply : undefined)))
    const { detail } = mount('1')
    await flush()
    await detail.rollback('42')
    expect(detail.deploymentsFlash.value).toBe(words)
    // A second press that succeeds clears it.
    backend(standard({}, (method, path) => (method === 'POST' && path === '/deployments/42/rollback' ? { status: 201, body: { deployment_id: '9' } } : undefined)))
    await detail.rollback('42')
    expect(detail.deploymentsFlash.value).toBeNull()
  })
})

describe('failed loads', () => {
  const failing = (match: (path: string) => boolean): Route => (_method, path) =>
    match(path) ? { status: 400, body: { error: `Injected: ${path.split('?')[0]}` } } : undefined

  it('the project: its words instead of a placeholder for ever, and "Try again" loads it and its tab', async () => {
    let down = true
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a', branches: [] }] }, (method, path) => (down && path === '/projects/1' ? { status: 404, body: { error: 'Project not found' } } : undefined)))
    const { detail } = mount('1')
    await flush()
    expect(detail.projectError.value).toBe('Project not found')
    expect(detail.projectLoading.value).toBe(false)
    expect(sent.some((s) => s.path.startsWith('/domains'))).toBe(false)
    down = false
    await detail.retryProject()
    await flush()
    expect(detail.projectError.value).toBeNull()
    expect(detail.project.value?.id).toBe('1')
    expect(detail.domains.value).toHaveLength(1)
  })

  it.each([
    ['environments', (p: string) => p.startsWith('/domains'), 'Injected: /domains'],
    ['commits', (p: string) => p.startsWith('/github/commits'), 'Injected: /github/commits'],
    ['deployments', (p: string) => p.startsWith('/deployments?'), 'Injected: /deployments'],
  ] as const)('the %s tab: its words, then "Try again" asks again and clears them', async (tab, match, words) => {
    let down = true
    const sent = backend(standard({ 1: [{ id: 'd1', domain: 'a', branches: [] }] }, (m, p) => (down ? failing(match)(m, p) : undefined)))
    const { detail } = mount('1')
    await flush()
    detail.tab.value = tab
    await flush()
    expect(detail.tabErrors[tab]).toBe(words)
    const asked = sent.filter((s) => match(s.path)).length
    down = false
    detail.retryTab(tab)
    expect(detail.tabErrors[tab]).toBeNull()
    await flush()
    expect(sent.filter((s) => match(s.path)).length).toBe(asked + 1)
    expect(detail.tabErrors[tab]).toBeNull()
  })

  it('a tab\'s failure for the project left behind is not shown on the next one', async () => {
    const slow = deferred<Reply>()
    backend(standard({}, (_m, p) => (p.startsWith('/github/commits?project_id=1') ? slow.promise : undefined)))
    const { projectId, detail } = mount('1')
    await flush()
    detail.tab.value = 'commits'
    await flush()
    projectId.value = '2'
    await flush()
    slow.resolve({ status: 400, body: { error: 'late' } })
    await flush()
    expect(detail.tabErrors.commits).toBeNull()
  })
})
