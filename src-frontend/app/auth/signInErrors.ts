import { isNetworkFailure } from '@/app/host'

const NETWORK_ERROR = 'NetworkError when attempting to fetch resource'
const REFUSED_WORDS = ['forbidden', 'denied', 'scope', 'not allowed']

/**
 * Words a failed sign-in for the user. A URL refused by the host's fetch scope reports "not allowed
 * on the configured scope", which lands on the "update Torvex" advice: only a new build can fix it.
 */
export function signInErrorText(raw: string): string {
  if (raw === '') return 'Authentication failed'
  if (raw === NETWORK_ERROR) {
    return 'Network error while contacting Bralen. Please check your connection and try again.'
  }
  const lower = raw.toLowerCase()
  if (REFUSED_WORDS.some((word) => lower.includes(word))) {
    return 'This build is not allowed to reach Bralen. Please update Torvex and try again.'
  }
  return raw
}

/**
 * Words for a failed sign-in from the failure itself. A request that got no reply reads as the
 * network-failure row whatever the transport's own wording; anything else goes by its message, so
 * a refused certificate (a working connection to a server that could not prove who it is) keeps
 * the host's sentence, which says why and what to do.
 */
export function signInErrorFor(err: unknown): string {
  if (isNetworkFailure(err)) return signInErrorText(NETWORK_ERROR)
  if (err instanceof Error) return signInErrorText(err.message)
  return signInErrorText(typeof err === 'string' ? err : '')
}
