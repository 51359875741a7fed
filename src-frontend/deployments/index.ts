export { useDeploymentsStore } from './stores/deployments'
export { useLiveDeployments } from './live/useLiveDeployments'
export { useUiStore } from './stores/ui'
export {
  deploymentDotStatus,
  deploymentChipVariant,
  deploymentDisplayName,
  isInProgress,
  shortHash,
} from './model/presentation'
export type { ChipVariant } from './model/presentation'
export type {
  Deployment,
  DeploymentStatus,
  DeploymentEvent,
  DeploymentEventsReply,
  CatalogueStep,
  CatalogueStage,
  StepCatalogue,
  DeployCommitRequest,
  DeploymentActionReply,
  DeploymentListReply,
} from './model/deployment'
