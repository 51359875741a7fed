import type { LogLine } from '@/design'
import { clockTime } from '@/app/format/dateTime'
import type { LogEntry } from '../api'

export type LogLevelFilter = 'all' | 'info' | 'warning' | 'error'

export const LEVEL_CHIPS: { value: LogLevelFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'info', label: 'Info' },
  { value: 'warning', label: 'Warning' },
  { value: 'error', label: 'Error' },
]

export const AUTO_REFRESH_MS = 10_000
export const LOG_LIMIT = 200

function consoleLevel(level: string | undefined): string {
  if (level === 'error') return 'ERROR'
  if (level === 'warning') return 'WARN'
  return 'INFO'
}

/** A platform log entry as one console line, in local time. */
export function toLogLine(entry: LogEntry): LogLine {
  const line: LogLine = {
    time: clockTime(entry.created_at || entry.timestamp),
    level: consoleLevel(entry.level),
    message: entry.message ?? '',
  }
  if (entry.category) line.stepKey = entry.category
  return line
}
