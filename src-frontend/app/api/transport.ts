import { isInHost, nativeFetch } from '@/app/host'

// Decided once per page: the host bridge either exists when the page loads or never does.
const inHost = isInHost()

/**
 * Sends a request to a remote service: through the host's native fetch inside the desktop app
 * (so the request is made by the host, within its fetch scope), through the web view's own
 * fetch in a plain browser during development.
 */
export function transportFetch(url: string, init: RequestInit): Promise<Response> {
  return inHost ? nativeFetch(url, init) : fetch(url, init)
}

/** Reads a reply body as JSON; a body that is empty or not JSON counts as none. */
export async function readJsonOrNull(res: Response): Promise<unknown> {
  try {
    return await res.json()
  } catch {
    return null
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** The first of `keys` whose value in `body` is a non-empty text. */
export function firstText(body: unknown, ...keys: string[]): string | undefined {
  if (!isRecord(body)) return undefined
  for (const key of keys) {
    const value = body[key]
    if (typeof value === 'string' && value !== '') return value
  }
  return undefined
}
