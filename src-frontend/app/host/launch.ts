import { isInHost } from './bridge'
import { invoke } from './invoke'

/** What the app was launched to do: the launcher's "Quick deploy" action. */
export type LaunchAction = 'quick-deploy'

/**
 * Takes the action the app was started with (`torvex --quick-deploy`), once: a later call, or a
 * call in a plain browser, answers null. A running app gets later launches as host events.
 */
export async function takeLaunchAction(): Promise<LaunchAction | null> {
  if (!isInHost()) return null
  const action = await invoke('plugin:app|take_launch_action')
  return action === 'quick-deploy' ? action : null
}
