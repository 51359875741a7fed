import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const api = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/app/api', async () => ({ api, apiPath: (await import('@/app/api/apiPath')).apiPath }))

const host = vi.hoisted(() => ({
  inHost: true,
  invoke: vi.fn(async (..._args: unknown[]) => null),
  isNotificationPermissionGranted: vi.fn(async () => true),
  requestNotificationPermission: vi.fn(async () => 'granted'),
  sendNotification: vi.fn(async (..._args: unknown[]) => undefined),
}))
vi.mock('@/app/host', () => ({ ...host, isInHost: () => host.inHost }))

import { SEEN_LIMIT, useDeployWatcherStore, WATCH_INTERVAL_MS } from './deployWatcher'

type Row = { id: string; status: string; project_name?: string; github_owner?: string; github_repo?: string }
const dep = (id: string, status: string, extra: Partial<Row> = {}): Row => ({ id, status, project_name: `app-${id}`, ...extra })

/** Each tick's list reply, in order; a function gives a reply per call. */
function ticksReply(...lists: (Row[] | Error | object)[]) {
  for (const list of lists) {
    if (list instanceof Error) api.get.mockRejectedValueOnce(list)
    else api.get.mockResolvedValueOnce(Array.isArray(list) ? { deployments: list } : list)
  }
}

type Sent = { title: string; body: string; deploymentId?: string }
const notices = () =>
  host.sendNotification.mock.calls.map((c) => {
    const { title, body } = c[0] as Sent
    return { title, body }
  })
// The deployment each notification is about, which its action opens.
const noticeIds = () => host.sendNotification.mock.calls.map((c) => (c[0] as Sent).deploymentId)
const trayCounts = () =>
  host.invoke.mock.calls.filter((c) => c[0] === 'update_tray_status').map((c) => (c[1] as { buildingCount: number }).buildingCount)

async function nextTick() {
  await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS)
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  api.get.mockReset()
  host.inHost = true
  host.invoke.mockClear()
  host.isNotificationPermissionGranted.mockReset().mockResolvedValue(true)
  host.requestNotificationPermission.mockReset().mockResolvedValue('granted')
  host.sendNotification.mockReset().mockResolvedValue(undefined)
})
afterEach(() => {
  useDeployWatcherStore().stop()
  vi.useRealTimers()
})

