import type { StatusKind } from '@/design'

// The small rules of the settings screen: plan naming, the GitHub row and the dashboard pages.

/** yes, no, or null while not known (not checked yet, or the check failed). */
export type GithubStatus = boolean | null

export type SettingsTab = 'account' | 'git' | 'secrets' | 'plan' | 'appearance'

export const SETTINGS_TABS: { value: SettingsTab; label: string }[] = [
  { value: 'account', label: 'Account' },
  { value: 'git', label: 'Git providers' },
  { value: 'secrets', label: 'Secrets' },
  { value: 'plan', label: 'Plan' },
  { value: 'appearance', label: 'Appearance' },
]

const FREE_PLAN = 'free'

/** The subscription's raw slug for the chip; "free" when there is no subscription or no slug. */
export function planSlug(subscription: { slug?: unknown } | null | undefined): string {
  const slug = subscription?.slug
  return typeof slug === 'string' && slug !== '' ? slug : FREE_PLAN
}

/** The plan's name: its slug with the first letter upper-cased ("pro" reads "Pro"). */
export function planName(subscription: { slug?: unknown } | null | undefined): string {
  const slug = planSlug(subscription)
  return slug.charAt(0).toUpperCase() + slug.slice(1)
}

export function githubStatusText(status: GithubStatus): string {
  if (status === null) return 'Checking…'
  return status ? 'Connected' : 'Not connected'
}

export function githubDot(status: GithubStatus): StatusKind {
  return status === true ? 'live' : 'queued'
}

export type DashboardPage = 'settings' | 'billing'

/** A page of the web dashboard under the site's address (a trailing slash there is dropped). */
export function dashboardUrl(torvexUrl: string, page: DashboardPage): string {
  return `${torvexUrl.replace(/\/+$/, '')}/dashboard/${page}`
}
