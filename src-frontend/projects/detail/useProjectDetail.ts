import { computed, reactive, ref, watch, type Ref } from 'vue'
import { useRouter } from 'vue-router'
import { useLiveDeployments } from '@/deployments'
import { useDeploymentsStore } from '@/deployments/stores/deployments'
import { branchOf, environmentOf, primaryDomain, type Commit, type DatabaseInfo, type Domain, type EnvironmentClass } from '../model/project'
import { useProjectsStore } from '../stores/projects'
import { fetchDatabase, fetchDomains } from './detailApi'

export type DetailTab = 'environments' | 'commits' | 'deployments' | 'build'

export const NO_DOMAIN_FLASH = 'Add a domain in the web dashboard before deploying.'
export const STARTED_FLASH = 'Deploy started — check the Deployments tab for live status.'
const DEPLOY_FALLBACK = 'Failed to start deploy.'

/**
 * The project detail screen's state for the project id in `projectId`. Whatever was held for another
 * id is dropped on entry, and replies that arrive for an id no longer shown are ignored.
 */
export function useProjectDetail(projectId: Ref<string>) {
  const router = useRouter()
  const projects = useProjectsStore()
  const deployments = useDeploymentsStore()

  const tab = ref<DetailTab>('environments')
  const domains = ref<Domain[]>([])
  const domainsLoading = ref(false)
  const databases = ref<Partial<Record<EnvironmentClass, DatabaseInfo | null>>>({})
  // Per-row marks: one row's request never disables another row.
  const deploying = reactive(new Set<string>())
  const rollingBack = reactive(new Set<string>())
  const flash = ref<string | null>(null)

  let entry = 0
  let commitsAsked = false

  const id = computed(() => String(projectId.value))
  const project = computed(() => (projects.detail && String(projects.detail.id) === id.value ? projects.detail : null))
  const commits = computed<Commit[]>(() => (projects.commitsProjectId === id.value ? projects.commits : []))
  const projectDeployments = computed(() => deployments.byProject[id.value] ?? [])

  async function loadDomains(): Promise<void> {
    const at = entry
    domainsLoading.value = true
    try {
      const list = await fetchDomains(id.value)
      if (at !== entry) return
      domains.value = list
      const classes = new Set(list.flatMap((d) => (d.branches ?? []).map((b) => environmentOf(String(b.branch ?? '')))))
      await Promise.all(
        [...classes].map(async (environment) => {
          const database = await fetchDatabase(id.value, environment)
          if (at === entry) databases.value = { ...databases.value, [environment]: database }
        }),
      )
    } catch {
      // The list stays as it was.
    } finally {
      if (at === entry) domainsLoading.value = false
    }
  }

  function loadTab(which: DetailTab): void {
    if (!project.value) return
    if (which === 'environments' && domains.value.length === 0) void loadDomains()
    if (which === 'commits' && (!commitsAsked || commits.value.length === 0)) {
      commitsAsked = true
      projects.fetchCommits(id.value, project.value.default_branch).catch(() => {})
    }
    if (which === 'deployments' && projectDeployments.value.length === 0) {
      deployments.fetchForProject(id.value).catch(() => {})
    }
  }

  async function enter(): Promise<void> {
    const at = ++entry
    domains.value = []
    domainsLoading.value = false
    databases.value = {}
    deploying.clear()
    rollingBack.clear()
    flash.value = null
    commitsAsked = false
    tab.value = 'environments'
    try {
      await projects.fetchProject(id.value)
    } catch {
      // The placeholder stays.
    }
    if (at === entry) loadTab(tab.value)
  }

  async function deploy(commit: Commit): Promise<void> {
    const at = entry
    if (deploying.has(commit.sha)) return
    deploying.add(commit.sha)
    try {
      // Opened straight on Commits, the domains may not have been asked for yet.
      if (domains.value.length === 0) await loadDomains()
      if (at !== entry) return
      const target = primaryDomain(domains.value)
      if (!target) {
        flash.value = NO_DOMAIN_FLASH
        return
      }
      flash.value = null
      const reply = await deployments.deployCommit({
        project_id: id.value,
        domain_id: String(target.id),
        branch: branchOf(project.value),
        commit_sha: commit.sha,
      })
      if (at !== entry) return
      const deploymentId = reply?.deployment_id
      if (deploymentId !== undefined && deploymentId !== null && deploymentId !== '') {
        void router.push({ name: 'deployment-detail', params: { id: String(deploymentId) } }).catch(() => {})
        return
      }
      flash.value = STARTED_FLASH
      tab.value = 'deployments'
      deployments.fetchForProject(id.value).catch(() => {})
    } catch (err) {
      if (at === entry) flash.value = (err instanceof Error && err.message) || DEPLOY_FALLBACK
    } finally {
      if (at === entry) deploying.delete(commit.sha)
    }
  }

  async function rollback(deploymentId: string): Promise<void> {
    const at = entry
    if (rollingBack.has(deploymentId)) return
    rollingBack.add(deploymentId)
    try {
      await deployments.rollback(deploymentId)
    } catch {
      // No message: the button returns to "Rollback" and the list shows what happened.
    }
    try {
      if (at === entry) await deployments.fetchForProject(id.value)
    } catch {
      // The previous list stays.
    } finally {
      if (at === entry) rollingBack.delete(deploymentId)
    }
  }

  watch(id, () => void enter(), { immediate: true })
  watch(tab, (which) => loadTab(which))
  // The Deployments tab follows what the deployment watcher sees.
  useLiveDeployments(() => {
    if (tab.value === 'deployments' && project.value) return deployments.refreshForProject(id.value)
  })

  return {
    tab,
    project,
    domains,
    domainsLoading,
    databases,
    commits,
    loadingCommits: computed(() => projects.loadingCommits),
    deployments: projectDeployments,
    loadingDeployments: computed(() => deployments.loading),
    deploying,
    rollingBack,
    flash,
    deploy,
    rollback,
  }
}
