import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app' } }, push: vi.fn(async () => undefined) },
}))

import { useBootstrapStore } from '@/app/bootstrap'
import { NO_DOMAIN, useQuickDeploy } from './useQuickDeploy'

type Reply = { status: number; body?: unknown }

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

/** Answers queued replies in order and records method, path and parsed body. */
function backend(...replies: (Reply | Promise<Reply>)[]) {
  const sent: { method: string; path: string; body: unknown }[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ method: init.method ?? 'GET', path: url.replace(/^.*\/backend\/api/, ''), body: init.body ? JSON.parse(init.body as string) : undefined })
      const next = await replies.shift()
      if (!next) throw new Error('unexpected extra request')
      return new Response(next.body === undefined ? '' : JSON.stringify(next.body), { status: next.status })
    }),
  )
  return sent
}

const commit = (sha: string, message = `change ${sha}`) => ({ sha, commit: { message } })
const commits = (...shas: string[]) => ({ status: 200, body: { commits: shas.map((s) => commit(s)) } })

beforeEach(() => {
  setActivePinia(createPinia())
  useBootstrapStore().data = {
    projects: [
      { id: '1', name: 'Storefront', github_owner: 'acme', github_repo: 'storefront', default_branch: 'main' },
      { id: '2', name: 'Marketing', github_owner: 'acme', github_repo: 'site', default_branch: '' },
      { id: '3', name: 'Billing', github_owner: 'acme', github_repo: 'billing', default_branch: 'trunk' },
      { id: '4', name: 'Docs', github_owner: 'acme', github_repo: 'docs' },
    ],
    domains: [
      { id: '101', project_id: '1', domain: 'shop', status: 'active', is_primary: true },
      { id: '103', project_id: '2', domain: 'www', status: 'active', is_primary: false },
      { id: '106', project_id: '2', domain: 'preview', status: 'pending', is_primary: false },
      { id: '104', project_id: '3', domain: 'legacy', status: 'failed', is_primary: false },
      { id: '105', project_id: '3', domain: 'api', status: 'active', is_primary: true },
    ],
  }
})
afterEach(() => vi.unstubAllGlobals())

describe('choosing a project', () => {
  it.each([
    ['1', 'main', '/github/commits?project_id=1&branch=main'],
    ['2', 'main', '/github/commits?project_id=2'],
    ['4', 'main', '/github/commits?project_id=4'],
    ['3', 'trunk', '/github/commits?project_id=3&branch=trunk'],
  ])('project %s shows branch %s and asks %s', async (id, branch, path) => {
    const sent = backend(commits('aaaaaaa1'))
    const q = useQuickDeploy()
    const pending = q.chooseProject(id)
    expect(q.loadingCommits.value).toBe(true)
    await pending
    expect(sent.map((s) => s.path)).toEqual([path])
    expect(q.branch.value).toBe(branch)
    expect(q.commits.value).toHaveLength(1)
    expect(q.loadingCommits.value).toBe(false)
  })

  it('a change clears the chosen commit and the list, so Deploy waits for a new choice', async () => {
    const second = deferred<Reply>()
    backend(commits('aaaaaaa1'), second.promise)
    const q = useQuickDeploy()
    await q.chooseProject('1')
    q.commitSha.value = 'aaaaaaa1'
    expect(q.canDeploy.value).toBe(true)
    const pending = q.chooseProject('3')
    expect([q.commitSha.value, q.commits.value, q.canDeploy.value]).toEqual(['', [], false])
    second.resolve(commits('bbbbbbb2'))
    await pending
  })

  it('only the project chosen last has its commits shown, whatever order the replies come in', async () => {
    const slow = deferred<Reply>()
    backend(slow.promise, commits('bbbbbbb2'))
    const q = useQuickDeploy()
    const first = q.chooseProject('1')
    await q.chooseProject('3')
    slow.resolve(commits('aaaaaaa1'))
    await first
    expect(q.commits.value.map((c) => c.sha)).toEqual(['bbbbbbb2'])
    expect(q.loadingCommits.value).toBe(false)
  })

  it.each([
    [{ status: 400, body: { error: 'project_id required' } }, 'project_id required'],
    [{ status: 404, body: 'x' }, 'Request failed (HTTP 404)'],
  ])('a failed commit load shows its message and an empty list', async (reply, message) => {
    backend(reply)
    const q = useQuickDeploy()
    await q.chooseProject('1')
    expect(q.error.value).toBe(message)
    expect(q.commits.value).toEqual([])
  })
})

