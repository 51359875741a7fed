import { hostBridge } from './bridge'

// The native HTTP fetch: inside the host the request is made by the host process (within its
// fetch scope, outside the page's CORS rules) and comes back as a standard Response. In a plain
// browser it is the page's own fetch.

interface SendReply {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
}

// The host's refusal of a URL outside the fetch scope, also for a redirect to one.
const SCOPE_REFUSAL = 'url not allowed on the configured scope: '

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

/** The host rejects with its error text; anything else is turned into text. */
function hostText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  return String(err ?? '')
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError')
}

/**
 * A send that failed: no reply arrived (a network failure), unless the host refused a redirect that
 * left the fetch scope, which is the same refusal as a URL outside it and no network failure.
 */
function sendFailure(text: string): TypeError {
  return text.startsWith(SCOPE_REFUSAL) ? new TypeError(text) : new NetworkFailure(text)
}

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

  // Failures reject with a TypeError, as the page's own fetch does; its message is the host's
  // error text ("url not allowed on the configured scope: …" for a URL outside the scope). Once
  // the request is under way, every failure short of our own cancel means no reply arrived.
  const rid = (await bridge
    .invoke('plugin:http|fetch', {
      method: request.method,
      url: request.url,
      headers,
      ...(bodyBytes && bodyBytes.length > 0 ? { body: toBase64(bodyBytes) } : {}),
      ...(server ? { server } : {}),
    })
    .catch((err) => {
      throw new TypeError(hostText(err))
    })) as number

  let finished = false
  const onAbort = () => {
    if (!finished) void bridge.invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined)
  }
  signal?.addEventListener('abort', onAbort)
  try {
    if (signal?.aborted) throw abortError(signal)
    const sent = (await bridge.invoke('plugin:http|fetch_send', { rid }).catch((err) => {
      throw signal?.aborted ? abortError(signal) : sendFailure(hostText(err))
    })) as SendReply
    if (signal?.aborted) throw abortError(signal)
    const body = (await bridge.invoke('plugin:http|fetch_read_body', { rid }).catch((err) => {
      throw signal?.aborted ? abortError(signal) : new NetworkFailure(hostText(err))
    })) as string
    finished = true
    const bytes = fromBase64(body)
    const status = sent.status
    return new Response(NULL_BODY_STATUSES.has(status) || request.method === 'HEAD' ? null : bytes, {
      status,
      statusText: sent.statusText,
      headers: sent.headers,
    })
  } finally {
    finished = true
    signal?.removeEventListener('abort', onAbort)
  }
}
