import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '@/app/api'
import {
  invoke,
  isInHost,
  isNotificationPermissionGranted,
  requestNotificationPermission,
  sendNotification,
} from '@/app/host'
import type { Deployment, DeploymentListReply } from '../model/deployment'
import { isInProgress } from '../model/presentation'
import { finishNotice, type WatcherNotice } from '../model/watcherNotice'

export const WATCH_INTERVAL_MS = 15_000
const WATCH_PATH = '/deployments?limit=20'
// How many deployments the watcher remembers: the 20 it reads, and those that left them lately.
// One that 20 newer ones have pushed out of the list is never read again, so what was known of
// it is dropped once this many others were seen since; otherwise the memory would keep every
// deployment of a run that lasts for weeks.
export const SEEN_LIMIT = 100

/** Where a status stands in a deployment's life: queued, then building, then any end. */
function stage(status: string): number {
  if (status === 'queued') return 0
  if (status === 'building') return 1
  return 2
}

/** A finish being told: the run and the statuses it moved between, to undo it if the send fails. */
interface Finish {
  ofRun: number
  previous: string
  status: string
}

/**
 * Watches the 20 newest deployments while the workspace is shown: gives the tray the number in
 * progress and raises a notification when one it saw running has gone live or failed.
 */
export const useDeployWatcherStore = defineStore('deployWatcher', () => {
  let interval: ReturnType<typeof setInterval> | null = null
  // Last status seen per deployment id, for this run only; the one seen longest ago comes first.
  const seen = new Map<string, string>()

  function remember(id: string, status: string): void {
    seen.delete(id)
    seen.set(id, status)
    if (seen.size > SEEN_LIMIT) seen.delete(seen.keys().next().value as string)
  }
  // Notifications go out one after another, in the order their ticks found them.
  let sending: Promise<void> = Promise.resolve()
  // Bumped by every start and stop: a tick from an earlier run writes nothing.
  let run = 0
  // Ticks overlap when a reply is slow. A reply that arrives after a newer tick's reply may be older
  // news (a "building" after "success"): it never takes a deployment back to an earlier stage.
  let ticksStarted = 0
  let newestApplied = 0
  let permitted = false
  // Bumped once by a tick that sees a deployment appear or change status since the run's last
  // tick; the screens that list deployments refresh on it. The watcher itself writes no list.
  const changes = ref(0)
  let tickedInRun = -1

  function sendTrayCount(buildingCount: number): void {
    try {
      invoke('update_tray_status', { buildingCount }).catch(() => {})
    } catch {
      // The tray is cosmetic; a bridge that throws at once is ignored like one that rejects.
    }
  }

  async function notificationsAllowed(): Promise<boolean> {
    if (permitted) return true
    let granted = await isNotificationPermissionGranted()
    if (!granted) granted = (await requestNotificationPermission()) === 'granted'
    // A refusal is not remembered: the next finish asks again.
    if (granted) permitted = true
    return granted
  }

  async function deliver(notice: WatcherNotice, id: string, finished: Finish): Promise<void> {
    if (finished.ofRun !== run || !isInHost()) return
    try {
      // The permission may take a prompt; the watcher may have stopped meanwhile.
      if (!(await notificationsAllowed()) || finished.ofRun !== run) return
      await sendNotification({ ...notice, deploymentId: id })
    } catch {
      // Not shown: the deployment counts as still running, so the next tick tells it again,
      // unless newer news about it came meanwhile.
      if (finished.ofRun === run && seen.get(id) === finished.status) remember(id, finished.previous)
    }
  }

  /**
   * Takes in one reply at once: no other tick's reply can come between two of its entries. A reply
   * `late` (older than one already taken in) only moves deployments forward.
   */
  function apply(list: Deployment[], ofRun: number, late: boolean): void {
    for (const deployment of list) {
      if (typeof deployment !== 'object' || deployment === null) continue
      const id = String(deployment.id)
      const previous = seen.get(id)
      const status = String(deployment.status)
      if (late && previous !== undefined && stage(status) <= stage(previous)) continue
      remember(id, status)
      const notice = finishNotice(previous, deployment)
      if (!notice) continue
      const finished: Finish = { ofRun, previous: previous ?? '', status }
      sending = sending.then(() => deliver(notice, id, finished))
    }
  }

  async function tick(): Promise<void> {
    const ofRun = run
    const ticket = ++ticksStarted
    let reply: DeploymentListReply | null
    try {
      reply = await api.get<DeploymentListReply | null>(WATCH_PATH)
    } catch {
      // Silent: the next tick tries again with the memory as it was.
      return
    }
    if (ofRun !== run) return
    const list = Array.isArray(reply?.deployments) ? reply.deployments : []
    // A reply that took longer than a later tick's (a slow attempt, then a retry) may still be the
    // only one that showed a short deployment running; the tray and the lists keep the newer one.
    if (ticket < newestApplied) return apply(list, ofRun, true)
    newestApplied = ticket
    const buildingCount = list.filter((d) => isInProgress(d?.status)).length
    if (isInHost()) sendTrayCount(buildingCount)
    const changed = list.some((d) => seen.get(String(d?.id)) !== String(d?.status))
    if (changed && tickedInRun === ofRun) changes.value++
    tickedInRun = ofRun
    apply(list, ofRun, false)
  }

  function start(): void {
    if (interval !== null) return
    run++
    void tick()
    interval = setInterval(() => void tick(), WATCH_INTERVAL_MS)
  }

  function stop(): void {
    if (interval !== null) clearInterval(interval)
    interval = null
    run++
    seen.clear()
  }

  /** How many deployments the watcher remembers now (for tests and the memory bench). */
  function remembered(): number {
    return seen.size
  }

  return { start, stop, tick, changes, remembered }
})
