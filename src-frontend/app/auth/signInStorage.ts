import { deleteSecret, getSecret, setSecret } from '@/app/host'
import type { User } from './user'

export const TOKEN_KEY = 'torvex_access_token'
export const USER_KEY = 'torvex_user'

// A remembered token lives in the system secret store, never in local storage in the clear.
// The user record (no secret) stays in local storage. A sign-in that is not remembered lives in
// the window's session storage and ends with the window.

function tryStorage(action: () => void): void {
  try {
    action()
  } catch {
    // Storage that refuses a write (quota, disabled storage) must not break signing in or out.
  }
}

/** Stores the token in the secret store; resolves to why it could not, or null once stored. */
async function persistToken(token: string): Promise<string | null> {
  try {
    await setSecret(TOKEN_KEY, token)
    return null
  } catch (err) {
    console.warn('Torvex: the sign-in cannot be remembered, no secret store is reachable.', err)
    // The host's own sentence (no keyring answers, or the keyring refused); never the token.
    return (err instanceof Error && err.message) || 'The system keyring did not answer.'
  }
}

// Credential fields a service may echo inside the user record; they never go into storage with it.
const CREDENTIAL_FIELDS = new Set(['accessToken', 'access_token', 'token', 'refreshToken', 'refresh_token'])

function storableUser(user: User): string {
  return JSON.stringify(Object.fromEntries(Object.entries(user).filter(([key]) => !CREDENTIAL_FIELDS.has(key))))
}

/** Where a sign-in went: remembered for the next start, or kept for this window only and why. */
export type SavedSignIn = { remembered: true } | { remembered: false; problem: string | null }

/**
 * Writes the token and user where a sign-in of this kind belongs. When a remembered sign-in
 * cannot reach the secret store it is kept for this window only, so it still works until the
 * window closes; `problem` then says why it could not be remembered (null when it was not asked).
 */
export async function saveSignIn(token: string, user: User, remember: boolean): Promise<SavedSignIn> {
  const userJson = storableUser(user)
  const problem = remember ? await persistToken(token) : null
  if (remember && problem === null) {
    tryStorage(() => localStorage.setItem(USER_KEY, userJson))
    return { remembered: true }
  }
  tryStorage(() => {
    sessionStorage.setItem(TOKEN_KEY, token)
    sessionStorage.setItem(USER_KEY, userJson)
  })
  return { remembered: false, problem }
}

/** The remembered token, else this window's token, else null. */
export async function readSavedToken(): Promise<string | null> {
  let token: string | null = null
  try {
    token = (await getSecret(TOKEN_KEY)) || null
  } catch {
    token = null
  }
  if (token) return token
  try {
    return sessionStorage.getItem(TOKEN_KEY) || null
  } catch {
    return null
  }
}

/** Forgets the remembered sign-in; this window's copy stays. */
export async function forgetRememberedSignIn(): Promise<void> {
  try {
    await deleteSecret(TOKEN_KEY)
  } catch {
    // Nothing reachable to forget from.
  }
  tryStorage(() => {
    localStorage.removeItem(USER_KEY)
    // An older copy of the token in the clear, should one exist, goes too.
    localStorage.removeItem(TOKEN_KEY)
  })
}

/** Forgets every saved copy of the sign-in, remembered and per-window. */
export async function forgetAllSignIns(): Promise<void> {
  tryStorage(() => {
    sessionStorage.removeItem(TOKEN_KEY)
    sessionStorage.removeItem(USER_KEY)
  })
  await forgetRememberedSignIn()
}
