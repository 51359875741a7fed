import type { Deployment } from '../model/deployment'

export type StatusFilter = 'all' | 'building' | 'success' | 'failed' | 'queued'

export const STATUS_FILTERS: readonly { value: StatusFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'building', label: 'Building' },
  { value: 'success', label: 'Success' },
  { value: 'failed', label: 'Failed' },
  { value: 'queued', label: 'Queued' },
]

/** "all" keeps every deployment; any other filter keeps those whose status is exactly it, in order. */
export function filterByStatus(deployments: readonly Deployment[], filter: StatusFilter): Deployment[] {
  return filter === 'all' ? [...deployments] : deployments.filter((d) => d.status === filter)
}
