import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api, apiPath } from '@/app/api'
import type { DeployCommitRequest, Deployment, DeploymentActionReply, DeploymentListReply } from '../model/deployment'

const LOAD_FALLBACK = 'Failed to load deployments'

function listOf(reply: DeploymentListReply | null | undefined): Deployment[] {
  return Array.isArray(reply?.deployments) ? reply.deployments : []
}

/** Deployment lists and the three deployment actions; the one place that loads lists of deployments. */
export const useDeploymentsStore = defineStore('deployments', () => {
  const recent = ref<Deployment[]>([])
  const byProject = ref<Record<string, Deployment[]>>({})
  const loading = ref(false)
  const error = ref<string | null>(null)

  // Both loads share one flag: the first to finish clears it, and the later reply wins its list.
  // The path is built inside, so an id refused there fails like the request would.
  async function loadList(path: () => string, keep: (list: Deployment[]) => void): Promise<Deployment[]> {
    loading.value = true
    try {
      const list = listOf(await api.get<DeploymentListReply | null>(path()))
      keep(list)
      return list
    } catch (err) {
      error.value = (err instanceof Error && err.message) || LOAD_FALLBACK
      throw err
    } finally {
      loading.value = false
    }
  }

  function fetchRecent(limit = 10): Promise<Deployment[]> {
    error.value = null
    return loadList(() => `/deployments?limit=${limit}`, (list) => {
      recent.value = list
    })
  }

  function fetchForProject(projectId: string, limit = 20): Promise<Deployment[]> {
    return loadList(() => apiPath`/deployments?project_id=${projectId}&limit=${limit}`, (list) => {
      byProject.value = { ...byProject.value, [projectId]: list }
    })
  }

  // Background refreshes, for lists already on screen: no loading flag, no error message, and a
  // failure keeps the list as it was.
  async function refreshRecent(limit: number): Promise<void> {
    try {
      recent.value = listOf(await api.get<DeploymentListReply | null>(`/deployments?limit=${limit}`))
    } catch {
      // The next change the watcher sees tries again.
    }
  }

  async function refreshForProject(projectId: string, limit = 20): Promise<void> {
    try {
      const list = listOf(await api.get<DeploymentListReply | null>(apiPath`/deployments?project_id=${projectId}&limit=${limit}`))
      byProject.value = { ...byProject.value, [projectId]: list }
    } catch {
      // As above.
    }
  }

  function deployCommit(request: DeployCommitRequest): Promise<DeploymentActionReply | undefined> {
    const { project_id, domain_id, branch, commit_sha } = request
    return api.post<DeploymentActionReply | undefined>('/deployments/deploy-commit', {
      project_id,
      domain_id,
      branch,
      commit_sha,
    })
  }

  async function rollback(id: string, note?: string | null): Promise<DeploymentActionReply | undefined> {
    const path = apiPath`/deployments/${id}/rollback`
    return typeof note === 'string' && note !== ''
      ? api.post<DeploymentActionReply | undefined>(path, { note })
      : api.post<DeploymentActionReply | undefined>(path)
  }

  async function cancel(id: string): Promise<void> {
    await api.post(apiPath`/deployments/${id}/cancel`)
  }

  return {
    recent,
    byProject,
    loading,
    error,
    fetchRecent,
    fetchForProject,
    refreshRecent,
    refreshForProject,
    deployCommit,
    rollback,
    cancel,
  }
})
