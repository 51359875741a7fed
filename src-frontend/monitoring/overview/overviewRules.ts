import { differenceInCalendarDays, startOfDay } from 'date-fns'
import type { StatusKind } from '@/design/components/types'
import type { Deployment } from '@/deployments'
import { isInProgress } from '@/deployments'

export const SEVEN_DAYS_MS = 604_800_000
export const SHOWN_DOMAINS = 6
export const SHOWN_ACTIVITY = 5

type Dated = Pick<Deployment, 'status' | 'created_at'>

function createdMs(deployment: Dated): number {
  return deployment.created_at ? new Date(deployment.created_at).getTime() : Number.NaN
}

export interface OverviewCounters {
  building: number
  success7d: number
  failedToday: number
}

/** "Building" counts queued ones too; "Success · 7d" looks back 7 × 24 h; "Failed today" starts at local midnight. */
export function overviewCounters(recent: readonly Dated[], now: Date): OverviewCounters {
  const weekAgo = now.getTime() - SEVEN_DAYS_MS
  const midnight = startOfDay(now).getTime()
  let building = 0
  let success7d = 0
  let failedToday = 0
  for (const deployment of recent) {
    const created = createdMs(deployment)
    if (isInProgress(deployment.status)) building++
    else if (deployment.status === 'success' && created >= weekAgo) success7d++
    else if (deployment.status === 'failed' && created >= midnight) failedToday++
  }
  return { building, success7d, failedToday }
}

export interface DayBars {
  labels: string[]
  values: number[]
}

/**
 * Deployments per local calendar day, oldest first, the last bar being today. Days are counted
 * between calendar dates, not in 24-hour steps, so a day of 23 or 25 hours still counts once.
 */
export function sevenDayBars(recent: readonly Dated[], now: Date, locale?: string): DayBars {
  const labels: string[] = []
  for (let k = 6; k >= 0; k--) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - k)
    labels.push(day.toLocaleDateString(locale, { weekday: 'short' }))
  }
  const values = [0, 0, 0, 0, 0, 0, 0]
  for (const deployment of recent) {
    const created = createdMs(deployment)
    if (Number.isNaN(created)) continue
    const d = differenceInCalendarDays(now, created)
    if (d >= 0 && d <= 6) values[6 - d]++
  }
  return { labels, values }
}

export interface DomainHealth {
  status?: string
  health_status?: string
}

export function domainState(domain: DomainHealth): StatusKind {
  if (domain.status === 'failed' || domain.health_status === 'error' || domain.health_status === 'unreachable') return 'failed'
  if (domain.health_status === 'warning') return 'warning'
  if (domain.status === 'active') return 'live'
  return 'queued'
}

export function domainChipVariant(status: string | undefined): 'success' | 'default' {
  return status === 'active' ? 'success' : 'default'
}
