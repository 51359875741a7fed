import { onBeforeUnmount, onMounted } from 'vue'
import { closeAllNotifications, listen, isInHost, takeLaunchAction, type UnlistenFn } from '@/app/host'
import { useConnectivityStore } from '../stores/connectivity'
import { useDeployWatcherStore } from '../stores/deployWatcher'

/** Payload of the host event "open-deployment": a deployment notification was invoked. */
interface OpenDeploymentPayload {
  deploymentId?: unknown
}

/**
 * What runs while a signed-in user sees the workspace: the connectivity probe, the deployment
 * watcher and, inside the desktop host, the host's quick-deploy shortcut and the actions of the
 * watcher's notifications, and the launcher's "Quick deploy" the app was started with. All of it stops with the shell, and the notifications it raised are
 * closed, so their actions do nothing after sign-out. `signedIn` is asked once, on mount: nobody
 * signed in starts nothing.
 */
export function useShellServices(
  signedIn: () => boolean,
  onQuickDeploy: () => void,
  onOpenDeployment: (id: string) => void = () => {},
): void {
  const connectivity = useConnectivityStore()
  const watcher = useDeployWatcherStore()
  const unlisten: UnlistenFn[] = []
  let running = false

  function subscribe<T>(event: string, handler: (payload: T) => void): void {
    listen<T>(event, (e) => handler(e.payload)).then(
      (stop) => {
        // The shell may have gone while the subscription was being made.
        if (running) unlisten.push(stop)
        else stop()
      },
      () => {},
    )
  }

  onMounted(() => {
    if (!signedIn()) return
    running = true
    connectivity.start()
    watcher.start()
    if (!isInHost()) return
    subscribe('global-quick-deploy', () => onQuickDeploy())
    subscribe<OpenDeploymentPayload | null>('open-deployment', (payload) => {
      const id = payload?.deploymentId
      if (typeof id === 'string' && id !== '') onOpenDeployment(id)
    })
    // Started by the launcher's "Quick deploy": it opens once the workspace is shown.
    takeLaunchAction().then(
      (action) => {
        if (action === 'quick-deploy' && running) onQuickDeploy()
      },
      () => {},
    )
  })

  onBeforeUnmount(() => {
    if (!running) return
    running = false
    connectivity.stop()
    watcher.stop()
    for (const stop of unlisten.splice(0)) stop()
    if (isInHost()) closeAllNotifications().catch(() => {})
  })
}
