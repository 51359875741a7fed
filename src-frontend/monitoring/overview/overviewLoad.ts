import { useDeploymentsStore } from '@/deployments'

/** How many recent deployments the overview reads its counters, chart and activity from. */
export const OVERVIEW_FETCH_LIMIT = 100

let ahead: Promise<unknown> | null = null

/**
 * Asks for the overview's deployments before the overview opens, for a move known to open it next
 * (the connecting screen's hand-over to the workspace): the request then runs during the screen
 * fade instead of after it. The overview takes this request over instead of making its own.
 */
export function loadOverviewAhead(): void {
  const request = useDeploymentsStore().fetchRecent(OVERVIEW_FETCH_LIMIT)
  // The overview reports the outcome; until it takes the request over nobody else waits on it.
  request.catch(() => undefined)
  ahead = request
}

/** Forgets a request asked ahead when the overview did not open after all. */
export function dropOverviewAhead(): void {
  ahead = null
}

/** The overview's deployments: the request asked ahead for it if one is waiting, else a new one. */
export function loadOverview(): Promise<unknown> {
  const request = ahead ?? useDeploymentsStore().fetchRecent(OVERVIEW_FETCH_LIMIT)
  ahead = null
  return request
}
