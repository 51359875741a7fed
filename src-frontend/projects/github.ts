import { api } from '@/app/api'

// GitHub as the backend sees it for the signed-in account.

/** Whether the account has GitHub connected: GET "/auth/github-status" through the API client. */
export async function fetchGithubStatus(): Promise<boolean> {
  const reply = await api.get<{ has_github?: unknown }>('/auth/github-status')
  return reply?.has_github === true
}
