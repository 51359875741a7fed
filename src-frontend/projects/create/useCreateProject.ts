import { reactive, ref } from 'vue'
import { useBootstrapStore, type BootstrapDomain, type BootstrapProject } from '@/app/bootstrap'
import { createProject, fetchGithubStatus, fetchRepositories } from '../api/github'
import type { Repository } from '../model/project'

export type CreateStep = 'repo' | 'confirm'

const LOAD_FALLBACK = 'Failed to load repositories.'
const CREATE_FALLBACK = 'Failed to create project.'

function messageOf(err: unknown, fallback: string): string {
  return (err instanceof Error && err.message) || fallback
}

/**
 * The New project dialog's state: the GitHub connection, the repository list, the chosen repository
 * and the form that names the project. `create` resolves with the new project's id, when the reply names one.
 * A create belongs to the opening that sent it: answered after the dialog was closed or opened again,
 * it resolves as not done and changes nothing on screen.
 */
export function useCreateProject() {
  const step = ref<CreateStep>('repo')
  /** Unset until the status call first answers. */
  const connected = ref<boolean | null>(null)
  const repositories = ref<Repository[]>([])
  const loading = ref(false)
  const chosen = ref<Repository | null>(null)
  const creating = ref(false)
  const error = ref<string | null>(null)
  const form = reactive({ name: '', default_branch: 'main', auto_deploy: false })

  // Closed and reopened quickly, two loads (or a create and a load) overlap: only the latest
  // opening's answers are kept.
  let opening = 0

  async function open(): Promise<void> {
    const at = ++opening
    creating.value = false
    step.value = 'repo'
    chosen.value = null
    error.value = null
    loading.value = true
    try {
      const hasGithub = await fetchGithubStatus()
      if (at !== opening) return
      connected.value = hasGithub
      if (!hasGithub) return
      const list = await fetchRepositories()
      if (at === opening) repositories.value = list
    } catch (err) {
      if (at === opening) error.value = messageOf(err, LOAD_FALLBACK)
    } finally {
      if (at === opening) loading.value = false
    }
  }

  function choose(repository: Repository): void {
    chosen.value = repository
    form.name = repository.name
    form.default_branch = repository.default_branch ? repository.default_branch : 'main'
    form.auto_deploy = false
    step.value = 'confirm'
  }

  // The step stays while a create is out, so its failure lands on the form it was sent from.
  function back(): void {
    if (!creating.value) step.value = 'repo'
  }

  /** The dialog closed: whatever is still out belongs to an opening that has ended. */
  function close(): void {
    opening++
    creating.value = false
  }

  async function create(): Promise<{ done: boolean; projectId?: string }> {
    const repository = chosen.value
    if (!repository || creating.value || form.name === '') return { done: false }
    const at = opening
    creating.value = true
    error.value = null
    try {
      const reply = await createProject({
        github_owner: repository.owner,
        github_repo: repository.name,
        name: form.name,
        default_branch: form.default_branch,
        auto_deploy: form.auto_deploy,
      })
      // The project exists from here on, whatever becomes of this dialog: list it everywhere now.
      const id = reply?.project?.id
      if (reply?.project && id !== undefined && id !== null && id !== '') {
        const domains = Array.isArray(reply.domains) ? reply.domains : []
        useBootstrapStore().addProject(reply.project as BootstrapProject, domains as unknown as BootstrapDomain[])
      }
      if (at !== opening) return { done: false }
      return { done: true, projectId: id === undefined || id === null || id === '' ? undefined : String(id) }
    } catch (err) {
      if (at === opening) error.value = messageOf(err, CREATE_FALLBACK)
      return { done: false }
    } finally {
      if (at === opening) creating.value = false
    }
  }

  return { step, connected, repositories, loading, chosen, creating, error, form, open, choose, back, close, create }
}
