import type { AppConfig } from '@/app/config/appConfig'
import { firstText, readJsonOrNull } from '@/app/api/transport'

export interface DetectedSignIn {
  email: string
  token: string | null
}

export const EXISTING_SIGN_IN_TIMEOUT_MS = 2000

/**
 * Asks Bralen, with the web view's own cookies, whether someone is already signed in there.
 * Anything but a clear yes (an error status, a body without an address, no answer within the
 * time limit) is a quiet no.
 */
export async function checkExistingSignIn(
  config: Pick<AppConfig, 'bralen_api_url' | 'bralen_app_id' | 'bralen_api_key'>,
  timeoutMs = EXISTING_SIGN_IN_TIMEOUT_MS,
): Promise<DetectedSignIn | null> {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), timeoutMs)
  try {
    // The web view's fetch on purpose: the cookies of a Bralen sign-in live in the web view.
    const res = await fetch(`${config.bralen_api_url}/auth/me`, {
      method: 'GET',
      credentials: 'include',
      // The reply may carry a token: keep it out of the web view's disk cache.
      cache: 'no-store',
      headers: { 'X-App-ID': config.bralen_app_id ?? '', 'X-API-Key': config.bralen_api_key ?? '' },
      signal: controller.signal,
    })
    if (!res.ok) return null
    const body = await readJsonOrNull(res)
    const email = firstText(body, 'email')
    if (!email) return null
    return { email, token: firstText(body, 'accessToken', 'access_token', 'token') ?? null }
  } catch {
    return null
  } finally {
    clearTimeout(timer)
  }
}
