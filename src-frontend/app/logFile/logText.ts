import type { LogLine } from '@/design'

// The text of a log as saved to a file or copied: one line per log line, "time level [step]
// message", plain UTF-8. The step (a deployment's) or category (the platform log's) is left
// out when a line has none. A message's own line breaks become spaces, so each log line stays
// one line of text.

function oneLine(text: unknown): string {
  return String(text ?? '')
    .replace(/\r\n|[\r\n\u2028\u2029]/g, ' ')
    .trim()
}

export function logLineText(line: LogLine): string {
  const step = oneLine(line.stepKey)
  return [oneLine(line.time), oneLine(line.level), step ? `[${step}]` : '', oneLine(line.message)]
    .filter((part) => part !== '')
    .join(' ')
}

/** The whole log, each line ended by a line break; empty for no lines. */
export function logText(lines: readonly LogLine[]): string {
  return lines.map((line) => `${logLineText(line)}\n`).join('')
}

const two = (n: number) => String(n).padStart(2, '0')

/** "deployment-<number>.log", by the deployment's number, else its id. */
export function deploymentLogName(deployment: { id: string; deployment_number?: number | null }): string {
  const number = deployment.deployment_number ?? deployment.id
  return `deployment-${String(number).replace(/[^A-Za-z0-9._-]/g, '_')}.log`
}

/** "torvex-logs-<yyyy-mm-dd>.log", by the local date of `now`. */
export function platformLogName(now: Date = new Date()): string {
  return `torvex-logs-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}.log`
}

/** The name proposed for a log saved with a filter on: "-filtered" before its extension. */
export function filteredLogName(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? `${name.slice(0, dot)}-filtered${name.slice(dot)}` : `${name}-filtered`
}

/** What the status line says about the lines taken: nothing for the whole log, else how many of all. */
export function filteredPart(count: number, total: number): string {
  return count < total ? ` (${count} of ${total} lines, as filtered)` : ''
}
