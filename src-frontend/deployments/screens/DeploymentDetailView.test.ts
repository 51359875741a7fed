import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { RouterView, createMemoryHistory, createRouter, type Router } from 'vue-router'

// The real screen, the real API client and store, over a scripted backend behind the page's fetch;
// timers are fake so the 5 s and 2 s pollers can be walked through exactly.
vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/deployments/7' } }, push: vi.fn(async () => undefined) },
}))

import DeploymentDetailView from './DeploymentDetailView.vue'

type Reply = { status: number; body?: unknown }
interface Event {
  seq: number
  type: string
  step_key?: string
  message?: string
  level?: string
  created_at: string
}

const CATALOGUE = {
  steps: [
    { key: 'clone', label: 'Clone', stage: 'build' },
    { key: 'switch', label: 'Switch', stage: 'release' },
  ],
  stages: [
    { key: 'queued', label: 'Queued' },
    { key: 'build', label: 'Build' },
    { key: 'release', label: 'Release' },
  ],
}

/** A small backend: deployments by id, their events by seq, and overrides for single requests. */
function backend() {
  const records: Record<string, Record<string, unknown>> = {}
  const events: Record<string, Event[]> = {}
  const sent: string[] = []
  // Scripted replies for the next requests whose "METHOD path" starts with the key (or is the key
  // without its closing "$").
  const once: { key: string; reply: Reply | Promise<Reply> }[] = []
  let withoutLastSeq = false

  function answer(method: string, path: string): Reply {
    const [, id, rest] = /^\/deployments\/([^/?]+)(.*)$/.exec(path) ?? []
    if (method === 'GET' && path === '/deployment/steps') return { status: 200, body: CATALOGUE }
    if (!id || !records[id]) return { status: 404, body: { error: 'Deployment not found' } }
    if (method === 'GET' && rest === '') return { status: 200, body: { deployment: records[id] } }
    if (method === 'GET' && rest.startsWith('/events?since=')) {
      const since = Number(rest.slice('/events?since='.length))
      const newer = (events[id] ?? []).filter((e) => e.seq > since)
      const body: Record<string, unknown> = { events: newer }
      if (!withoutLastSeq) body.last_seq = newer.at(-1)?.seq ?? since
      return { status: 200, body }
    }
    return { status: 404, body: { error: 'no such route' } }
  }

  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const method = init.method ?? 'GET'
      const path = url.replace(/^.*\/backend\/api/, '')
      sent.push(`${method} ${path}`)
      const request = `${method} ${path}`
      const scripted = once.findIndex((o) => (o.key.endsWith('$') ? request === o.key.slice(0, -1) : request.startsWith(o.key)))
      const reply = scripted >= 0 ? await once.splice(scripted, 1)[0].reply : answer(method, path)
      return new Response(JSON.stringify(reply.body ?? null), { status: reply.status })
    }),
  )

  let seq = 0
  return {
    sent,
    put(id: string, record: Record<string, unknown>) {
      records[id] = { id, project_id: '1', domain_id: '101', project_name: 'Storefront', branch: 'main', commit_sha: 'abcdef1234567890', deployment_number: 12, created_at: '2026-12-14T20:00:00Z', ...record }
    },
    set(id: string, fields: Record<string, unknown>) {
      Object.assign(records[id], fields)
    },
    emit(id: string, ...list: Omit<Event, 'seq' | 'created_at'>[]) {
      for (const e of list) (events[id] ??= []).push({ seq: ++seq, created_at: '2026-12-14T20:00:05Z', ...e })
    },
    script(key: string, reply: Reply | Promise<Reply>) {
      once.push({ key, reply })
    },
    dropLastSeq() {
      withoutLastSeq = true
    },
    /** Requests sent since the mark, as "METHOD path". */
    since(mark: number) {
      return sent.slice(mark)
    },
  }
}

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const log = (message: string, step_key?: string) => ({ type: 'log', message, step_key, level: 'info' })

let wrapper: VueWrapper | null = null
let router: Router
let server: ReturnType<typeof backend>

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  server = backend()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await flushPromises()
    await vi.advanceTimersByTimeAsync(0)
  }
}

