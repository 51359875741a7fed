import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useConfigStore } from '@/app/config/configStore'
import { shippedConfig } from '@/app/config/appConfig'
import { firstText, isRecord, readJsonOrNull, transportFetch } from '@/app/api/transport'
import { signInErrorFor } from './signInErrors'
import { forgetAllSignIns, forgetRememberedSignIn, readSavedToken, saveSignIn } from './signInStorage'
import { displayName as displayNameOf, initials as initialsOf, type User } from './user'

const DEFAULT_APP_SLUG = 'torvex'

/** Token fields of a sign-in reply, in the order they are looked for. */
export function tokenFromLoginReply(body: unknown): string | undefined {
  return (
    firstText(body, 'accessToken', 'access_token', 'token') ??
    (isRecord(body) ? firstText(body.data, 'accessToken', 'access_token') : undefined)
  )
}

/** Said once in the workspace when a remembered sign-in could not be kept for the next start. */
export const UNSAVED_SIGN_IN_NOTICE =
  'Torvex could not save your sign-in in the system keyring. You stay signed in until you close Torvex; next time you will be asked to sign in again.'

/** A sign-in that was to be remembered and could not be: the notice, and the keyring's reason. */
export interface UnsavedSignIn {
  message: string
  reason: string | null
}

/** Said on the sign-in screen when the backend ended the session (a 401 while signed in). */
export const SESSION_ENDED_NOTICE = 'Your session has ended. Sign in again.'

/** Said on the sign-in screen when a remembered sign-in could not be checked at start-up. */
export const RESTORE_UNREACHABLE = 'Torvex could not be reached to check your saved sign-in.'

/** Who is signed in, with which token, and where that is remembered between starts. */
export const useAuthStore = defineStore('auth', () => {
  const user = ref<User | null>(null)
  const token = ref<string | null>(null)
  const error = ref<string | null>(null)
  const loading = ref(false)
  // Set when "remember" was asked for but the secret store refused; taken by the workspace.
  const unsavedNotice = ref<UnsavedSignIn | null>(null)
  // A session the backend ended: the notice for the sign-in screen, and the workspace screen the
  // user was on, to return to once signed in again.
  const sessionNotice = ref<string | null>(null)
  const returnTo = ref<string | null>(null)
  // Why the last restoreSession could not check a remembered token (the service did not answer).
  const restoreFailure = ref<string | null>(null)

  const isAuthenticated = computed(() => user.value !== null && !!token.value)
  const displayName = computed(() => displayNameOf(user.value))
  const initials = computed(() => initialsOf(user.value))

  function bralen(path: string, init: { method: string; token?: string; body?: unknown }): Promise<Response> {
    const { config } = useConfigStore()
    const headers: Record<string, string> = { 'Content-Type': 'application/json' }
    if (init.token) headers.Authorization = `Bearer ${init.token}`
    headers['X-App-ID'] = config.bralen_app_id ?? ''
    headers['X-API-Key'] = config.bralen_api_key ?? ''
    const base = config.bralen_api_url || shippedConfig().bralen_api_url
    return transportFetch(
      `${base}${path}`,
      { method: init.method, headers, body: init.body === undefined ? undefined : JSON.stringify(init.body) },
      'Bralen',
    )
  }

  /**
   * Writes a sign-in where it belongs (see saveSignIn). When it was to be remembered and could
   * not be, the user is told once, in the workspace.
   */
  async function keepSignIn(newToken: string, signedIn: User, remember: boolean): Promise<void> {
    const saved = await saveSignIn(newToken, signedIn, remember)
    unsavedNotice.value =
      remember && !saved.remembered ? { message: UNSAVED_SIGN_IN_NOTICE, reason: saved.problem } : null
  }

  /** The notice about a sign-in that could not be remembered, once: reading it clears it. */
  function takeUnsavedNotice(): UnsavedSignIn | null {
    const notice = unsavedNotice.value
    unsavedNotice.value = null
    return notice
  }

  /**
   * The backend ended the session (a 401 while signed in): the sign-in screen says so, and a
   * workspace screen the user was on (`from`, a full path) is opened again after the next sign-in.
   */
  function noteSessionEnded(from: string): void {
    sessionNotice.value = SESSION_ENDED_NOTICE
    if (from.startsWith('/app')) returnTo.value = from
  }

  /** Where to go after signing in again: the screen a session ended on, once; else none. */
  function takeReturnTo(): string | null {
    const to = returnTo.value
    returnTo.value = null
    return to
  }

  /** Who-am-I for a token: the reply's JSON object, or null for any failure. */
  async function whoAmI(accessToken: string): Promise<Record<string, unknown> | null> {
    try {
      const res = await bralen('/auth/me', { method: 'GET', token: accessToken })
      if (!res.ok) return null
      const body = await readJsonOrNull(res)
      return isRecord(body) ? body : null
    } catch {
      return null
    }
  }

  async function login(email: string, password: string, remember = false): Promise<{ user: User; token: string }> {
    loading.value = true
    error.value = null
    try {
      const { config } = useConfigStore()
      const res = await bralen('/auth/login', {
        method: 'POST',
        body: { email, password, app: config.bralen_app_slug || DEFAULT_APP_SLUG },
      })
      const body = await readJsonOrNull(res)
      if (!res.ok) {
        throw new Error(firstText(body, 'error', 'message') ?? `Login failed (HTTP ${res.status})`)
      }
      const newToken = tokenFromLoginReply(body)
      if (!newToken) throw new Error('No access token in response')

      const replyUser = isRecord(body) && isRecord(body.user) ? (body.user as User) : null
      let signedIn: User = replyUser ?? { id: '', email }
      const me = await whoAmI(newToken)
      if (me) signedIn = { ...signedIn, ...me } as User

      token.value = newToken
      user.value = signedIn
      sessionNotice.value = null
      restoreFailure.value = null
      await keepSignIn(newToken, signedIn, remember)
      return { user: signedIn, token: newToken }
    } catch (err) {
      error.value = signInErrorFor(err)
      throw err
    } finally {
      loading.value = false
    }
  }

  async function logout(): Promise<void> {
    const previous = token.value
    token.value = null
    user.value = null
    error.value = null
    unsavedNotice.value = null
    await forgetAllSignIns()
    if (!previous) return
    try {
      await bralen('/auth/logout', { method: 'POST', token: previous })
    } catch {
      // Signed out locally already; Bralen not answering changes nothing.
    }
  }

  async function restoreSession(): Promise<boolean> {
    restoreFailure.value = null
    let saved: string | null = null
    try {
      saved = await readSavedToken()
      if (!saved) return false
      const res = await bralen('/auth/me', { method: 'GET', token: saved })
      if (!res.ok) {
        await forgetRememberedSignIn()
        return false
      }
      const body = await readJsonOrNull(res)
      if (!isRecord(body)) return false
      token.value = saved
      user.value = body as User
      return true
    } catch (err) {
      // Bralen unreachable: keep what is remembered for the next start (or the next "Try again"),
      // and let the sign-in screen say why it is asking.
      if (saved) restoreFailure.value = (err instanceof Error && err.message) || RESTORE_UNREACHABLE
      return false
    }
  }

  return {
    user,
    token,
    error,
    loading,
    unsavedNotice,
    sessionNotice,
    returnTo,
    restoreFailure,
    isAuthenticated,
    displayName,
    initials,
    login,
    logout,
    restoreSession,
    keepSignIn,
    takeUnsavedNotice,
    noteSessionEnded,
    takeReturnTo,
  }
})
