import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

// The real API client over a stubbed page fetch: the store's paths, bodies and the client's retry rule together.
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/deployments' } }, push: vi.fn(async () => undefined) },
}))

import { useDeploymentsStore } from './deployments'
import { ApiError } from '@/app/api'

type Reply = { status: number; body?: unknown }
type Sent = { method: string; path: string; body: string | undefined }

/** Answers queued replies in order (a pending promise for `hold`) and records method, path and body. */
function backend(...replies: (Reply | Promise<Reply>)[]) {
  const sent: Sent[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ method: init.method ?? 'GET', path: url.replace(/^.*\/backend\/api/, ''), body: init.body as string | undefined })
      const next = await replies.shift()
      if (!next) throw new Error('unexpected extra request')
      const text = next.body === undefined ? '' : JSON.stringify(next.body)
      return new Response(next.status === 204 ? null : text, { status: next.status })
    }),
  )
  return sent
}

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const d = (id: string, status = 'success') => ({ id, status, project_name: `p-${id}` })

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('list loads', () => {
  it('fetchRecent GETs the limit, fills recent and resolves with it; loading is up meanwhile', async () => {
    const sent = backend({ status: 200, body: { deployments: [d('1'), d('2')] } })
    const store = useDeploymentsStore()

    const pending = store.fetchRecent(50)
    expect(store.loading).toBe(true)
    await expect(pending).resolves.toEqual([d('1'), d('2')])

    expect(sent).toEqual([{ method: 'GET', path: '/deployments?limit=50', body: undefined }])
    expect(store.recent.map((x) => x.id)).toEqual(['1', '2'])
    expect(store.loading).toBe(false)
  })

  it('asks for 10 by default, and 20 per project', async () => {
    const sent = backend({ status: 200, body: { deployments: [] } }, { status: 200, body: { deployments: [] } })
    const store = useDeploymentsStore()
    await store.fetchRecent()
    await store.fetchForProject('p9')
    expect(sent.map((s) => s.path)).toEqual(['/deployments?limit=10', '/deployments?project_id=p9&limit=20'])
  })

  it.each([[{}], [{ deployments: null }], [{ deployments: 'none' }], [null]])(
    'a reply %o yields an empty list, not a failure',
    async (body) => {
      backend({ status: 200, body: { deployments: [d('old')] } }, { status: 200, body })
      const store = useDeploymentsStore()
      await store.fetchRecent()
      await expect(store.fetchRecent()).resolves.toEqual([])
      expect(store.recent).toEqual([])
      expect(store.error).toBeNull()
    },
  )

  it('fetchForProject for A after B keeps B', async () => {
    backend({ status: 200, body: { deployments: [d('b1')] } }, { status: 200, body: { deployments: [d('a1')] } })
    const store = useDeploymentsStore()
    await store.fetchForProject('B')
    await store.fetchForProject('A', 5)
    expect(Object.keys(store.byProject).sort()).toEqual(['A', 'B'])
    expect(store.byProject.B.map((x) => x.id)).toEqual(['b1'])
    expect(store.byProject.A.map((x) => x.id)).toEqual(['a1'])
  })

  it('a failed load keeps the message and the previous list and passes the error on', async () => {
    backend({ status: 200, body: { deployments: [d('1')] } }, { status: 403, body: { error: 'Not your team' } })
    const store = useDeploymentsStore()
    await store.fetchRecent()

    const failure = await store.fetchRecent().catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(ApiError)
    expect((failure as ApiError).status).toBe(403)
    expect(store.error).toBe('Not your team')
    expect(store.recent.map((x) => x.id)).toEqual(['1'])
    expect(store.loading).toBe(false)
  })

  it('a failure without words reads "Failed to load deployments"; the next fetchRecent clears it', async () => {
    const store = useDeploymentsStore()
    const bare = new Error('')
    const { api } = await import('@/app/api')
    const spy = vi.spyOn(api, 'get').mockRejectedValueOnce(bare)
    await expect(store.fetchRecent()).rejects.toBe(bare)
    expect(store.error).toBe('Failed to load deployments')
    spy.mockRestore()

    const held = deferred<Reply>()
    backend(held.promise)
    const pending = store.fetchRecent()
    expect(store.error).toBeNull()
    held.resolve({ status: 200, body: { deployments: [] } })
    await pending
  })

  it('overlapping loads: the later reply wins, the first to finish clears loading', async () => {
    const first = deferred<Reply>()
    const second = deferred<Reply>()
    backend(first.promise, second.promise)
    const store = useDeploymentsStore()

    const a = store.fetchRecent(100)
    const b = store.fetchRecent(50)
    second.resolve({ status: 200, body: { deployments: [d('from-50')] } })
    await b
    expect(store.loading).toBe(false)
    first.resolve({ status: 200, body: { deployments: [d('from-100')] } })
    await a
    expect(store.recent.map((x) => x.id)).toEqual(['from-100'])
  })
})