async function open(id: string): Promise<VueWrapper> {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/app/deployments', name: 'deployments', component: defineComponent({ render: () => h('p', 'list') }) },
      { path: '/app/deployments/:id', name: 'deployment-detail', component: DeploymentDetailView, props: true },
    ],
  })
  await router.push(`/app/deployments/${id}`)
  await router.isReady()
  wrapper = mount(defineComponent({ render: () => h(RouterView) }), {
    global: { plugins: [router] },
    attachTo: document.body,
  })
  await settle()
  return wrapper
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await settle()
}

const messages = (w: VueWrapper) => w.findAll('.tx-log__message').map((m) => m.text())
const buttons = (w: VueWrapper) => w.findAll('button').map((b) => b.text())
const eventRequests = (list: string[]) => list.filter((r) => r.includes('/events?since='))
const recordRequests = (list: string[], id = '7') => list.filter((r) => r === `GET /deployments/${id}`)
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)

describe('following a running deployment', () => {
  it('building → success: the record timer stops on the refresh that sees it, then exactly one more events poll', async () => {
    server.put('7', { status: 'building' })
    server.emit('7', { type: 'step.started', step_key: 'clone', message: 'Cloning', level: 'cmd' })
    const w = await open('7')
    expect(server.sent).toEqual(['GET /deployments/7', 'GET /deployment/steps', 'GET /deployments/7/events?since=0'])
    expect(messages(w)).toEqual(['Cloning'])
    expect(buttons(w)).toContain('Cancel')
    expect(w.find('.tx-log__cursor').exists()).toBe(true)
    expect(w.find('[data-state="active"]').text()).toContain('Build')

    server.emit('7', log('npm ci', 'clone'), { type: 'step.completed', step_key: 'clone' })
    await advance(2000)
    expect(eventRequests(server.since(3))).toEqual(['GET /deployments/7/events?since=1'])
    expect(messages(w)).toEqual(['Cloning', 'npm ci'])

    // The backend finishes just before the record refresh at 5 s.
    server.emit('7', { type: 'step.started', step_key: 'switch' }, { type: 'step.completed', step_key: 'switch', message: 'Live', level: 'ok' })
    server.set('7', { status: 'success', build_completed_at: '2026-12-14T20:01:30Z' })
    const mark = server.sent.length
    await advance(2000) // 4 s: still building as far as the screen knows
    await advance(1000) // 5 s: the refresh sees "success"
    expect(recordRequests(server.since(mark))).toHaveLength(1)
    expect(buttons(w)).not.toContain('Cancel')
    expect(w.text()).toContain('You can roll back to this deployment.')
    expect(w.text()).toContain('Duration: 1m 30s')

    // The final poll still brings what was written after the finish; then nothing more is asked.
    server.emit('7', log('Released'))
    const afterFinish = server.sent.length
    await advance(30_000)
    expect(server.since(afterFinish)).toEqual(['GET /deployments/7/events?since=5'])
    expect(messages(w)).toEqual(['Cloning', 'npm ci', 'Live', 'Released'])
    expect(w.find('.tx-log__cursor').exists()).toBe(false)
    expect(w.find('[data-testid="stage-progress"]').text()).toBe('100% · stage live')
  })

  it('an events poll still out when the refresh sees the finish is not the last one', async () => {
    server.put('7', { status: 'building' })
    const w = await open('7')
    // The 4 s poll leaves before the finish and answers after the 5 s refresh has seen it.
    await advance(2000)
    const slow = deferred<Reply>()
    server.script('GET /deployments/7/events', slow.promise)
    await advance(2000)
    server.set('7', { status: 'success' })
    await advance(1000)
    server.emit('7', log('written at the finish'))
    slow.resolve({ status: 200, body: { events: [], last_seq: 0 } })
    await settle()
    const mark = server.sent.length
    await advance(20_000)
    expect(server.since(mark)).toEqual(['GET /deployments/7/events?since=0'])
    expect(messages(w)).toEqual(['written at the finish'])
  })

  it('a deployment loaded finished starts no timer and reads its log once', async () => {
    server.put('7', { status: 'success' })
    server.emit('7', log('done'))
    const w = await open('7')
    await advance(60_000)
    expect(server.sent).toEqual(['GET /deployments/7', 'GET /deployment/steps', 'GET /deployments/7/events?since=0'])
    expect(buttons(w)).not.toContain('Cancel')
    expect(buttons(w)).toContain('Rollback to this deployment')
    expect(w.find('.tx-log__cursor').exists()).toBe(false)
  })

  it('a slow events reply never brings the same events twice: ticks wait for it', async () => {
    server.put('7', { status: 'building' })
    server.emit('7', log('one'))
    const w = await open('7')
    const slow = deferred<Reply>()
    server.script('GET /deployments/7/events', slow.promise)
    server.emit('7', log('two'))
    const mark = server.sent.length
    await advance(2000) // asks, the reply hangs
    await advance(2000)
    await advance(2000)
    expect(eventRequests(server.since(mark))).toEqual(['GET /deployments/7/events?since=1'])
    slow.resolve({ status: 200, body: { events: [{ seq: 2, type: 'log', message: 'two', created_at: '2026-12-14T20:00:05Z' }], last_seq: 2 } })
    await settle()
    server.emit('7', log('three'))
    await advance(2000)
    expect(eventRequests(server.since(mark))).toEqual(['GET /deployments/7/events?since=1', 'GET /deployments/7/events?since=2'])
    expect(messages(w)).toEqual(['one', 'two', 'three'])
  })

  it('a reply without last_seq leaves the cursor: the next poll asks from the same place', async () => {
    server.put('7', { status: 'building' })
    server.dropLastSeq()
    await open('7')
    await advance(2000)
    await advance(2000)
    expect(eventRequests(server.sent)).toEqual([
      'GET /deployments/7/events?since=0',
      'GET /deployments/7/events?since=0',
      'GET /deployments/7/events?since=0',
    ])
  })

  it('a backend that stops answering keeps both timers going', async () => {
    server.put('7', { status: 'building' })
    await open('7')
    for (let i = 0; i < 4; i++) server.script('GET /deployments/7', { status: 404, body: { error: 'gone' } })
    for (let i = 0; i < 6; i++) server.script('GET /deployments/7/events', { status: 404, body: { error: 'gone' } })
    const mark = server.sent.length
    await advance(12_000)
    expect(recordRequests(server.since(mark))).toHaveLength(2)
    expect(eventRequests(server.since(mark))).toHaveLength(6)
  })
})

