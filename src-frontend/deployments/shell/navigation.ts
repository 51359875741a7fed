/** The workspace's places, in rail order; the command palette offers the same seven. */
export const NAV_ENTRIES = [
  { name: 'overview', label: 'Overview' },
  { name: 'projects', label: 'Projects' },
  { name: 'deployments', label: 'Deployments' },
  { name: 'servers', label: 'Servers' },
  { name: 'metrics', label: 'Metrics' },
  { name: 'logs', label: 'Logs' },
  { name: 'settings', label: 'Settings' },
] as const

export type NavName = (typeof NAV_ENTRIES)[number]['name']

/** The rail entry to highlight: the one whose route is shown; none on a detail screen. */
export function highlightedEntry(routeName: unknown): NavName | null {
  return NAV_ENTRIES.find((entry) => entry.name === routeName)?.name ?? null
}
