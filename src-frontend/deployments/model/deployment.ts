/** One deployment as the backend describes it; every field may be missing and each reader says what stands in. */
export interface Deployment {
  id: string
  project_id?: string
  domain_id?: string
  project_name?: string
  github_owner?: string
  github_repo?: string
  branch?: string
  commit_sha?: string
  commit_message?: string
  status?: string
  deployment_number?: number
  deployment_url?: string
  created_at?: string
  build_completed_at?: string
  error_message?: string
  build_log?: string
  [field: string]: unknown
}

/** The statuses the backend is known to send; others may arrive and are shown as their own word. */
export type DeploymentStatus = 'queued' | 'building' | 'success' | 'failed' | 'cancelled' | 'rolledback'

/** One entry of "/deployments/{id}/events". */
export interface DeploymentEvent {
  type: string
  step_key?: string
  message?: string
  level?: string
  created_at?: string
  [field: string]: unknown
}

/** The reply of "/deployments/{id}/events": events newer than the cursor sent as `since`. */
export interface DeploymentEventsReply {
  events?: DeploymentEvent[]
  last_seq?: number
}

export interface CatalogueStep {
  key: string
  label: string
  stage: string
}

export interface CatalogueStage {
  key: string
  label: string
}

/** The reply of "/deployment/steps"; either list may be missing. */
export interface StepCatalogue {
  steps?: CatalogueStep[]
  stages?: CatalogueStage[]
}

/** Body of POST "/deployments/deploy-commit"; all four fields are always sent. */
export interface DeployCommitRequest {
  project_id: string
  domain_id: string
  branch: string
  commit_sha: string
}

/** Reply of deploy-commit and rollback: the id of the deployment the backend created, when it says. */
export interface DeploymentActionReply {
  deployment_id?: string
  [field: string]: unknown
}

/** A list reply of "/deployments"; `deployments` may be missing or null. */
export interface DeploymentListReply {
  deployments?: Deployment[] | null
  [field: string]: unknown
}
