/** A project as the project reply and the account summary describe it. */
export interface Project {
  id: string
  name: string
  github_owner: string
  github_repo: string
  default_branch?: string | null
  [field: string]: unknown
}

/** One repository of the signed-in user's GitHub account. */
export interface Repository {
  owner: string
  name: string
  default_branch?: string | null
  private?: boolean
}

/** One commit of a repository branch. */
export interface Commit {
  sha: string
  commit: {
    message?: string
    author?: { name?: string; email?: string; date?: string }
  }
}

export interface DomainBranch {
  id: string
  branch: string
  auto_deploy?: boolean
  server?: { name?: string; type?: string } | null
  deploy_path?: string | null
}

/** A domain of a project; the account summary carries only its first fields. */
export interface Domain {
  id: string
  project_id?: string
  domain: string
  status?: string
  is_primary?: boolean
  ssl_status?: string | null
  deploy_path?: string | null
  branches?: DomainBranch[]
  [field: string]: unknown
}

export interface DatabaseInfo {
  database_name: string
  db_type: string
}

/** Body of POST "/projects"; the field order is the order the backend documents. */
export interface CreateProjectRequest {
  github_owner: string
  github_repo: string
  name: string
  default_branch: string
  auto_deploy: boolean
}

export interface CreateProjectReply {
  project?: Partial<Project>
  domains?: Domain[]
  [field: string]: unknown
}

export type EnvironmentClass = 'production' | 'staging'

const STAGING_BRANCHES = new Set(['staging', 'develop', 'development', 'test', 'acceptance'])

/** Which environment a branch deploys to: a few well-known names are staging, every other is production. */
export function environmentOf(branch: string): EnvironmentClass {
  return STAGING_BRANCHES.has(branch.toLowerCase()) ? 'staging' : 'production'
}

/** The branch a project deploys: its default branch, or "main" when that is empty or missing. */
export function branchOf(project: Pick<Project, 'default_branch'> | null | undefined): string {
  const branch = project?.default_branch
  return typeof branch === 'string' && branch !== '' ? branch : 'main'
}

/** The first domain marked primary, else the first domain; none for an empty list. */
export function primaryDomain<D extends Pick<Domain, 'is_primary'>>(domains: readonly D[]): D | undefined {
  return domains.find((domain) => domain.is_primary === true) ?? domains[0]
}

/** A project's domains in list order, matched by id as text. */
export function domainsOfProject<D extends { project_id?: unknown }>(domains: readonly D[] | null | undefined, projectId: string): D[] {
  return (domains ?? []).filter((domain) => String(domain.project_id) === String(projectId))
}

/** The first line of a commit message, up to the first line break. */
export function firstLine(message: string | null | undefined): string {
  return (message ?? '').split(/\r?\n|\r/, 1)[0] ?? ''
}

/** The commits query: `project_id` first, then `branch` only when one is given. */
export function commitsQuery(projectId: string, branch?: string | null): string {
  const query = new URLSearchParams({ project_id: projectId })
  if (typeof branch === 'string' && branch !== '') query.append('branch', branch)
  return query.toString()
}

/** "{n} project" with "s" unless n is 1. */
export function projectCount(n: number): string {
  return `${n} project${n === 1 ? '' : 's'}`
}