describe('notifications', () => {
  it.each([
    ['building', 'success', { title: 'Deployment live', body: 'app-D deployed successfully.' }],
    ['queued', 'success', { title: 'Deployment live', body: 'app-D deployed successfully.' }],
    ['queued', 'failed', { title: 'Deployment failed', body: 'app-D failed to deploy.' }],
    ['building', 'failed', { title: 'Deployment failed', body: 'app-D failed to deploy.' }],
    ['building', 'cancelled', null],
    ['building', 'rolledback', null],
    ['queued', 'building', null],
    ['success', 'failed', null],
    ['deploying', 'success', null],
  ])('%s then %s → %o', async (before, after, notice) => {
    ticksReply([dep('D', before)], [dep('D', after)], [dep('D', after)])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    await nextTick()
    expect(api.get).toHaveBeenCalledTimes(3)
    expect(notices()).toEqual(notice ? [notice] : [])
    expect(noticeIds()).toEqual(notice ? ['D'] : [])
  })

  it('the first tick after start is silent, also after a restart', async () => {
    ticksReply([dep('D', 'building')], [dep('D', 'success')])
    const watcher = useDeployWatcherStore()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    watcher.stop()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(api.get).toHaveBeenCalledTimes(2)
    expect(notices()).toEqual([])
  })

  it.each([
    [{ project_name: '', github_owner: 'acme', github_repo: 'web' }, 'acme/web deployed successfully.'],
    [{ project_name: undefined }, 'Deployment deployed successfully.'],
  ])('names %o in the body as "%s"', async (fields, body) => {
    ticksReply([dep('D', 'building', fields)], [dep('D', 'success', fields)])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices()).toEqual([{ title: 'Deployment live', body }])
  })

  it('a refused permission drops the notice silently and the next finish asks again', async () => {
    host.isNotificationPermissionGranted.mockResolvedValue(false)
    host.requestNotificationPermission.mockResolvedValueOnce('denied').mockResolvedValueOnce('granted')
    ticksReply(
      [dep('A', 'building'), dep('B', 'building')],
      [dep('A', 'success'), dep('B', 'building')],
      [dep('A', 'success'), dep('B', 'failed')],
      [dep('C', 'queued')],
      [dep('C', 'success')],
    )
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices()).toEqual([])
    await nextTick()
    expect(notices()).toEqual([{ title: 'Deployment failed', body: 'app-B failed to deploy.' }])
    expect(host.requestNotificationPermission).toHaveBeenCalledTimes(2)
    // Once granted, the store stops asking.
    await nextTick()
    await nextTick()
    expect(notices()).toHaveLength(2)
    expect(host.requestNotificationPermission).toHaveBeenCalledTimes(2)
    expect(host.isNotificationPermissionGranted).toHaveBeenCalledTimes(2)
  })

  it('overlapping ticks notify a finish once, even while the first one waits on the permission prompt', async () => {
    host.isNotificationPermissionGranted.mockResolvedValue(false)
    let answer!: (word: string) => void
    host.requestNotificationPermission.mockImplementationOnce(() => new Promise((r) => (answer = r)))
    ticksReply([dep('D', 'building')], [dep('D', 'success')], [dep('D', 'success')], [dep('D', 'success')])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick() // tick 2 waits on the prompt
    await nextTick() // tick 3 overlaps it
    answer('granted')
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(api.get).toHaveBeenCalledTimes(4)
    expect(notices()).toEqual([{ title: 'Deployment live', body: 'app-D deployed successfully.' }])
  })

  it('a slow tick answered after a newer one is dropped: no stale "building", no second "Deployment live"', async () => {
    let slowReply!: (v: unknown) => void
    ticksReply([dep('D', 'building')])
    api.get.mockImplementationOnce(() => new Promise((r) => (slowReply = r)))
    ticksReply([dep('D', 'success')], [dep('D', 'success')])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick() // tick 2 is out and stays out
    await nextTick() // tick 3 sees the finish
    expect(notices()).toEqual([{ title: 'Deployment live', body: 'app-D deployed successfully.' }])
    slowReply({ deployments: [dep('D', 'building')] })
    await vi.advanceTimersByTimeAsync(0)
    await nextTick() // tick 4 sees "success" again
    expect(api.get).toHaveBeenCalledTimes(4)
    expect(notices()).toHaveLength(1)
    expect(trayCounts()).toEqual([1, 0, 0])
  })

  it('a slow reply answered after a newer one still counts a deployment only it saw running', async () => {
    let slowReply!: (v: unknown) => void
    ticksReply([dep('A', 'success')])
    api.get.mockImplementationOnce(() => new Promise((r) => (slowReply = r)))
    ticksReply([dep('A', 'success')], [dep('D', 'success'), dep('A', 'success')])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick() // tick 2 is out (a slow attempt, then a retry)
    await nextTick() // tick 3 is answered first, before D was made
    slowReply({ deployments: [dep('D', 'building'), dep('A', 'success')] })
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices()).toEqual([{ title: 'Deployment live', body: 'app-D deployed successfully.' }])
    expect(trayCounts()).toEqual([0, 0, 0])
  })

  it('a failed send is told again on the next tick and holds nothing else back', async () => {
    host.sendNotification.mockRejectedValueOnce(new Error('ServiceUnknown'))
    // C is first seen running in the tick whose send fails, and finishes before the next one.
    ticksReply(
      [dep('A', 'building'), dep('B', 'queued')],
      [dep('A', 'success'), dep('B', 'failed'), dep('C', 'building')],
      [dep('A', 'success'), dep('B', 'failed'), dep('C', 'success')],
      [dep('A', 'success'), dep('B', 'failed'), dep('C', 'success')],
    )
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices().map((n) => n.body)).toEqual(['app-A deployed successfully.', 'app-B failed to deploy.'])
    await nextTick()
    await nextTick()
    expect(notices().map((n) => n.body)).toEqual([
      'app-A deployed successfully.',
      'app-B failed to deploy.',
      'app-A deployed successfully.',
      'app-C deployed successfully.',
    ])
  })

  it('a newer tick that arrives while a send is out is not undone by the older tick', async () => {
    let shown!: () => void
    host.sendNotification.mockImplementationOnce(() => new Promise<undefined>((r) => (shown = () => r(undefined))))
    ticksReply(
      [dep('A', 'building'), dep('B', 'building')],
      [dep('A', 'success'), dep('B', 'building')], // A's send hangs before B is read
      [dep('A', 'success'), dep('B', 'success')],
      [dep('A', 'success'), dep('B', 'success')],
    )
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    await nextTick()
    shown()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices().map((n) => n.body)).toEqual(['app-A deployed successfully.', 'app-B deployed successfully.'])
  })

  it('entries that are not records are skipped; the others are still told', async () => {
    ticksReply({ deployments: [dep('A', 'building'), null, 7] }, { deployments: [null, dep('A', 'success')] })
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices()).toEqual([{ title: 'Deployment live', body: 'app-A deployed successfully.' }])
  })

  it('a notification still waiting when the watcher stops is not sent', async () => {
    host.isNotificationPermissionGranted.mockResolvedValue(false)
    let answer!: (word: string) => void
    host.requestNotificationPermission.mockImplementationOnce(() => new Promise((r) => (answer = r)))
    ticksReply([dep('A', 'building'), dep('B', 'building')], [dep('A', 'success'), dep('B', 'success')])
    const watcher = useDeployWatcherStore()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick() // A waits on the prompt, B waits behind it
    watcher.stop()
    answer('granted')
    await vi.advanceTimersByTimeAsync(0)
    expect(notices()).toEqual([])
  })

  it('a tick still running when the watcher stops writes nothing into the next run', async () => {
    let reply!: (v: unknown) => void
    api.get.mockImplementationOnce(() => new Promise((r) => (reply = r)))
    ticksReply([dep('D', 'success')])
    const watcher = useDeployWatcherStore()
    watcher.start()
    watcher.stop()
    reply({ deployments: [dep('D', 'building')] })
    await vi.advanceTimersByTimeAsync(0)
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(notices()).toEqual([])
    expect(trayCounts()).toEqual([0])
  })

  it('outside the host the list is read but nothing is sent', async () => {
    host.inHost = false
    ticksReply([dep('D', 'building')], [dep('D', 'success')])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(api.get).toHaveBeenCalledTimes(2)
    expect(host.invoke).not.toHaveBeenCalled()
    expect(host.sendNotification).not.toHaveBeenCalled()
    expect(host.isNotificationPermissionGranted).not.toHaveBeenCalled()
  })
})