describe('what the log and stages show', () => {
  it('a build log stands in when no event has a message: blank lines dropped, INFO without time', async () => {
    server.put('7', { status: 'failed', build_log: 'Step one\n   \nStep two', error_message: '<b>exit 1</b>' })
    server.emit('7', { type: 'step.started', step_key: 'clone' })
    const w = await open('7')
    expect(messages(w)).toEqual(['Step one', 'Step two'])
    expect(w.findAll('.tx-log__time').map((t) => t.text())).toEqual(['', ''])
    expect(w.findAll('.tx-log__level').map((t) => t.text())).toEqual(['INFO', 'INFO'])
    expect(w.find('.deploy-info__section--error').text()).toBe('Error<b>exit 1</b>')
  })

  it('a catalogue without usable lists shows no stage bar; the log still streams', async () => {
    server.put('7', { status: 'building' })
    server.emit('7', log('<script>window.__pwned = 1</script>'))
    server.script('GET /deployment/steps', { status: 200, body: { steps: null, stages: 'none' } })
    const w = await open('7')
    expect(w.find('.tx-stagebar').exists()).toBe(false)
    expect(messages(w)).toEqual(['<script>window.__pwned = 1</script>'])
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined()
  })

  it('a queued deployment: the queued stage is active until the first step starts', async () => {
    server.put('7', { status: 'queued' })
    const w = await open('7')
    const states = () => w.findAll('.tx-stagebar__segment').map((s) => s.attributes('data-state'))
    expect(states()).toEqual(['active', 'pending', 'pending'])
    server.emit('7', { type: 'step.started', step_key: 'clone' })
    await advance(2000)
    expect(states()).toEqual(['done', 'active', 'pending'])
  })
})

