import { ref, watch } from 'vue'
import { useRouter } from 'vue-router'
import { useDeploymentsStore } from '../stores/deployments'
import type { DeploymentFollow } from './useDeploymentFollow'

export const ACTION_TEXTS = {
  cancelled: 'Deployment cancelled.',
  cancelFailed: 'Failed to cancel deployment.',
  rollbackStarted: 'Rollback started.',
  rollbackFailed: 'Rollback failed.',
  deployStarted: 'Deploy started.',
  deployFailed: 'Failed to start deploy.',
} as const

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : ''
}

/**
 * Cancel, rollback and deploy again on the shown deployment, their busy flags, the two dialogs and
 * the status line. An action that ends after the screen moved to another deployment changes nothing.
 */
export function useDeploymentActions(follow: DeploymentFollow) {
  const store = useDeploymentsStore()
  const router = useRouter()
  const cancelling = ref(false)
  const rollingBack = ref(false)
  const deployingAgain = ref(false)
  const cancelOpen = ref(false)
  const rollbackOpen = ref(false)
  const statusLine = ref<string | null>(null)

  function reset(): void {
    cancelling.value = false
    rollingBack.value = false
    deployingAgain.value = false
    cancelOpen.value = false
    rollbackOpen.value = false
    statusLine.value = null
  }
  watch(follow.currentId, reset)

  /** The id of the deployment an action created, when the reply names one. */
  function createdId(reply: { deployment_id?: unknown } | undefined): string | null {
    const id = reply?.deployment_id
    if (typeof id === 'number' && Number.isFinite(id)) return String(id)
    return typeof id === 'string' && id !== '' ? id : null
  }

  async function openDeployment(id: string): Promise<void> {
    try {
      await router.push({ name: 'deployment-detail', params: { id } })
    } catch {
      // A refused navigation leaves the screen as it is.
    }
  }

  async function cancel(): Promise<void> {
    if (cancelling.value) return
    const id = follow.currentId()
    cancelling.value = true
    try {
      await store.cancel(id)
      if (!follow.isCurrent(id)) return
      statusLine.value = ACTION_TEXTS.cancelled
      void follow.reload()
    } catch (err) {
      if (follow.isCurrent(id)) statusLine.value = messageOf(err) || ACTION_TEXTS.cancelFailed
    } finally {
      if (follow.isCurrent(id)) {
        cancelling.value = false
        cancelOpen.value = false
      }
    }
  }

  async function rollback(): Promise<void> {
    if (rollingBack.value) return
    const id = follow.currentId()
    rollingBack.value = true
    try {
      const reply = await store.rollback(id)
      if (!follow.isCurrent(id)) return
      const next = createdId(reply)
      if (next) {
        await openDeployment(next)
      } else {
        statusLine.value = ACTION_TEXTS.rollbackStarted
        void follow.reload()
      }
    } catch (err) {
      if (follow.isCurrent(id)) statusLine.value = messageOf(err) || ACTION_TEXTS.rollbackFailed
    } finally {
      if (follow.isCurrent(id)) {
        rollingBack.value = false
        rollbackOpen.value = false
      }
    }
  }

  async function deployAgain(): Promise<void> {
    const shown = follow.deployment.value
    // Two presses before the button shows "Starting…" would otherwise deploy twice.
    if (!shown || deployingAgain.value) return
    const id = follow.currentId()
    deployingAgain.value = true
    statusLine.value = null
    try {
      const reply = await store.deployCommit({
        project_id: shown.project_id ?? '',
        domain_id: shown.domain_id ?? '',
        branch: shown.branch ?? '',
        commit_sha: shown.commit_sha ?? '',
      })
      if (!follow.isCurrent(id)) return
      const next = createdId(reply)
      if (next) await openDeployment(next)
      else statusLine.value = ACTION_TEXTS.deployStarted
    } catch (err) {
      if (follow.isCurrent(id)) statusLine.value = messageOf(err) || ACTION_TEXTS.deployFailed
    } finally {
      if (follow.isCurrent(id)) deployingAgain.value = false
    }
  }

  return { cancelling, rollingBack, deployingAgain, cancelOpen, rollbackOpen, statusLine, cancel, rollback, deployAgain }
}
