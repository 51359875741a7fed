import { isInHost } from './bridge'
import { invoke } from './invoke'

// Ending or restarting the application. In a plain browser the tab is closed or reloaded.

/** Ends the application with `code` (0 by default). */
export async function exitApp(code = 0): Promise<void> {
  if (!isInHost()) {
    window.close()
    return
  }
  await invoke('plugin:process|exit', { code })
}

/** Starts the application afresh. */
export async function restartApp(): Promise<void> {
  if (!isInHost()) {
    window.location.reload()
    return
  }
  await invoke('plugin:process|restart')
}
