import { onBeforeUnmount, onMounted } from 'vue'
import { listen, isInHost, type UnlistenFn } from '@/app/host'
import { useConnectivityStore } from '../stores/connectivity'
import { useDeployWatcherStore } from '../stores/deployWatcher'

/**
 * What runs while a signed-in user sees the workspace: the connectivity probe, the deployment
 * watcher and, inside the desktop host, the host's quick-deploy shortcut. All of it stops with
 * the shell. `signedIn` is asked once, on mount: nobody signed in starts nothing.
 */
export function useShellServices(signedIn: () => boolean, onQuickDeploy: () => void): void {
  const connectivity = useConnectivityStore()
  const watcher = useDeployWatcherStore()
  let unlisten: UnlistenFn | null = null
  let running = false

  onMounted(() => {
    if (!signedIn()) return
    running = true
    connectivity.start()
    watcher.start()
    if (!isInHost()) return
    listen('global-quick-deploy', () => onQuickDeploy()).then(
      (stop) => {
        // The shell may have gone while the subscription was being made.
        if (running) unlisten = stop
        else stop()
      },
      () => {},
    )
  })

  onBeforeUnmount(() => {
    if (!running) return
    running = false
    connectivity.stop()
    watcher.stop()
    unlisten?.()
    unlisten = null
  })
}
