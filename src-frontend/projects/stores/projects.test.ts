import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

// The real API client over a stubbed page fetch: paths, query strings and bodies as the backend sees them.
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/projects' } }, push: vi.fn(async () => undefined) },
}))

import { useProjectsStore } from './projects'
import { createProject, fetchGithubStatus, fetchRepositories } from '../api/github'
import { useBootstrapStore } from '@/app/bootstrap'

type Reply = { status: number; body?: unknown }
type Sent = { method: string; path: string; body: string | undefined }

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

/** Answers queued replies in order (a deferred one answers when resolved) and records what was sent. */
function backend(...replies: (Reply | Promise<Reply>)[]) {
  const sent: Sent[] = []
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

const commit = (sha: string) => ({ sha, commit: { message: `m ${sha}`, author: { name: 'A', date: '2026-12-01T00:00:00Z' } } })

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => vi.unstubAllGlobals())

describe('projects from the account summary', () => {
  it('lists nothing before the summary is loaded, then its projects; find compares ids as text', () => {
    const store = useProjectsStore()
    expect(store.listFromBootstrap()).toEqual([])
    expect(store.findFromBootstrap('1')).toBeUndefined()

    useBootstrapStore().data = { projects: [{ id: '1', name: 'One', github_owner: 'o', github_repo: 'r' }, { id: 2 as unknown as string, name: 'Two', github_owner: 'o', github_repo: 's' }] }
    expect(store.listFromBootstrap().map((p) => p.name)).toEqual(['One', 'Two'])
    expect(store.findFromBootstrap('2')?.name).toBe('Two')
    expect(store.findFromBootstrap('3')).toBeUndefined()
  })
})

describe('fetchProject', () => {
  it('GETs the project, keeps the whole reply and clears the flag', async () => {
    const sent = backend({ status: 200, body: { id: '4', name: 'Docs', github_owner: 'acme', github_repo: 'docs', extra: 1 } })
    const store = useProjectsStore()
    const pending = store.fetchProject('4')
    expect(store.loadingDetail).toBe(true)
    await expect(pending).resolves.toMatchObject({ id: '4', extra: 1 })
    expect(sent).toEqual([{ method: 'GET', path: '/projects/4', body: undefined }])
    expect(store.detail?.name).toBe('Docs')
    expect(store.loadingDetail).toBe(false)
    expect(store.error).toBeNull()
  })

  it.each([
    ['the backend message', { status: 404, body: { error: 'Project not found' } }, 'Project not found'],
    ['the status wording when the body says nothing', { status: 404, body: {} }, 'Request failed (HTTP 404)'],
  ])('a failure keeps %s in error and passes the failure on', async (_, reply, message) => {
    backend(reply)
    const store = useProjectsStore()
    await expect(store.fetchProject('9')).rejects.toMatchObject({ message, status: 404 })
    expect(store.error).toBe(message)
    expect(store.loadingDetail).toBe(false)
  })

  it('a slow earlier reply does not replace the project asked for last', async () => {
    const first = deferred<Reply>()
    backend(first.promise, { status: 200, body: { id: '2', name: 'Two' } })
    const store = useProjectsStore()
    const one = store.fetchProject('1')
    await store.fetchProject('2')
    first.resolve({ status: 200, body: { id: '1', name: 'One' } })
    await one
    expect(store.detail?.id).toBe('2')
  })
})

describe('fetchCommits', () => {
  it.each([
    ['7', '', '/github/commits?project_id=7'],
    ['7', undefined, '/github/commits?project_id=7'],
    ['7', 'main', '/github/commits?project_id=7&branch=main'],
    ['7', 'feat/a b', '/github/commits?project_id=7&branch=feat%2Fa+b'],
  ])('project %s with branch %j asks %s', async (id, branch, path) => {
    const sent = backend({ status: 200, body: { commits: [commit('abc1234')] } })
    const store = useProjectsStore()
    await expect(store.fetchCommits(id, branch)).resolves.toHaveLength(1)
    expect(sent.map((s) => s.path)).toEqual([path])
    expect(store.commitsProjectId).toBe('7')
  })

  it('a reply without commits gives an empty list', async () => {
    backend({ status: 200, body: {} })
    const store = useProjectsStore()
    await expect(store.fetchCommits('1', 'main')).resolves.toEqual([])
    expect(store.commits).toEqual([])
  })

  it('a failure empties the list, clears the flag and passes the failure on', async () => {
    backend({ status: 200, body: { commits: [commit('a')] } }, { status: 400, body: { error: 'project_id required' } })
    const store = useProjectsStore()
    await store.fetchCommits('1', 'main')
    const pending = store.fetchCommits('1', 'main')
    expect(store.loadingCommits).toBe(true)
    await expect(pending).rejects.toMatchObject({ message: 'project_id required' })
    expect(store.commits).toEqual([])
    expect(store.loadingCommits).toBe(false)
  })

  it('only the list asked for last is kept, and loading lasts until that one settles', async () => {
    const slow = deferred<Reply>()
    backend(slow.promise, { status: 200, body: { commits: [commit('bbb')] } })
    const store = useProjectsStore()
    const first = store.fetchCommits('1', 'main')
    const second = store.fetchCommits('2', 'main')
    await second
    expect(store.loadingCommits).toBe(false)
    slow.resolve({ status: 200, body: { commits: [commit('aaa')] } })
    // The caller of the earlier fetch still gets its own list; the store keeps the later one.
    await expect(first).resolves.toEqual([commit('aaa')])
    expect(store.commits.map((c) => c.sha)).toEqual(['bbb'])
    expect(store.commitsProjectId).toBe('2')
  })
})

describe('github calls', () => {
  it.each([
    [{ has_github: true }, true],
    [{ has_github: false }, false],
    [{}, false],
    [{ has_github: 'yes' }, false],
  ])('status reply %j reads %s', async (body, expected) => {
    const sent = backend({ status: 200, body })
    await expect(fetchGithubStatus()).resolves.toBe(expected)
    expect(sent[0]).toMatchObject({ method: 'GET', path: '/auth/github-status' })
  })

  it.each([
    [{ repositories: [{ owner: 'o', name: 'n', default_branch: '', private: true }] }, 1],
    [{}, 0],
    [{ repositories: 'nope' }, 0],
  ])('repositories reply %j gives %i entries', async (body, count) => {
    const sent = backend({ status: 200, body })
    await expect(fetchRepositories()).resolves.toHaveLength(count)
    expect(sent[0].path).toBe('/github/repositories')
  })

  it('createProject POSTs the five fields in order, an emptied branch included, and passes a refusal on', async () => {
    const sent = backend({ status: 400, body: { error: 'Repository not found' } })
    await expect(
      createProject({ name: 'shop', auto_deploy: true, github_repo: 'storefront', github_owner: 'acme', default_branch: '' }),
    ).rejects.toMatchObject({ status: 400, message: 'Repository not found' })
    expect(sent).toHaveLength(1)
    expect(sent[0].path).toBe('/projects')
    expect(sent[0].body).toBe('{"github_owner":"acme","github_repo":"storefront","name":"shop","default_branch":"","auto_deploy":true}')
  })
})
