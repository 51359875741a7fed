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

/**
 * Watches the 20 newest deployments while the workspace is shown: gives the tray the number in
 * progress and raises a notification when one it saw running has gone live or failed.
 */
export const useDeployWatcherStore = defineStore('deployWatcher', () => {
  let interval: ReturnType<typeof setInterval> | null = null
  // Last status seen per deployment id, for this run only.
  const seen = new Map<string, string>()
  // Finishes whose notification is being sent; an overlapping tick leaves these alone.
  const notifying = new Set<string>()
  // Bumped by every start and stop: a tick from an earlier run writes nothing.
  let run = 0
  // Ticks overlap when a reply is slow. Replies are applied in the order their ticks started: one
  // that arrives after a newer tick's reply is older news (a "building" after "success") and dropped.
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

  async function notify(notice: WatcherNotice, deploymentId: string): Promise<void> {
    if (!isInHost()) return
    if (!(await notificationsAllowed())) return
    await sendNotification({ ...notice, deploymentId })
  }

  async function look(deployment: Deployment, ofRun: number): Promise<void> {
    const id = String(deployment.id)
    if (notifying.has(id)) return
    const notice = finishNotice(seen.get(id), deployment)
    if (notice) {
      notifying.add(id)
      try {
        await notify(notice, id)
      } finally {
        notifying.delete(id)
      }
      if (ofRun !== run) return
    }
    seen.set(id, String(deployment.status))
  }

  async function tick(): Promise<void> {
    const ofRun = run
    const ticket = ++ticksStarted
    try {
      const reply = await api.get<DeploymentListReply | null>(WATCH_PATH)
      if (ofRun !== run || ticket < newestApplied) return
      newestApplied = ticket
      const list = Array.isArray(reply?.deployments) ? reply.deployments : []
      const buildingCount = list.filter((d) => isInProgress(d?.status)).length
      if (isInHost()) sendTrayCount(buildingCount)
      const changed = list.some((d) => seen.get(String(d?.id)) !== String(d?.status))
      if (changed && tickedInRun === ofRun) changes.value++
      tickedInRun = ofRun
      for (const deployment of list) {
        if (ofRun !== run) return
        await look(deployment, ofRun)
      }
    } catch {
      // Silent: the next tick tries again with the memory as it was.
    }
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
    notifying.clear()
  }

  return { start, stop, tick, changes }
})
