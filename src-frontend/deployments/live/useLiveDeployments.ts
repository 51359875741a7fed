import { watch } from 'vue'
import { useDeployWatcherStore } from '../stores/deployWatcher'

/**
 * Keeps a screen's deployment list live: when the deployment watcher sees a deployment appear,
 * change status or finish, `refresh` runs once (a quiet reload of the list the screen shows).
 * Stops with the screen.
 */
export function useLiveDeployments(refresh: () => Promise<unknown> | void): void {
  const watcher = useDeployWatcherStore()
  watch(
    () => watcher.changes,
    () => void refresh(),
  )
}
