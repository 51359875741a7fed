import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '@/app/api'

/** A project as the account summary lists it. */
export interface BootstrapProject {
  id: string
  name: string
  github_owner: string
  github_repo: string
  default_branch?: string
  [field: string]: unknown
}

/** A domain as the account summary lists it. */
export interface BootstrapDomain {
  id: string
  project_id: string
  domain: string
  status: string
  health_status?: string
  is_primary?: boolean
  [field: string]: unknown
}

/** The account summary from "/bootstrap". Lists may be absent; readers treat them as empty. */
export interface BootstrapPayload {
  projects?: BootstrapProject[]
  domains?: BootstrapDomain[]
  servers?: unknown[]
  subscription?: { slug?: string; [field: string]: unknown }
  [field: string]: unknown
}

const LOAD_FALLBACK = 'Failed to load Torvex data'

/** The signed-in account's summary, loaded once per pass through the connecting screen. */
export const useBootstrapStore = defineStore('bootstrap', () => {
  const data = ref<BootstrapPayload | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)

  async function load(): Promise<BootstrapPayload> {
    loading.value = true
    error.value = null
    try {
      const payload = await api.get<BootstrapPayload>('/bootstrap')
      data.value = payload
      return payload
    } catch (err) {
      // An earlier summary stays readable after a failed load.
      error.value = (err instanceof Error && err.message) || LOAD_FALLBACK
      throw err
    } finally {
      loading.value = false
    }
  }

  /**
   * A project the user has just created, with the domains its reply brought: added to the summary
   * at once, so the projects list and the command palette show it without another load.
   */
  function addProject(project: BootstrapProject, domains: BootstrapDomain[] = []): void {
    const current = data.value ?? {}
    const projects = Array.isArray(current.projects) ? current.projects : []
    const known = Array.isArray(current.domains) ? current.domains : []
    const id = String(project.id)
    const newDomains = domains.filter((d) => !known.some((k) => String(k.id) === String(d.id)))
    data.value = {
      ...current,
      projects: [...projects.filter((p) => String(p.id) !== id), project],
      domains: [...known, ...newDomains],
    }
  }

  return { data, loading, error, load, addProject }
})
