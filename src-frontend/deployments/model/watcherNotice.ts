import type { Deployment } from './deployment'
import { deploymentDisplayName } from './presentation'

export interface WatcherNotice {
  title: string
  body: string
}

/** The name a notification uses: the display name, or "Deployment" when the record names nothing. */
export function noticeName(deployment: Deployment): string {
  if (deployment.project_name) return deployment.project_name
  if (deployment.github_owner || deployment.github_repo) return deploymentDisplayName(deployment)
  return 'Deployment'
}

/**
 * What to tell the user when a deployment moves from `previous` to its current status: only a
 * deployment last seen queued or building that is now live or failed is worth a notification.
 */
export function finishNotice(previous: string | undefined, deployment: Deployment): WatcherNotice | null {
  if (previous !== 'queued' && previous !== 'building') return null
  const name = noticeName(deployment)
  if (deployment.status === 'success') return { title: 'Deployment live', body: `${name} deployed successfully.` }
  if (deployment.status === 'failed') return { title: 'Deployment failed', body: `${name} failed to deploy.` }
  return null
}
