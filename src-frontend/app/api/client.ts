import { useConfigStore } from '@/app/config/configStore'
import { useAuthStore } from '@/app/auth/authStore'
import { router } from '@/app/router'
import { ApiError } from './ApiError'
import { firstText, readJsonOrNull, transportFetch } from './transport'

/** Extra request options; their headers replace default headers of the same name. */
export type RequestOptions = Omit<RequestInit, 'method' | 'body' | 'headers'> & {
  headers?: Record<string, string>
}

const RETRIED_STATUSES = new Set([500, 502, 503, 504])
const MAX_RETRIES = 2
const RETRY_BASE_WAIT_MS = 1000
// Deploying a commit is never repeated: the backend must see exactly one request per press.
const NEVER_RETRIED = 'deploy-commit'
// Nor is creating a project: a gateway 5xx after the backend saved it would make a second project.
const CREATE_PROJECT = /^\/projects\/?(\?|$)/
const LOGIN_PATH = '/login'
const SERVER = 'the Torvex server'

function mayRepeat(method: string, path: string): boolean {
  return !path.includes(NEVER_RETRIED) && !(method === 'POST' && CREATE_PROJECT.test(path))
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

function buildHeaders(token: string | null, appId: string, apiKey: string, extra?: Record<string, string>) {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  headers['X-App-ID'] = appId ?? ''
  headers['X-API-Key'] = apiKey ?? ''
  headers['X-Requested-With'] = 'XMLHttpRequest'
  for (const [name, value] of Object.entries(extra ?? {})) {
    for (const existing of Object.keys(headers)) {
      if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing]
    }
    headers[name] = value
  }
  return headers
}

async function signOutAfter401(): Promise<void> {
  const current = router.currentRoute.value
  const wasOnLogin = current.path.startsWith(LOGIN_PATH)
  const auth = useAuthStore()
  // Only the call that still found a session tells the user; overlapping 401s find none.
  const hadSession = !!auth.token
  await auth.logout()
  if (!wasOnLogin) {
    if (hadSession) auth.noteSessionEnded(current.fullPath ?? current.path)
    try {
      await router.push(LOGIN_PATH)
    } catch {
      // A refused or cancelled navigation changes nothing here.
    }
  }
}

/**
 * A success reply's JSON; a body that cannot be parsed fails as an ApiError with the reply's
 * status. The text is parsed here rather than by `Response.json()`, whose failure differs between
 * web views (a SyntaxError in Chromium, a DOMException in WebKitGTK): every web view then gives the
 * same sentence, whatever the parser's error type.
 */
async function readReply(res: Response): Promise<unknown> {
  const unreadable = () =>
    new ApiError(`The Torvex server sent a reply that could not be read (HTTP ${res.status}, not JSON).`, res.status)
  let text: string
  try {
    text = await res.text()
  } catch {
    throw unreadable()
  }
  try {
    return JSON.parse(text)
  } catch {
    throw unreadable()
  }
}

async function request<T>(method: string, path: string, body: unknown, options?: RequestOptions): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    // Settings and token are read afresh on every attempt: a retry after a sign-out carries no token.
    const { config } = useConfigStore()
    const { token } = useAuthStore()
    const { headers: extraHeaders, ...rest } = options ?? {}
    const init: RequestInit = {
      ...rest,
      method,
      headers: buildHeaders(token, config.bralen_app_id, config.bralen_api_key, extraHeaders),
    }
    if (body !== undefined) init.body = JSON.stringify(body)

    let res: Response
    try {
      res = await transportFetch(`${config.torvex_url}/backend/api${path}`, init, SERVER)
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err ?? '')
      throw new ApiError(message || 'Network error', 0)
    }

    if (res.ok) {
      if (res.status === 204) return undefined as T
      return (await readReply(res)) as T
    }

    if (RETRIED_STATUSES.has(res.status) && mayRepeat(method, path) && attempt < MAX_RETRIES) {
      await wait(RETRY_BASE_WAIT_MS * (attempt + 1))
      continue
    }
    if (res.status === 401) await signOutAfter401()

    const errorBody = await readJsonOrNull(res)
    const message = firstText(errorBody, 'error', 'message') ?? `Request failed (HTTP ${res.status})`
    throw new ApiError(message, res.status)
  }
}

/** The backend API client: every request to "{torvex_url}/backend/api" goes through it. */
export const api = {
  get: <T = unknown>(path: string, options?: RequestOptions) => request<T>('GET', path, undefined, options),
  post: <T = unknown>(path: string, body?: unknown, options?: RequestOptions) => request<T>('POST', path, body, options),
  put: <T = unknown>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PUT', path, body, options),
  patch: <T = unknown>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PATCH', path, body, options),
  delete: <T = unknown>(path: string, options?: RequestOptions) => request<T>('DELETE', path, undefined, options),
}
