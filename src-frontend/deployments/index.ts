export { useDeploymentsStore } from './stores/deployments'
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
