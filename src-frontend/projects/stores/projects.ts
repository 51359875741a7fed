import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api, apiPath } from '@/app/api'
import { useBootstrapStore } from '@/app/bootstrap'
import { commitsQuery, type Commit, type Project } from '../model/project'

const DETAIL_FALLBACK = 'Failed to load project'

/** One project's detail and one branch's commits, each as last fetched; the project list is the account summary's. */
export const useProjectsStore = defineStore('projects', () => {
  const bootstrap = useBootstrapStore()
  const detail = ref<Project | null>(null)
  const commits = ref<Commit[]>([])
  const loadingDetail = ref(false)
  const loadingCommits = ref(false)
  const error = ref<string | null>(null)
  /** The project whose commits `commits` holds, so a screen can tell another project's list from its own. */
  const commitsProjectId = ref<string | null>(null)
  // Overlapping fetches: only the one asked last may write, so a slow earlier reply never replaces a newer one.
  let detailTicket = 0
  let commitsTicket = 0

  function listFromBootstrap(): Project[] {
    const projects = bootstrap.data?.projects
    return Array.isArray(projects) ? (projects as Project[]) : []
  }

  function findFromBootstrap(id: string): Project | undefined {
    return listFromBootstrap().find((project) => String(project.id) === String(id))
  }

  async function fetchProject(id: string): Promise<Project> {
    const ticket = ++detailTicket
    loadingDetail.value = true
    error.value = null
    try {
      const reply = await api.get<Project>(apiPath`/projects/${id}`)
      if (ticket === detailTicket) detail.value = reply
      return reply
    } catch (err) {
      if (ticket === detailTicket) error.value = (err instanceof Error && err.message) || DETAIL_FALLBACK
      throw err
    } finally {
      if (ticket === detailTicket) loadingDetail.value = false
    }
  }

  function keepCommits(projectId: string, list: Commit[]): void {
    commits.value = list
    commitsProjectId.value = String(projectId)
  }

  async function fetchCommits(projectId: string, branch?: string | null): Promise<Commit[]> {
    const ticket = ++commitsTicket
    loadingCommits.value = true
    try {
      const reply = await api.get<{ commits?: unknown } | null>(`/github/commits?${commitsQuery(projectId, branch)}`)
      const list = Array.isArray(reply?.commits) ? (reply.commits as Commit[]) : []
      if (ticket === commitsTicket) keepCommits(projectId, list)
      return list
    } catch (err) {
      if (ticket === commitsTicket) keepCommits(projectId, [])
      throw err
    } finally {
      if (ticket === commitsTicket) loadingCommits.value = false
    }
  }

  return {
    detail,
    commits,
    loadingDetail,
    loadingCommits,
    error,
    commitsProjectId,
    listFromBootstrap,
    findFromBootstrap,
    fetchProject,
    fetchCommits,
  }
})
