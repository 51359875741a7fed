import { getCurrentScope, onScopeDispose, ref, shallowRef } from 'vue'
import { ApiError } from '@/app/api/ApiError'

/** What a failed load says: an ApiError's own words, else the screen's fixed fallback. */
export function failureWords(err: unknown, fallback: string): string {
  return err instanceof ApiError && err.message !== '' ? err.message : fallback
}

export interface ForegroundLoadOptions {
  /** The screen's own words for a failure that brings none (not an ApiError, or an empty message). */
  fallback: string
  /** Whether the screen starts out loading (the usual case: it loads on entry). Default true. */
  startLoading?: boolean
}

/**
 * The one load state of a screen (or a tab of one).
 *
 * A foreground load (`run`: on entry, "Try again", a change of range, filter or tab) shows the
 * screen loading and ends in its data or in its failure, told in words: the screen then shows
 * `error` with "Try again" (`run` again), never an empty state that claims there is no data.
 *
 * A background refresh (`refresh`: auto-refresh, polls) keeps what is shown when it fails, silently,
 * and is skipped while a foreground load runs, whose answer the user is waiting for. Its success
 * also clears a failure shown, since the data it brings are current.
 *
 * Loads may overlap; only the answer of the load started last is applied, so a slow earlier reply
 * never replaces the current range's or filter's data, nor ends the loading state of a newer load.
 */
export function useForegroundLoad<T>(
  load: () => Promise<T>,
  apply: (value: T) => void,
  { fallback, startLoading = true }: ForegroundLoadOptions,
) {
  const loading = ref(startLoading)
  const error = shallowRef<string | null>(null)
  let newest = 0
  let foregroundRunning = false

  async function settle(ticket: number, foreground: boolean): Promise<void> {
    let value: T
    try {
      value = await load()
    } catch (err) {
      if (ticket !== newest) return
      if (foreground) {
        foregroundRunning = false
        error.value = failureWords(err, fallback)
        loading.value = false
      }
      return
    }
    if (ticket !== newest) return
    if (foreground) foregroundRunning = false
    apply(value)
    error.value = null
    loading.value = false
  }

  /** A load the user waits for: the screen shows it loading, then its data or its failure. */
  function run(): Promise<void> {
    const ticket = ++newest
    foregroundRunning = true
    loading.value = true
    error.value = null
    return settle(ticket, true)
  }

  /** A load nobody waits for: a failure keeps what is shown. Skipped while a foreground load runs. */
  function refresh(): Promise<void> {
    if (foregroundRunning) return Promise.resolve()
    return settle(++newest, false)
  }

  /** Drops every answer still to come (the screen is left, or shows another item from now on). */
  function stop(): void {
    newest++
    foregroundRunning = false
  }

  if (getCurrentScope()) onScopeDispose(stop)

  return { loading, error, run, refresh, stop }
}

export type ForegroundLoad = ReturnType<typeof useForegroundLoad>