describe('moving to another deployment', () => {
  it('starts over for the new id and drops late replies for the previous one', async () => {
    server.put('7', { status: 'building' })
    server.put('8', { status: 'building', deployment_number: 13 })
    server.emit('7', log('seven'))
    server.emit('8', log('eight'))
    const w = await open('7')
    const late = deferred<Reply>()
    server.script('GET /deployments/7/events', late.promise)
    await advance(2000)
    await router.push('/app/deployments/8')
    await settle()
    late.resolve({ status: 200, body: { events: [{ seq: 9, type: 'log', message: 'late seven' }], last_seq: 9 } })
    await settle()
    expect(messages(w)).toEqual(['eight'])
    expect(server.sent.filter((r) => r.startsWith('GET /deployments/8'))).toEqual([
      'GET /deployments/8',
      'GET /deployments/8/events?since=0',
    ])
    const mark = server.sent.length
    await advance(10_000)
    expect(server.since(mark).filter((r) => r.includes('/deployments/7'))).toEqual([])
    expect(recordRequests(server.since(mark), '8')).toHaveLength(2)
    expect(eventRequests(server.since(mark))).toHaveLength(5)
  })
})

describe('actions', () => {
  it('a failed cancel shows the backend message, closes the dialog and polling goes on', async () => {
    server.put('7', { status: 'building' })
    const w = await open('7')
    button('Cancel')!.click()
    await settle()
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('Stop deployment #12?')
    server.script('POST /deployments/7/cancel', { status: 409, body: { error: 'Deployment already finished' } })
    button('Cancel deployment')!.click()
    await settle()
    expect(document.querySelector('[role="dialog"]')).toBeNull()
    expect(w.find('.deploy-detail__status').text()).toBe('Deployment already finished')
    const mark = server.sent.length
    await advance(2000)
    expect(eventRequests(server.since(mark))).toHaveLength(1)
  })

  it('a cancel loads again, and a failed reload comes back with the next refresh', async () => {
    server.put('7', { status: 'building' })
    const w = await open('7')
    button('Cancel')!.click()
    await settle()
    server.script('POST /deployments/7/cancel', { status: 200, body: { success: true } })
    server.script('GET /deployments/7', { status: 404, body: { error: 'Deployment not found' } })
    button('Cancel deployment')!.click()
    await settle()
    expect(w.find('.deploy-detail__status').text()).toBe('Deployment cancelled.')
    expect(w.get('[role="alert"]').text()).toContain('Could not load this deployment')
    expect(w.get('[role="alert"]').text()).toContain('Deployment not found')
    server.set('7', { status: 'cancelled' })
    await advance(5000)
    expect(w.find('[role="alert"]').exists()).toBe(false)
    expect(w.text()).toContain('Deployment information')
  })

  it('a rollback that names a new deployment opens it with a fresh log', async () => {
    server.put('7', { status: 'success' })
    server.put('9', { status: 'building', deployment_number: 14 })
    server.emit('7', log('old build'))
    server.emit('9', log('rolling back'))
    const w = await open('7')
    button('Rollback to this deployment')!.click()
    await settle()
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('Roll back to deployment #12?')
    server.script('POST /deployments/7/rollback', { status: 201, body: { deployment_id: '9' } })
    button('Rollback')!.click()
    await settle()
    expect(router.currentRoute.value.params.id).toBe('9')
    expect(messages(w)).toEqual(['rolling back'])
    expect(document.querySelector('[role="dialog"]')).toBeNull()
    expect(w.find('.deploy-detail__status').exists()).toBe(false)
  })

  it.each([
    [{ status: 500, body: {} }, 'Request failed (HTTP 500)'],
    [{ status: 409, body: { error: 'Only a successful deployment can be a rollback target' } }, 'Only a successful deployment can be a rollback target'],
  ])('a failed rollback (%j) reads %j', async (reply, text) => {
    server.put('7', { status: 'success' })
    const w = await open('7')
    button('Rollback to this deployment')!.click()
    await settle()
    for (let i = 0; i < 3; i++) server.script('POST /deployments/7/rollback', reply)
    button('Rollback')!.click()
    await advance(5000)
    expect(w.find('.deploy-detail__status').text()).toBe(text)
    expect(document.querySelector('[role="dialog"]')).toBeNull()
  })

  it('deploy again sends the shown commit once and opens the new deployment', async () => {
    server.put('7', { status: 'failed' })
    server.put('10', { status: 'queued', deployment_number: 15 })
    await open('7')
    server.script('POST /deployments/deploy-commit', { status: 503, body: { error: 'Deploys are paused' } })
    button('Deploy again')!.click()
    await advance(5000)
    expect(server.sent.filter((r) => r.includes('deploy-commit'))).toHaveLength(1)
    expect(wrapper!.find('.deploy-detail__status').text()).toBe('Deploys are paused')
    const posted = vi.mocked(fetch).mock.calls.map(([, init]) => init?.body).filter(Boolean)
    expect(JSON.parse(posted[0] as string)).toEqual({ project_id: '1', domain_id: '101', branch: 'main', commit_sha: 'abcdef1234567890' })
    server.script('POST /deployments/deploy-commit', { status: 201, body: { deployment_id: '10' } })
    button('Deploy again')!.click()
    await settle()
    expect(router.currentRoute.value.params.id).toBe('10')
    expect(wrapper!.find('.deploy-header__hash').text()).toBe('abcdef1')
  })

  it('"Deploy again" pressed twice while its request is out sends once', async () => {
    server.put('7', { status: 'failed' })
    await open('7')
    const reply = deferred<Reply>()
    server.script('POST /deployments/deploy-commit', reply.promise)
    const again = button('Deploy again')!
    again.click()
    again.click()
    await settle()
    button('Deploy again')?.click()
    await settle()
    reply.resolve({ status: 201, body: {} })
    await settle()
    expect(server.sent.filter((r) => r.includes('deploy-commit'))).toHaveLength(1)
    expect(wrapper!.find('.deploy-detail__status').text()).toBe('Deploy started.')
  })

  it('the status line after Cancel is brought into view', async () => {
    server.put('7', { status: 'building' })
    const w = await open('7')
    const scrolled: Element[] = []
    const spy = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this)
    })
    button('Cancel')!.click()
    await settle()
    server.script('POST /deployments/7/cancel', { status: 200, body: { success: true } })
    server.set('7', { status: 'cancelled' })
    button('Cancel deployment')!.click()
    await settle()
    expect(w.find('.deploy-detail__status').text()).toBe('Deployment cancelled.')
    expect(scrolled).toContain(w.find('.deploy-detail__status').element)
    spy.mockRestore()
  })
})

