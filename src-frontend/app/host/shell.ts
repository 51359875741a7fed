import { isInHost } from './bridge'
import { invoke } from './invoke'

// Opens a web (http, https) or mail (mailto:) link with the desktop's default program.
// Links into the Torvex dashboard use the host command `open_external` instead.

export async function shellOpen(target: string): Promise<void> {
  if (!isInHost()) {
    window.open(target, '_blank', 'noopener,noreferrer')
    return
  }
  try {
    await invoke('plugin:shell|open', { path: target })
  } catch (err) {
    throw err instanceof Error ? err : new Error(String(err))
  }
}
