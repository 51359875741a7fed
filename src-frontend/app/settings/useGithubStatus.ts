import { ref } from 'vue'
import { failureWords } from '@/app/load'
import { fetchGithubStatus } from '@/projects'
import type { GithubStatus } from './settingsRules'

export const GITHUB_CHECK_FALLBACK = 'Failed to check the GitHub connection.'

/**
 * A GitHub status of its own (the screen's row and the dialog each keep one). `check` asks the
 * backend; a failure sets the status back to not known and keeps the failure's words in `error`,
 * for a screen that tells them. A background check (`check(true)`, the re-check after the dialog
 * closes) that fails keeps what is shown instead. When checks overlap, only the latest one's
 * answer is kept.
 */
export function useGithubStatus(fetchStatus: () => Promise<boolean> = fetchGithubStatus) {
  const status = ref<GithubStatus>(null)
  const checking = ref(false)
  const error = ref<string | null>(null)
  let latest = 0

  async function check(background = false): Promise<void> {
    const mine = ++latest
    checking.value = true
    if (!background) error.value = null
    let answer: GithubStatus = null
    let failure: unknown = null
    try {
      answer = await fetchStatus()
    } catch (err) {
      failure = err ?? new Error('')
    }
    if (mine !== latest) return
    checking.value = false
    if (failure === null) {
      status.value = answer
      error.value = null
    } else if (!background) {
      status.value = null
      error.value = failureWords(failure, GITHUB_CHECK_FALLBACK)
    }
  }

  return { status, checking, error, check }
}
