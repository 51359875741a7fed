import { isInHost, isNetworkFailure, nativeFetch, NetworkFailure } from '@/app/host'

// Decided once per page: the host bridge either exists when the page loads or never does.
const inHost = isInHost()

/**
 * Sends a request to a remote service: through the host's native fetch inside the desktop app
 * (so the request is made by the host, within its fetch scope), through the web view's own
 * fetch in a plain browser during development. A request that gets no reply rejects with a
 * `NetworkFailure` whose message says what failed; `server` names the service in it.
 */
export function transportFetch(url: string, init: RequestInit, server = 'the server'): Promise<Response> {
  if (inHost) return nativeFetch(url, init, server)
  return fetch(url, init).catch((err: unknown) => {
    throw pageFetchFailure(err, url, server)
  })
}

/**
 * The page's own fetch reports every request that got no reply (refused, dropped, unreachable)
 * as a bare TypeError such as "Failed to fetch"; it becomes a sentence naming the server. An
 * abort, or anything that is not such a TypeError, is passed on as it is.
 */
export function pageFetchFailure(err: unknown, url: string, server: string): unknown {
  if (!(err instanceof TypeError) || isNetworkFailure(err)) return err
  let where = url
  try {
    where = new URL(url).host
  } catch {
    // Not a URL: name it as it was given.
  }
  return new NetworkFailure(`Could not connect to ${server} at ${where}.`)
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
