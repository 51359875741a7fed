// The host bridge as the page sees it. The desktop host injects `window.__TORVEX__` before any
// page script runs; in a plain browser it is absent.

export type UnlistenFn = () => void

export interface HostEvent<T = unknown> {
  event: string
  payload: T
}

export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (event: HostEvent) => void): number
  unlisten(event: string, id: number): void
}

declare global {
  interface Window {
    __TORVEX__?: HostBridge
  }
}

export function hostBridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TORVEX__
}

/** True when the page runs inside the desktop host. */
export function isInHost(): boolean {
  return hostBridge() !== undefined
}
