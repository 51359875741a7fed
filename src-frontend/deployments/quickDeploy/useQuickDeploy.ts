import { computed, ref } from 'vue'
import { useBootstrapStore } from '@/app/bootstrap'
import { branchOf, domainsOfProject, primaryDomain, useProjectsStore, type Commit, type Project } from '@/projects'
import { useDeploymentsStore } from '../stores/deployments'

export const NO_DOMAIN = 'This project has no domain configured — add one in the web dashboard first.'
const COMMITS_FALLBACK = 'Failed to load commits.'
const DEPLOY_FALLBACK = 'Failed to start deploy.'

function messageOf(err: unknown, fallback: string): string {
  return (err instanceof Error && err.message) || fallback
}

/**
 * Quick deploy's state: a project of the account summary, one of its commits, and one deploy of that
 * commit to the project's default branch and primary domain. `deploy` resolves with the new
 * deployment's id when the backend names one. A deploy belongs to the opening that sent it: once the
 * dialog has been reset (closed), its late result changes nothing and resolves as not done.
 */
export function useQuickDeploy() {
  const bootstrap = useBootstrapStore()
  const projects = useProjectsStore()
  const deployments = useDeploymentsStore()

  const projectId = ref('')
  const commitSha = ref('')
  const commits = ref<Commit[]>([])
  const loadingCommits = ref(false)
  const starting = ref(false)
  const error = ref<string | null>(null)

  const project = computed<Project | undefined>(() => (projectId.value ? projects.findFromBootstrap(projectId.value) : undefined))
  const branch = computed(() => branchOf(project.value))
  const canDeploy = computed(() => projectId.value !== '' && commitSha.value !== '' && !starting.value)
  // Bumped by every reset, so a deploy still out when the dialog closes cannot touch the next opening.
  let opening = 0

  async function chooseProject(id: string): Promise<void> {
    projectId.value = id
    commitSha.value = ''
    commits.value = []
    if (!id) {
      loadingCommits.value = false
      return
    }
    loadingCommits.value = true
    error.value = null
    try {
      const list = await projects.fetchCommits(id, projects.findFromBootstrap(id)?.default_branch)
      // A reply for a project that is no longer selected is dropped.
      if (projectId.value === id) commits.value = list
    } catch (err) {
      if (projectId.value === id) error.value = messageOf(err, COMMITS_FALLBACK)
    } finally {
      if (projectId.value === id) loadingCommits.value = false
    }
  }

  async function deploy(): Promise<{ done: boolean; deploymentId?: string }> {
    if (!projectId.value || !commitSha.value || starting.value) return { done: false }
    const target = primaryDomain(domainsOfProject(bootstrap.data?.domains, projectId.value))
    if (!target) {
      error.value = NO_DOMAIN
      return { done: false }
    }
    const at = opening
    starting.value = true
    error.value = null
    try {
      const reply = await deployments.deployCommit({
        project_id: projectId.value,
        domain_id: target.id,
        branch: branch.value,
        commit_sha: commitSha.value,
      })
      if (at !== opening) return { done: false }
      const id = reply?.deployment_id
      return { done: true, deploymentId: id === undefined || id === null || id === '' ? undefined : String(id) }
    } catch (err) {
      if (at === opening) error.value = messageOf(err, DEPLOY_FALLBACK)
      return { done: false }
    } finally {
      if (at === opening) starting.value = false
    }
  }

  /** Forgets the choice, so the dialog opens empty the next time. */
  function reset(): void {
    opening++
    starting.value = false
    projectId.value = ''
    commitSha.value = ''
    commits.value = []
    loadingCommits.value = false
    error.value = null
  }

  return { projectId, commitSha, commits, loadingCommits, starting, error, project, branch, canDeploy, chooseProject, deploy, reset }
}
