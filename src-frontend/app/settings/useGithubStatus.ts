import { ref } from 'vue'
import { fetchGithubStatus } from '@/projects/api/github'
import type { GithubStatus } from './settingsRules'

/**
 * A GitHub status of its own (the screen's row and the dialog each keep one). `check` asks the
 * backend; a failure sets the status back to not known, with no message. When checks overlap,
 * only the latest one's answer is kept.
 */
export function useGithubStatus(fetchStatus: () => Promise<boolean> = fetchGithubStatus) {
  const status = ref<GithubStatus>(null)
  const checking = ref(false)
  let latest = 0

  async function check(): Promise<void> {
    const mine = ++latest
    checking.value = true
    let answer: GithubStatus = null
    try {
      answer = await fetchStatus()
    } catch {
      answer = null
    }
    if (mine !== latest) return
    status.value = answer
    checking.value = false
  }

  return { status, checking, check }
}