describe('memory over a long run', () => {
  // Each tick's list: `keep` first, then fresh deployments (finished) up to the 20 read.
  const listWith = (tick: number, keep: Row[]) => [
    ...keep,
    ...Array.from({ length: 20 - keep.length }, (_, i) => dep(`t${tick}-${i}`, 'success')),
  ]

  it('forgets deployments pushed out of the list long ago, however many come and go', async () => {
    const ticks = 3 * (SEEN_LIMIT / 20) + 5
    for (let t = 0; t < ticks; t++) ticksReply(listWith(t, []))
    const watcher = useDeployWatcherStore()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    for (let t = 1; t < ticks; t++) await nextTick()
    expect(api.get).toHaveBeenCalledTimes(ticks)
    expect(watcher.remembered()).toBe(SEEN_LIMIT)
  })

  // Whichever tick it finishes on, also one where others have filled the memory many times over.
  it.each(Array.from({ length: Math.ceil(SEEN_LIMIT / 19) + 2 }, (_, i) => i + 1))(
    'a deployment still in the list is remembered while others come and go; finished on tick %i, it is told',
    async (running) => {
      for (let t = 0; t < running; t++) ticksReply(listWith(t, [dep('D', 'building')]))
      ticksReply(listWith(running, [dep('D', 'success')]))
      useDeployWatcherStore().start()
      await vi.advanceTimersByTimeAsync(0)
      for (let t = 1; t <= running; t++) await nextTick()
      expect(api.get).toHaveBeenCalledTimes(running + 1)
      expect(notices()).toEqual([{ title: 'Deployment live', body: 'app-D deployed successfully.' }])
    },
  )
})

