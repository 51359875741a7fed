import type { StatusKind } from '@/design/components/types'
import type { Deployment, DeploymentStatus } from './deployment'

/** The colour variants of the kit's chip. */
export type ChipVariant = 'default' | 'signal' | 'success' | 'warning' | 'danger' | 'violet'

interface StatusPresentation {
  dot: StatusKind
  chip: ChipVariant
}

const PRESENTATION: Record<DeploymentStatus, StatusPresentation> = {
  queued: { dot: 'queued', chip: 'default' },
  building: { dot: 'building', chip: 'signal' },
  success: { dot: 'live', chip: 'success' },
  failed: { dot: 'failed', chip: 'danger' },
  cancelled: { dot: 'rolledback', chip: 'violet' },
  rolledback: { dot: 'rolledback', chip: 'violet' },
}

// A status the backend adds later looks like a waiting one until the UI learns its meaning.
const UNKNOWN: StatusPresentation = { dot: 'queued', chip: 'default' }

function presentation(status: string | null | undefined): StatusPresentation {
  return typeof status === 'string' && Object.hasOwn(PRESENTATION, status)
    ? PRESENTATION[status as DeploymentStatus]
    : UNKNOWN
}

export function deploymentDotStatus(status: string | null | undefined): StatusKind {
  return presentation(status).dot
}

export function deploymentChipVariant(status: string | null | undefined): ChipVariant {
  return presentation(status).chip
}

/** Queued or building, nothing else: the one rule behind every poller and the tray count. */
export function isInProgress(status: string | null | undefined): boolean {
  return status === 'queued' || status === 'building'
}

/** `project_name`, else "{github_owner}/{github_repo}". */
export function deploymentDisplayName(deployment: Pick<Deployment, 'project_name' | 'github_owner' | 'github_repo'>): string {
  if (deployment.project_name) return deployment.project_name
  return `${deployment.github_owner ?? ''}/${deployment.github_repo ?? ''}`
}

/** The first 7 characters of a commit hash; empty when there is none. */
export function shortHash(commitSha: string | null | undefined): string {
  return typeof commitSha === 'string' ? commitSha.slice(0, 7) : ''
}
