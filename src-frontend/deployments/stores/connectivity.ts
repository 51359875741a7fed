import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useConfigStore } from '@/app/config/configStore'

export const PROBE_INTERVAL_MS = 15_000
export const PROBE_TIMEOUT_MS = 5_000

function browserOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false
}

/**
 * Whether the Torvex server answers. A plain GET of its version, straight from the web view (no
 * API client: no sign-in headers, no retries), while the workspace is shown.
 */
export const useConnectivityStore = defineStore('connectivity', () => {
  const online = ref(browserOnline())

  let interval: ReturnType<typeof setInterval> | null = null
  // Probes still in flight when the store stops are aborted and their outcome dropped.
  const inFlight = new Set<AbortController>()

  async function probe(): Promise<void> {
    const { config } = useConfigStore()
    const controller = new AbortController()
    inFlight.add(controller)
    const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS)
    let answered: boolean
    try {
      const res = await fetch(`${config.torvex_url}/backend/api/version`, {
        method: 'GET',
        signal: controller.signal,
        cache: 'no-store',
      })
      answered = res.ok
      // Only the status matters; the body is dropped unread so the connection is freed.
      void res.body?.cancel().catch(() => {})
    } catch {
      answered = false
    } finally {
      clearTimeout(timer)
    }
    // The last probe to finish wins, unless the store stopped meanwhile.
    if (inFlight.delete(controller)) online.value = answered
  }

  function onNetworkChange(): void {
    void probe()
  }

  function start(): void {
    if (interval !== null) return
    window.addEventListener('online', onNetworkChange)
    window.addEventListener('offline', onNetworkChange)
    void probe()
    interval = setInterval(() => void probe(), PROBE_INTERVAL_MS)
  }

  function stop(): void {
    window.removeEventListener('online', onNetworkChange)
    window.removeEventListener('offline', onNetworkChange)
    if (interval !== null) clearInterval(interval)
    interval = null
    const pending = [...inFlight]
    inFlight.clear()
    for (const controller of pending) controller.abort()
  }

  return { online, start, stop, probe }
})
