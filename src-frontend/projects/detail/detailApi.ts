import { api, apiPath } from '@/app/api'
import type { DatabaseInfo, Domain, EnvironmentClass } from '../model/project'

/** The project's domains with their branch mappings, in reply order. */
export async function fetchDomains(projectId: string): Promise<Domain[]> {
  const reply = await api.get<{ domains?: unknown } | null>(apiPath`/domains?project_id=${projectId}`)
  return Array.isArray(reply?.domains) ? (reply.domains as Domain[]) : []
}

/** The database of one environment of the project; none when there is none or it cannot be read. */
export async function fetchDatabase(projectId: string, environment: EnvironmentClass): Promise<DatabaseInfo | null> {
  try {
    const path = apiPath`/migrations/database?project_id=${projectId}&environment=${environment}`
    const reply = await api.get<{ database?: DatabaseInfo | null } | null>(path)
    return reply?.database ?? null
  } catch {
    return null
  }
}
