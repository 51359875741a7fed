import type { LogLine } from './types'

export type LogChip = 'all' | 'warn' | 'error'

export const LOG_CHIPS: readonly LogChip[] = ['all', 'warn', 'error']

const LEVEL_COLORS: Record<string, string> = {
  CMD: '#2BD4E3',
  INFO: '#9BA3AB',
  OK: '#3FB950',
  WARN: '#D29922',
  DEBUG: '#A371F7',
  ERROR: '#F85149',
  ERR: '#F85149',
}
const OTHER_LEVEL_COLOR = '#9BA3AB'

/** Levels are matched whatever their letter case; an unknown level is drawn like INFO. */
export function levelColor(level: string): string {
  return LEVEL_COLORS[String(level ?? '').toUpperCase()] ?? OTHER_LEVEL_COLOR
}

export function chipKeeps(chip: LogChip, upperLevel: string): boolean {
  if (chip === 'warn') return upperLevel === 'WARN'
  if (chip === 'error') return upperLevel === 'ERROR' || upperLevel === 'ERR'
  return true
}

/**
 * Search data for a growing log. Lower-cased messages and upper-cased levels are computed once per
 * line, so a keystroke in the filter over tens of thousands of lines only compares strings.
 * `update` returns the first index whose line is new or replaced (lines.length when none).
 */
export class LogSearchIndex {
  private known: LogLine[] = []
  private lowerMessages: string[] = []
  private upperLevels: string[] = []

  update(lines: readonly LogLine[]): number {
    const count = lines.length
    const shared = Math.min(this.known.length, count)
    let first = 0
    while (first < shared && this.known[first] === lines[first]) first++
    this.known.length = count
    this.lowerMessages.length = count
    this.upperLevels.length = count
    for (let i = first; i < count; i++) {
      const line = lines[i]
      this.known[i] = line
      this.lowerMessages[i] = String(line?.message ?? '').toLowerCase()
      this.upperLevels[i] = String(line?.level ?? '').toUpperCase()
    }
    return first
  }

  /** Indices of the lines that pass the chip and the filter text, in log order. */
  filter(chip: LogChip, filterText: string): number[] {
    const needle = filterText.trim() === '' ? null : filterText.toLowerCase()
    const kept: number[] = []
    const count = this.known.length
    for (let i = 0; i < count; i++) {
      if (chip !== 'all' && !chipKeeps(chip, this.upperLevels[i])) continue
      if (needle !== null && !this.lowerMessages[i].includes(needle)) continue
      kept.push(i)
    }
    return kept
  }
}

/** The lines a console shows for a chip and a filter text (the plain form of LogSearchIndex). */
export function filterLogLines(lines: readonly LogLine[], chip: LogChip, filterText: string): LogLine[] {
  const index = new LogSearchIndex()
  index.update(lines)
  return index.filter(chip, filterText).map((i) => lines[i])
}

/** Following stays on while the reader is less than this many pixels from the bottom. */
export const FOLLOW_THRESHOLD_PX = 16

export function isNearBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_THRESHOLD_PX
}

/** First index i with offsets[i + 1] > y, for a prefix-sum array of row tops (length rows + 1). */
export function rowAt(offsets: Float64Array, rows: number, y: number): number {
  let lo = 0
  let hi = rows
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1] > y) hi = mid
    else lo = mid + 1
  }
  return Math.min(lo, Math.max(0, rows - 1))
}
