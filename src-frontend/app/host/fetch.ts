import { hostBridge } from './bridge'

// The native HTTP fetch: inside the host the request is made by the host process (within its
// fetch scope, outside the page's CORS rules) and comes back as a standard Response. In a plain
// browser it is the page's own fetch.

/** The host's answer: the whole reply, or the sentence of a request that got none. */
type FetchReply =
  | { status: number; statusText: string; url: string; headers: [string, string][]; body: string }
  | { failed: string; certificate: boolean }

// Statuses whose Response must not have a body.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304])

export function toBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text)
  const bytes = new Uint8Array(new ArrayBuffer(binary.length))
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/**
 * A request that got no reply at all: the server refused or dropped the connection, took too long
 * to answer, or could not be reached. It is a TypeError, as the page's own fetch reports such a
 * failure, and its message is the transport's own sentence, ready to show.
 */
export class NetworkFailure extends TypeError {
  constructor(message: string) {
    super(message)
    this.name = 'NetworkFailure'
  }
}

export function isNetworkFailure(err: unknown): err is NetworkFailure {
  return err instanceof NetworkFailure
}

/**
 * A request that never went out because the server's certificate was refused (untrusted issuer,
 * expired, wrong name, self-signed). The connection works, so it is no network failure: its
 * message says which server, why, and what the user can do.
 */
export class CertificateFailure extends TypeError {
  constructor(message: string) {
    super(message)
    this.name = 'CertificateFailure'
  }
}


/** The host rejects with its error text; anything else is turned into text. */
function hostText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  return String(err ?? '')
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError')
}

// Request numbers of this page; the host tells pages apart itself.
let lastRid = 0

/**
 * `server` names the service for the host's failure sentences ("the Torvex server"); without it
 * the host names the server by its address.
 */
export async function nativeFetch(input: RequestInfo | URL, init?: RequestInit, server?: string): Promise<Response> {
  const bridge = hostBridge()
  if (!bridge) return fetch(input, init)

  // Let the platform normalise method, headers and body exactly as fetch() would.
  const request = new Request(input, init)
  const signal = init?.signal ?? request.signal
  if (signal?.aborted) throw abortError(signal)

  const bodyBytes =
    request.method === 'GET' || request.method === 'HEAD' ? null : new Uint8Array(await request.arrayBuffer())
  const headers: [string, string][] = []
  request.headers.forEach((value, name) => headers.push([name.toLowerCase(), value]))
  if (signal?.aborted) throw abortError(signal)

  // One call sends the request and brings back the whole reply. Refusals (a URL outside the fetch
  // scope, also after a redirect; a forbidden header) reject with a TypeError, as the page's own
  // fetch does; a request that got no reply resolves with the host's sentence.
  const rid = (lastRid = (lastRid % 0xffffffff) + 1)
  let answered = false
  const onAbort = () => {
    if (!answered) void bridge.invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined)
  }
  signal?.addEventListener('abort', onAbort)
  let reply: FetchReply
  try {
    reply = (await bridge
      .invoke('plugin:http|fetch', {
        rid,
        method: request.method,
        url: request.url,
        headers,
        ...(bodyBytes && bodyBytes.length > 0 ? { body: toBase64(bodyBytes) } : {}),
        ...(server ? { server } : {}),
      })
      .catch((err) => {
        throw signal?.aborted ? abortError(signal) : new TypeError(hostText(err))
      })) as FetchReply
  } finally {
    answered = true
    signal?.removeEventListener('abort', onAbort)
  }
  if (signal?.aborted) throw abortError(signal)
  if ('failed' in reply) {
    throw reply.certificate ? new CertificateFailure(reply.failed) : new NetworkFailure(reply.failed)
  }
  const status = reply.status
  return new Response(NULL_BODY_STATUSES.has(status) || request.method === 'HEAD' ? null : fromBase64(reply.body), {
    status,
    statusText: reply.statusText,
    headers: reply.headers,
  })
}