describe('a record reply that comes late', () => {
  it('never brings back an older status: a slow refresh answered after a newer one is dropped', async () => {
    server.put('7', { status: 'building' })
    const w = await open('7')
    const slow = deferred<Reply>()
    server.script('GET /deployments/7$', slow.promise)
    await advance(5000) // refresh 1 is out and stays out
    server.set('7', { status: 'success' })
    await advance(5000) // refresh 2 sees the finish
    expect(w.find('.deploy-header__status').text()).toBe('success')
    slow.resolve({ status: 200, body: { deployment: { id: '7', project_id: '1', deployment_number: 12, status: 'building' } } })
    await settle()
    expect(w.find('.deploy-header__status').text()).toBe('success')
    expect(w.find('.tx-log__cursor').exists()).toBe(false)
  })
})

describe('a cancelled deployment\'s stage bar', () => {
  it('says it was cancelled, not the first stage', async () => {
    server.put('7', { status: 'cancelled' })
    server.emit('7', { type: 'step.started', step_key: 'clone' }, { type: 'step.completed', step_key: 'clone' })
    const w = await open('7')
    expect(w.find('[data-testid="stage-progress"]').text()).toBe('67% · cancelled')
  })

  it('keeps no stage running once a cancel has stopped the deployment mid-stage', async () => {
    server.put('7', { status: 'building' })
    server.emit('7', { type: 'step.started', step_key: 'clone', message: 'Cloning', level: 'cmd' })
    const w = await open('7')
    const states = () => w.findAll('.tx-stagebar__segment').map((s) => s.attributes('data-state'))
    expect(states()).toEqual(['done', 'active', 'pending'])
    expect(w.findAll('.tx-stagebar__bar--active')).toHaveLength(1)

    button('Cancel')!.click()
    await settle()
    server.set('7', { status: 'cancelled' })
    server.script('POST /deployments/7/cancel', { status: 200, body: { success: true } })
    button('Cancel deployment')!.click()
    await settle()
    // The cancel brings no step event: the stage it stopped in is settled by the record alone.
    expect(w.find('.deploy-detail__status').text()).toBe('Deployment cancelled.')
    expect(states()).toEqual(['done', 'pending', 'pending'])
    expect(w.findAll('.tx-stagebar__bar--active')).toHaveLength(0)
    expect(w.find('[data-testid="stage-progress"]').text()).toBe('33% · cancelled')
  })
})