describe('actions', () => {
  it('deployCommit POSTs exactly the four fields and resolves to the reply', async () => {
    const sent = backend({ status: 201, body: { deployment_id: 'd42' } })
    const store = useDeploymentsStore()
    const request = { project_id: 'p1', domain_id: 'dm1', branch: 'main', commit_sha: 'abc123', extra: 'x' }
    await expect(store.deployCommit(request)).resolves.toEqual({ deployment_id: 'd42' })
    expect(sent[0].method).toBe('POST')
    expect(sent[0].path).toBe('/deployments/deploy-commit')
    expect(JSON.parse(sent[0].body!)).toEqual({ project_id: 'p1', domain_id: 'dm1', branch: 'main', commit_sha: 'abc123' })
    expect(store.recent).toEqual([])
  })

  it.each([
    [undefined, undefined],
    ['', undefined],
    ['bad release', '{"note":"bad release"}'],
  ])('rollback with note %o sends body %s', async (note, body) => {
    const sent = backend({ status: 200, body: { deployment_id: 'd9' } })
    await expect(useDeploymentsStore().rollback('d7', note)).resolves.toEqual({ deployment_id: 'd9' })
    expect(sent).toEqual([{ method: 'POST', path: '/deployments/d7/rollback', body }])
  })

  it('cancel POSTs with no body', async () => {
    const sent = backend({ status: 204 })
    await useDeploymentsStore().cancel('d7')
    expect(sent).toEqual([{ method: 'POST', path: '/deployments/d7/cancel', body: undefined }])
  })

  describe('an id from the server never leads an action or a list to another endpoint', () => {
    // Where each request really went: the URL as fetch resolves it, dot segments and all.
    function targets() {
      const seen: string[] = []
      vi.stubGlobal(
        'fetch',
        vi.fn(async (url: string, init: RequestInit) => {
          const resolved = new URL(url)
          seen.push(`${init.method} ${resolved.pathname.replace(/^\/backend\/api/, '')}${resolved.search}`)
          return new Response(JSON.stringify({ deployments: [] }), { status: 200 })
        }),
      )
      return seen
    }

    it.each([
      { id: '7/../../projects/9', encoded: '7%2F..%2F..%2Fprojects%2F9' },
      { id: '7?x=', encoded: '7%3Fx%3D' },
      { id: '7#x', encoded: '7%23x' },
      { id: '../../auth/github-status', encoded: '..%2F..%2Fauth%2Fgithub-status' },
    ])('$id', async ({ id, encoded }) => {
      const seen = targets()
      const store = useDeploymentsStore()
      await store.cancel(id)
      await store.rollback(id)
      await store.rollback(id, 'note')
      await store.fetchForProject(id)
      await store.refreshForProject(id)
      expect(seen).toEqual([
        `POST /deployments/${encoded}/cancel`,
        `POST /deployments/${encoded}/rollback`,
        `POST /deployments/${encoded}/rollback`,
        `GET /deployments?project_id=${encoded}&limit=20`,
        `GET /deployments?project_id=${encoded}&limit=20`,
      ])
    })

    it.each(['..', '.', ''])('"%s" is refused in words and nothing is sent', async (id) => {
      const seen = targets()
      const store = useDeploymentsStore()
      const words = `Torvex did not send this request: "${id}" is not a valid id.`
      await expect(store.cancel(id)).rejects.toThrow(words)
      await expect(store.rollback(id)).rejects.toThrow(words)
      await expect(store.fetchForProject(id)).rejects.toThrow(words)
      expect(store.error).toBe(words)
      expect(seen).toEqual([])
    })
  })

  it('a deploy-commit answered 503 fails at once; a list GET answered 503 is retried first', async () => {
    vi.useFakeTimers()
    const sent = backend(
      { status: 503, body: { error: 'Busy' } },
      { status: 503 },
      { status: 200, body: { deployments: [d('1')] } },
    )
    const store = useDeploymentsStore()

    const deploy = await store
      .deployCommit({ project_id: 'p', domain_id: 'm', branch: 'main', commit_sha: 'c' })
      .catch((e: unknown) => e)
    expect((deploy as ApiError).status).toBe(503)
    expect((deploy as ApiError).message).toBe('Busy')
    expect(sent).toHaveLength(1)

    const list = store.fetchRecent()
    await vi.runAllTimersAsync()
    await expect(list).resolves.toHaveLength(1)
    expect(sent.map((s) => s.path)).toEqual(['/deployments/deploy-commit', '/deployments?limit=10', '/deployments?limit=10'])
  })
})
