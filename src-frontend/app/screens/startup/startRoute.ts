export const ONBOARDED_KEY = 'torvex_onboarded'

/** A start that waits on the network for longer than this says what it waits for. */
export const SLOW_START_MS = 2000

export type StartRoute = '/connecting' | '/login' | '/welcome'

/** Whether the welcome was completed on this installation; only the exact text "true" counts. */
export function hasSeenWelcome(): boolean {
  try {
    return localStorage.getItem(ONBOARDED_KEY) === 'true'
  } catch {
    return false
  }
}

export function markWelcomeSeen(): void {
  try {
    localStorage.setItem(ONBOARDED_KEY, 'true')
  } catch {
    // Storage refused: the welcome simply shows again next time.
  }
}

/** Where a start goes: straight in with an accepted sign-in, else welcome once, then sign-in. */
export async function chooseStartRoute(deps: {
  loadConfig: () => Promise<void>
  restoreSession: () => Promise<boolean>
}): Promise<StartRoute> {
  await deps.loadConfig()
  if (await deps.restoreSession()) return '/connecting'
  return hasSeenWelcome() ? '/login' : '/welcome'
}
