import { api } from '@/app/api'
import type { CreateProjectReply, CreateProjectRequest, Repository } from '../model/project'

/** Whether the signed-in account has GitHub connected. */
export async function fetchGithubStatus(): Promise<boolean> {
  const reply = await api.get<{ has_github?: unknown } | null>('/auth/github-status')
  return reply?.has_github === true
}

/** The repositories of the connected GitHub account, in reply order. */
export async function fetchRepositories(): Promise<Repository[]> {
  const reply = await api.get<{ repositories?: unknown } | null>('/github/repositories')
  return Array.isArray(reply?.repositories) ? (reply.repositories as Repository[]) : []
}

/** Links a repository as a new project; the fields are sent in the documented order. */
export function createProject(body: CreateProjectRequest): Promise<CreateProjectReply | undefined> {
  const { github_owner, github_repo, name, default_branch, auto_deploy } = body
  return api.post<CreateProjectReply | undefined>('/projects', { github_owner, github_repo, name, default_branch, auto_deploy })
}