describe('tray count', () => {
  it('is sent on every tick, also unchanged, from the in-progress statuses of GET "/deployments?limit=20"', async () => {
    ticksReply(
      [dep('1', 'building'), dep('2', 'building'), dep('3', 'queued'), dep('4', 'success'), dep('5', 'deploying')],
      [dep('1', 'building'), dep('2', 'building'), dep('3', 'queued'), dep('4', 'success')],
      [],
      {},
      new Error('Network error'),
      { deployments: null },
    )
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    for (let i = 0; i < 5; i++) await nextTick()
    expect(api.get.mock.calls.every((c) => c[0] === '/deployments?limit=20')).toBe(true)
    expect(trayCounts()).toEqual([3, 3, 0, 0, 0])
  })

  it('a failing update_tray_status changes nothing else', async () => {
    host.invoke.mockRejectedValue('tray gone')
    ticksReply([dep('D', 'building')], [dep('D', 'success')])
    useDeployWatcherStore().start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(notices()).toHaveLength(1)
    host.invoke.mockReset().mockResolvedValue(null)
  })

  it('start twice runs one interval; stop sends nothing', async () => {
    api.get.mockResolvedValue({ deployments: [dep('1', 'queued')] })
    const watcher = useDeployWatcherStore()
    watcher.start()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(api.get).toHaveBeenCalledTimes(2)
    watcher.stop()
    await nextTick()
    expect(api.get).toHaveBeenCalledTimes(2)
    expect(trayCounts()).toEqual([1, 1])
  })
})

describe('changes for the lists on screen', () => {
  it.each([
    ['nothing changes', [[dep('A', 'success')], [dep('A', 'success')], [dep('A', 'success')]], [0, 0, 0]],
    ['a deployment appears', [[dep('A', 'success')], [dep('B', 'queued'), dep('A', 'success')]], [0, 1]],
    ['queued → building → success', [[dep('B', 'queued')], [dep('B', 'building')], [dep('B', 'success')], [dep('B', 'success')]], [0, 1, 2, 2]],
    ['one tick with two changes counts once', [[dep('A', 'building'), dep('B', 'building')], [dep('A', 'success'), dep('B', 'failed')]], [0, 1]],
    ['a failed tick changes nothing', [[dep('A', 'building')], new Error('502'), [dep('A', 'building')]], [0, 0, 0]],
  ])('%s', async (_, lists, counts) => {
    ticksReply(...(lists as (Row[] | Error)[]))
    const watcher = useDeployWatcherStore()
    watcher.start()
    const seen: number[] = []
    await vi.advanceTimersByTimeAsync(0)
    seen.push(watcher.changes)
    for (let i = 1; i < lists.length; i++) {
      await nextTick()
      seen.push(watcher.changes)
    }
    expect(seen).toEqual(counts)
  })

  it('the first tick after a restart is no change', async () => {
    ticksReply([dep('A', 'building')], [dep('A', 'success')])
    const watcher = useDeployWatcherStore()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    watcher.stop()
    watcher.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(watcher.changes).toBe(0)
  })
})
