import { hostBridge, type HostEvent, type UnlistenFn } from './bridge'

/**
 * Calls a host command (`get_config`, `update_tray_status`, …) or a platform operation
 * (`plugin:<service>|<operation>`) with named arguments. Resolves with the host's reply;
 * rejects with the host's error text (a string).
 *
 * In a plain browser there is no host: the two commands the UI uses fall back to what a browser
 * can do (`open_external` opens a new tab, `update_tray_status` has nothing to update) and
 * everything else rejects.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge()
  if (bridge) return bridge.invoke(cmd, args) as Promise<T>
  return browserFallback(cmd, args) as Promise<T>
}

async function browserFallback(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  switch (cmd) {
    case 'update_tray_status':
      return null
    case 'open_external':
      if (typeof args.url !== 'string') throw 'missing required argument `url` for `open_external`'
      window.open(args.url, '_blank', 'noopener,noreferrer')
      return null
    default:
      throw `${cmd} is only available in the desktop app`
  }
}

// Listeners of the plain-browser fallback: nothing emits host events there, but `emitLocal`
// lets the page (and its tests) raise them.
const localListeners = new Map<string, Set<(event: HostEvent) => void>>()

/**
 * Listens for a host event ("global-quick-deploy"). Resolves with a function that stops
 * listening.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = hostBridge()
  const h = handler as (event: HostEvent) => void
  if (bridge) {
    const id = bridge.listen(event, h)
    return () => bridge.unlisten(event, id)
  }
  let set = localListeners.get(event)
  if (!set) localListeners.set(event, (set = new Set()))
  set.add(h)
  return () => {
    localListeners.get(event)?.delete(h)
  }
}

/** Delivers an event to the plain-browser listeners (no effect inside the host). */
export function emitLocal(event: string, payload: unknown = null): void {
  for (const handler of [...(localListeners.get(event) ?? [])]) handler({ event, payload })
}
