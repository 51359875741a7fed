import { api, apiPath } from '@/app/api'

/** One server of the account with its latest readings; every reading may be missing. */
export interface ServerSummary {
  id: string
  name: string
  type?: string
  status: string
  last_seen_at?: string
  cpu_usage?: number
  memory_usage?: number
  disk_usage?: number
  load_avg?: number
}

export interface MetricDataset {
  label: string
  data: number[]
}

/** A time series: x-axis labels and one dataset per measure, aligned with the labels. */
export interface MetricSeries {
  labels: string[]
  datasets: MetricDataset[]
}

export interface EndpointStat {
  endpoint: string
  requests: number
  avg_duration?: number
  error_rate?: number
}

export interface LogEntry {
  created_at?: string
  timestamp?: string
  level: string
  message: string
  category?: string
}

export type RangeKey = '1h' | '24h' | '7d' | '30d'

export interface LogQuery {
  level?: string
  search?: string
  limit?: number
}

const DEFAULT_RANGE: RangeKey = '24h'
const DEFAULT_LOG_LIMIT = 200

function listOrEmpty<T>(reply: unknown, key: string): T[] {
  const list = (reply as Record<string, unknown> | null | undefined)?.[key]
  return Array.isArray(list) ? (list as T[]) : []
}

function toSeries(reply: unknown): MetricSeries {
  return { labels: listOrEmpty<string>(reply, 'labels'), datasets: listOrEmpty<MetricDataset>(reply, 'datasets') }
}

/** The query of a logs request: `level` (not for "all"), `search` (when not empty), then `limit`. */
export function logsQuery(options: LogQuery = {}): string {
  const query = new URLSearchParams()
  if (options.level && options.level !== 'all') query.append('level', options.level)
  if (options.search) query.append('search', options.search)
  query.append('limit', String(options.limit ?? DEFAULT_LOG_LIMIT))
  return query.toString()
}

// Range keys come from a fixed list; a server id comes from the backend and is encoded (apiPath).
export const monitoring = {
  async fetchServersSummary(): Promise<ServerSummary[]> {
    return listOrEmpty<ServerSummary>(await api.get('/monitoring/servers-summary'), 'servers')
  },
  async fetchServerMetrics(serverId: string, range: RangeKey = DEFAULT_RANGE): Promise<MetricSeries> {
    return toSeries(await api.get(apiPath`/monitoring/server-metrics?range=${range}&server_id=${serverId}`))
  },
  async fetchRequestSeries(range: RangeKey = DEFAULT_RANGE): Promise<MetricSeries> {
    return toSeries(await api.get(`/monitoring/requests?range=${range}`))
  },
  async fetchErrorSeries(range: RangeKey = DEFAULT_RANGE): Promise<MetricSeries> {
    return toSeries(await api.get(`/monitoring/errors?range=${range}`))
  },
  async fetchTopEndpoints(range: RangeKey = DEFAULT_RANGE): Promise<EndpointStat[]> {
    return listOrEmpty<EndpointStat>(await api.get(`/monitoring/top-endpoints?range=${range}`), 'endpoints')
  },
  async fetchLogs(options: LogQuery = {}): Promise<LogEntry[]> {
    return listOrEmpty<LogEntry>(await api.get(`/logs?${logsQuery(options)}`), 'logs')
  },
}
