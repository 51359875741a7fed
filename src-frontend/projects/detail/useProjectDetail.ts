import { computed, onScopeDispose, reactive, ref, watch, type Ref } from 'vue'
import { useRouter } from 'vue-router'
import { useDeploymentsStore, useLiveDeployments } from '@/deployments'
import { failureWords, useForegroundLoad } from '@/app/load'
import { branchOf, environmentOf, primaryDomain, type Commit, type DatabaseInfo, type Domain, type EnvironmentClass } from '../model/project'
import { useProjectsStore } from '../stores/projects'
import { fetchDatabase, fetchDomains } from './detailApi'

export type DetailTab = 'environments' | 'commits' | 'deployments' | 'build'

export const NO_DOMAIN_FLASH = 'Add a domain in the web dashboard before deploying.'
export const STARTED_FLASH = 'Deploy started — check the Deployments tab for live status.'
const DEPLOY_FALLBACK = 'Failed to start deploy.'
const ROLLBACK_FALLBACK = 'Rollback failed.'
const PROJECT_FALLBACK = 'Failed to load this project.'
/** Each tab's words for a failure that brings none of its own. */
const TAB_FALLBACK = {
  environments: 'Failed to load domains.',
  commits: 'Failed to load commits.',
  deployments: 'Failed to load deployments.',
} as const
type LoadedTab = keyof typeof TAB_FALLBACK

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
  // The Deployments panel's own flash: what a rollback that failed said.
  const deploymentsFlash = ref<string | null>(null)
  // A tab whose load failed for good shows these words with "Try again" instead of an empty state.
  const tabErrors = reactive<Record<LoadedTab, string | null>>({ environments: null, commits: null, deployments: null })

  let entry = 0
  let commitsAsked = false

  const id = computed(() => String(projectId.value))
  const project = computed(() => (projects.detail && String(projects.detail.id) === id.value ? projects.detail : null))
  const commits = computed<Commit[]>(() => (projects.commitsProjectId === id.value ? projects.commits : []))
  const projectDeployments = computed(() => deployments.byProject[id.value] ?? [])

  function failTab(which: LoadedTab, at: number, err: unknown): void {
    if (at === entry) tabErrors[which] = failureWords(err, TAB_FALLBACK[which])
  }

  /** Resolves to the failure when the list could not be read; the list then stays as it was. */
  async function loadDomains(): Promise<unknown> {
    const at = entry
    domainsLoading.value = true
    tabErrors.environments = null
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
    } catch (err) {
      // The list stays as it was; when there is none, the panel says why.
      failTab('environments', at, err)
      return err ?? new Error('')
    } finally {
      if (at === entry) domainsLoading.value = false
    }
    return null
  }

  function loadTab(which: DetailTab): void {
    if (!project.value) return
    const at = entry
    if (which === 'environments' && domains.value.length === 0) void loadDomains()
    if (which === 'commits' && (!commitsAsked || commits.value.length === 0)) {
      commitsAsked = true
      tabErrors.commits = null
      projects.fetchCommits(id.value, project.value.default_branch).catch((err) => failTab('commits', at, err))
    }
    if (which === 'deployments' && projectDeployments.value.length === 0) {
      tabErrors.deployments = null
      deployments.fetchForProject(id.value).catch((err) => failTab('deployments', at, err))
    }
  }

  // The project itself: the screen has nothing to show without it, so its failure is the screen's.
  const projectLoad = useForegroundLoad(
    () => projects.fetchProject(id.value),
    () => loadTab(tab.value),
    { fallback: PROJECT_FALLBACK },
  )

  async function enter(): Promise<void> {
    entry++
    domains.value = []
    domainsLoading.value = false
    databases.value = {}
    deploying.clear()
    rollingBack.clear()
    flash.value = null
    deploymentsFlash.value = null
    for (const which of Object.keys(tabErrors) as LoadedTab[]) tabErrors[which] = null
    commitsAsked = false
    tab.value = 'environments'
    // The selected tab's data load once the project has arrived (projectLoad's apply).
    await projectLoad.run()
  }

  async function deploy(commit: Commit): Promise<void> {
    const at = entry
    if (deploying.has(commit.sha)) return
    deploying.add(commit.sha)
    try {
      // Opened straight on Commits, the domains may not have been asked for yet.
      const failure = domains.value.length === 0 ? await loadDomains() : null
      if (at !== entry) return
      if (failure) {
        flash.value = failureWords(failure, TAB_FALLBACK.environments)
        return
      }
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
    deploymentsFlash.value = null
    try {
      await deployments.rollback(deploymentId)
    } catch (err) {
      // Told as a failed deploy is told: the backend's words, else the fixed fallback.
      if (at === entry) deploymentsFlash.value = (err instanceof Error && err.message) || ROLLBACK_FALLBACK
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
  // Leaving the screen ends the entry too: a reply that comes later must not navigate or flash.
  onScopeDispose(() => {
    entry++
  })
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
    deploymentsFlash,
    tabErrors,
    projectLoading: projectLoad.loading,
    projectError: projectLoad.error,
    deploy,
    rollback,
    /** "Try again" on the project. */
    retryProject: () => projectLoad.run(),
    /** "Try again" on a tab whose load failed. */
    retryTab: (which: DetailTab) => loadTab(which),
  }
}
