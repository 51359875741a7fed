import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/projects' } }, push: vi.fn(async () => undefined) },
}))

import { useCreateProject } from './useCreateProject'

type Reply = { status: number; body?: unknown }

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

function backend(...replies: (Reply | Promise<Reply>)[]) {
  const sent: { method: string; path: string; body: string | undefined }[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ method: init.method ?? 'GET', path: url.replace(/^.*\/backend\/api/, ''), body: init.body as string | undefined })
      const next = await replies.shift()
      if (!next) throw new Error('unexpected extra request')
      return new Response(next.body === undefined ? '' : JSON.stringify(next.body), { status: next.status })
    }),
  )
  return sent
}

const REPOS = [
  { owner: 'acme', name: 'storefront', default_branch: 'develop', private: false },
  { owner: 'acme', name: 'site', default_branch: '', private: false },
  { owner: 'acme', name: 'billing', private: true },
]
const connected = { status: 200, body: { has_github: true } }
const repos = { status: 200, body: { repositories: REPOS } }

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => vi.unstubAllGlobals())

describe('opening', () => {
  it('asks the status, then the repositories, with the loading flag up meanwhile', async () => {
    const sent = backend(connected, repos)
    const d = useCreateProject()
    const pending = d.open()
    expect(d.loading.value).toBe(true)
    await pending
    expect(sent.map((s) => s.path)).toEqual(['/auth/github-status', '/github/repositories'])
    expect([d.connected.value, d.repositories.value.length, d.loading.value, d.step.value]).toEqual([true, 3, false, 'repo'])
  })

  it('not connected: no repository request; a later opening keeps "not connected" until the new answer', async () => {
    const second = deferred<Reply>()
    const sent = backend({ status: 200, body: { has_github: false } }, second.promise)
    const d = useCreateProject()
    await d.open()
    expect(sent).toHaveLength(1)
    expect(d.connected.value).toBe(false)
    const pending = d.open()
    expect([d.connected.value, d.loading.value]).toEqual([false, true])
    second.resolve({ status: 200, body: { has_github: false } })
    await pending
  })

  it('of two overlapping openings, only the later one\'s answers are kept', async () => {
    const slow = deferred<Reply>()
    backend(connected, slow.promise, connected, { status: 200, body: { repositories: [REPOS[1]] } })
    const d = useCreateProject()
    const first = d.open()
    await vi.waitFor(() => expect(vi.mocked(fetch)).toHaveBeenCalledTimes(2))
    await d.open()
    slow.resolve(repos)
    await first
    expect(d.repositories.value.map((r) => r.name)).toEqual(['site'])
    expect(d.loading.value).toBe(false)
  })

  it('a failed repository list shows its message and keeps the earlier list', async () => {
    backend(connected, repos, connected, { status: 400, body: { error: 'GitHub is not connected' } })
    const d = useCreateProject()
    await d.open()
    await d.open()
    expect(d.error.value).toBe('GitHub is not connected')
    expect(d.repositories.value).toHaveLength(3)
    expect(d.loading.value).toBe(false)
  })

  it('reopening returns to the list step with no choice and no error', async () => {
    backend(connected, repos, connected, repos)
    const d = useCreateProject()
    await d.open()
    d.choose(REPOS[0])
    d.error.value = 'old'
    await d.open()
    expect([d.step.value, d.chosen.value, d.error.value]).toEqual(['repo', null, null])
  })
})

describe('choosing and creating', () => {
  it.each([
    [REPOS[0], 'storefront', 'develop'],
    [REPOS[1], 'site', 'main'],
    [REPOS[2], 'billing', 'main'],
  ])('choosing %j prefills name %s and branch %s', (repo, name, branch) => {
    const d = useCreateProject()
    d.form.auto_deploy = true
    d.choose(repo)
    expect({ ...d.form }).toEqual({ name, default_branch: branch, auto_deploy: false })
    expect(d.step.value).toBe('confirm')
  })

  it('sends the form as typed, an emptied branch and a blank name included, and resolves with the new id', async () => {
    const sent = backend({ status: 201, body: { project: { id: 5 } } })
    const d = useCreateProject()
    d.choose(REPOS[0])
    d.form.name = '  '
    d.form.default_branch = ''
    d.form.auto_deploy = true
    const pending = d.create()
    expect(d.creating.value).toBe(true)
    await expect(pending).resolves.toEqual({ done: true, projectId: '5' })
    expect(sent[0].body).toBe('{"github_owner":"acme","github_repo":"storefront","name":"  ","default_branch":"","auto_deploy":true}')
    expect(d.creating.value).toBe(false)
  })

  it.each([
    ['an empty name', '', 0],
    ['no chosen repository', 'x', 0],
  ])('%s sends nothing', async (what, name) => {
    const sent = backend()
    const d = useCreateProject()
    if (what === 'an empty name') d.choose(REPOS[0])
    d.form.name = name
    await expect(d.create()).resolves.toEqual({ done: false })
    expect(sent).toHaveLength(0)
  })

  it('a reply without a project id is done, with no id to open', async () => {
    backend({ status: 201, body: {} })
    const d = useCreateProject()
    d.choose(REPOS[1])
    await expect(d.create()).resolves.toEqual({ done: true, projectId: undefined })
  })

  it('a failure keeps the confirm step and the form, and shows the message', async () => {
    backend({ status: 422, body: { error: 'Repository already linked' } })
    const d = useCreateProject()
    d.choose(REPOS[0])
    d.form.name = 'shop'
    await expect(d.create()).resolves.toEqual({ done: false })
    expect([d.step.value, d.form.name, d.error.value, d.creating.value]).toEqual(['confirm', 'shop', 'Repository already linked', false])
  })

  it('Back returns to the list without asking for it again', async () => {
    const sent = backend()
    const d = useCreateProject()
    d.choose(REPOS[0])
    d.back()
    expect(d.step.value).toBe('repo')
    expect(sent).toHaveLength(0)
  })
})

describe('a project just created', () => {
  it('is in the account summary at once, with its domains, for the projects list and the palette', async () => {
    const { useBootstrapStore } = await import('@/app/bootstrap')
    const bootstrap = useBootstrapStore()
    bootstrap.data = { projects: [{ id: '1', name: 'Storefront', github_owner: 'acme', github_repo: 'storefront' }], domains: [], servers: [{}] }
    const created = { id: '7', name: 'site', github_owner: 'acme', github_repo: 'site', default_branch: 'main' }
    const domain = { id: '70', project_id: '7', domain: 'site-7.torvex.app', status: 'active', is_primary: true }
    backend({ status: 201, body: { project: created, domains: [domain] } })
    const d = useCreateProject()
    d.choose(REPOS[1])
    await d.create()
    expect(bootstrap.data?.projects?.map((p) => p.id)).toEqual(['1', '7'])
    expect(bootstrap.data?.domains).toEqual([domain])
    expect(bootstrap.data?.servers).toHaveLength(1)
  })

  it('a failed create adds nothing', async () => {
    const { useBootstrapStore } = await import('@/app/bootstrap')
    const bootstrap = useBootstrapStore()
    bootstrap.data = { projects: [] }
    backend({ status: 400, body: { error: 'Repository already linked' } })
    const d = useCreateProject()
    d.choose(REPOS[1])
    await d.create()
    expect(bootstrap.data?.projects).toEqual([])
  })
})