describe('deploying', () => {
  it.each([
    ['the primary domain', '1', { project_id: '1', domain_id: '101', branch: 'main', commit_sha: 'abcdef1234' }],
    ['the first domain when none is primary, on branch main', '2', { project_id: '2', domain_id: '103', branch: 'main', commit_sha: 'abcdef1234' }],
    ['the primary domain when it is second', '3', { project_id: '3', domain_id: '105', branch: 'trunk', commit_sha: 'abcdef1234' }],
  ])('targets %s and resolves with the new id', async (_, id, body) => {
    const sent = backend(commits('abcdef1234'), { status: 201, body: { deployment_id: '900' } })
    const q = useQuickDeploy()
    await q.chooseProject(id)
    q.commitSha.value = 'abcdef1234'
    const pending = q.deploy()
    expect(q.starting.value).toBe(true)
    await expect(pending).resolves.toEqual({ done: true, deploymentId: '900' })
    expect(sent[1]).toEqual({ method: 'POST', path: '/deployments/deploy-commit', body })
    expect(q.starting.value).toBe(false)
  })

  it('a project without domains shows the no-domain text and sends nothing', async () => {
    const sent = backend(commits('abcdef1234'))
    const q = useQuickDeploy()
    await q.chooseProject('4')
    q.commitSha.value = 'abcdef1234'
    await expect(q.deploy()).resolves.toEqual({ done: false })
    expect(q.error.value).toBe(NO_DOMAIN)
    expect(sent).toHaveLength(1)
  })

  it('a second press while starting sends nothing more', async () => {
    const reply = deferred<Reply>()
    const sent = backend(commits('abcdef1234'), reply.promise)
    const q = useQuickDeploy()
    await q.chooseProject('1')
    q.commitSha.value = 'abcdef1234'
    const first = q.deploy()
    await expect(q.deploy()).resolves.toEqual({ done: false })
    reply.resolve({ status: 201, body: {} })
    await expect(first).resolves.toEqual({ done: true, deploymentId: undefined })
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1)
  })

  it.each([
    [{ status: 503, body: { error: 'Backend busy' } }, 'Backend busy'],
    [{ status: 500, body: {} }, 'Request failed (HTTP 500)'],
  ])('a failure is sent once, keeps the choice and shows %j', async (reply, message) => {
    const sent = backend(commits('abcdef1234'), reply)
    const q = useQuickDeploy()
    await q.chooseProject('1')
    q.commitSha.value = 'abcdef1234'
    await expect(q.deploy()).resolves.toEqual({ done: false })
    expect(q.error.value).toBe(message)
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1)
    expect(q.canDeploy.value).toBe(true)
  })

  // The dialog resets when it closes; a deploy still out then belongs to the closed opening.
  it.each([
    ['success', { status: 201, body: { deployment_id: '900' } }],
    ['failure', { status: 409, body: { error: 'A deploy is already running' } }],
  ])('a %s that answers after the dialog closed and opened again leaves the new opening alone', async (_, answer) => {
    const reply = deferred<Reply>()
    const sent = backend(commits('abcdef1234'), reply.promise, commits('bbbbbbb2'))
    const q = useQuickDeploy()
    await q.chooseProject('1')
    q.commitSha.value = 'abcdef1234'
    const old = q.deploy()
    q.reset()
    expect([q.starting.value, q.error.value]).toEqual([false, null])
    await q.chooseProject('3')
    reply.resolve(answer)
    // Not done for the opening on screen: the dialog is neither closed nor sent to the deployment.
    await expect(old).resolves.toEqual({ done: false })
    expect([q.starting.value, q.error.value, q.projectId.value]).toEqual([false, null, '3'])
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1)
  })

  it('reset forgets project, commit, list and error, and a late commit reply stays dropped', async () => {
    const late = deferred<Reply>()
    backend(late.promise)
    const q = useQuickDeploy()
    const pending = q.chooseProject('1')
    q.error.value = 'old'
    q.reset()
    late.resolve(commits('aaaaaaa1'))
    await pending
    expect([q.projectId.value, q.commitSha.value, q.commits.value, q.error.value, q.loadingCommits.value]).toEqual(['', '', [], null, false])
  })
})
