import { isInHost } from './bridge'
import { invoke } from './invoke'

// Launch at login: the desktop's autostart entry "Torvex". Only the host can change it; in a
// plain browser it reads as off and changing it fails.

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err))
}

async function call(op: string): Promise<unknown> {
  if (!isInHost()) throw new Error('Launch at login is only available in the desktop app')
  try {
    return await invoke(`plugin:autostart|${op}`)
  } catch (err) {
    throw asError(err)
  }
}

/** Whether the app starts when the user logs in. */
export async function isAutostartEnabled(): Promise<boolean> {
  if (!isInHost()) return false
  return (await call('is_enabled')) === true
}

export async function enableAutostart(): Promise<void> {
  await call('enable')
}

export async function disableAutostart(): Promise<void> {
  await call('disable')
}
