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
  // Plain arrays grown with push (never by setting length, which makes them sparse and slow).
  private known: LogLine[] = []
  private lowerMessages: string[] = []
  private upperLevels: string[] = []

  update(lines: readonly LogLine[]): number {
    const count = lines.length
    const shared = Math.min(this.known.length, count)
    let first = 0
    while (first < shared && this.known[first] === lines[first]) first++
    if (first < this.keptCount) this.stillKnown = false
    if (first < this.known.length) {
      this.known.length = first
      this.lowerMessages.length = first
      this.upperLevels.length = first
    }
    for (let i = first; i < count; i++) {
      const line = lines[i]
      this.known.push(line)
      this.lowerMessages.push(String(line?.message ?? '').toLowerCase())
      this.upperLevels.push(String(line?.level ?? '').toUpperCase())
    }
    return first
  }

  // The last filter result, kept so lines appended under the same chip and text are only
  // checked themselves instead of the whole log again.
  private keptBuffer = new Int32Array(0)
  private keptSize = 0
  private keptChip: LogChip | null = null
  private keptText = ''
  private keptCount = 0

  /** Indices of the lines that pass the chip and the filter text, in log order. */
  filter(chip: LogChip, filterText: string): Int32Array {
    const count = this.known.length
    const needle = filterText.trim() === '' ? null : filterText.toLowerCase()
    const sameLines = this.stillKnown && this.keptCount <= count
    const previousNeedle = this.keptText.trim() === '' ? null : this.keptText.toLowerCase()
    let from = 0
    if (sameLines && chip === this.keptChip && filterText === this.keptText) {
      from = this.keptCount // only lines appended since the last call are new
    } else if (
      sameLines &&
      this.keptCount === count &&
      chip === this.keptChip &&
      needle !== null &&
      previousNeedle !== null &&
      needle.includes(previousNeedle)
    ) {
      // A longer filter text can only keep lines the shorter one kept: check just those.
      const kept = this.keptBuffer
      let size = 0
      for (let k = 0; k < this.keptSize; k++) {
        const i = kept[k]
        if (this.lowerMessages[i].includes(needle)) kept[size++] = i
      }
      return this.remember(chip, filterText, count, size, 0)
    } else {
      this.keptSize = 0
    }
    if (this.keptBuffer.length < count) {
      const grown = new Int32Array(Math.max(count, this.keptBuffer.length * 2, 1024))
      grown.set(this.keptBuffer.subarray(0, this.keptSize))
      this.keptBuffer = grown
    }
    const changedFrom = this.keptSize
    const kept = this.keptBuffer
    let size = this.keptSize
    for (let i = from; i < count; i++) {
      if (chip !== 'all' && !chipKeeps(chip, this.upperLevels[i])) continue
      if (needle !== null && !this.lowerMessages[i].includes(needle)) continue
      kept[size++] = i
    }
    return this.remember(chip, filterText, count, size, changedFrom)
  }

  private remember(chip: LogChip, filterText: string, count: number, size: number, changedFrom: number): Int32Array {
    this.keptSize = size
    this.keptChip = chip
    this.keptText = filterText
    this.keptCount = count
    this.stillKnown = true
    this.changedFrom = changedFrom
    return this.keptBuffer.subarray(0, size)
  }

  /** Position in the last result from which it differs from the result before it. */
  changedFrom = 0

  /** False once a line the last filter saw was replaced or removed. */
  private stillKnown = false
}

/** The lines a console shows for a chip and a filter text (the plain form of LogSearchIndex). */
export function filterLogLines(lines: readonly LogLine[], chip: LogChip, filterText: string): LogLine[] {
  const index = new LogSearchIndex()
  index.update(lines)
  return Array.from(index.filter(chip, filterText), (i) => lines[i])
}

/** Following stays on while the reader is less than this many pixels from the bottom. */
export const FOLLOW_THRESHOLD_PX = 16

export function isNearBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_THRESHOLD_PX
}

/** How many appended lines are read out one by one; a larger batch is summed up. */
export const ANNOUNCED_LINES_MAX = 3

function spokenLine(line: LogLine): string {
  const step = line.stepKey ? ` [${line.stepKey}]` : ''
  return `${line.level}${step} ${line.message}`
}

/**
 * What a screen reader hears for lines appended to a console: those that pass the chip and the
 * filter text, each on its own up to ANNOUNCED_LINES_MAX, otherwise one summary with the number
 * of lines, of errors among them, and the last line.
 */
export function logAnnouncements(appended: readonly LogLine[], chip: LogChip, filterText: string): string[] {
  const passing = filterLogLines(appended, chip, filterText)
  if (passing.length <= ANNOUNCED_LINES_MAX) return passing.map(spokenLine)
  const errors = passing.filter((line) => chipKeeps('error', String(line.level ?? '').toUpperCase())).length
  const errorText = errors === 0 ? '' : errors === 1 ? ', 1 error' : `, ${errors} errors`
  return [`${passing.length} new lines${errorText}. Last: ${spokenLine(passing[passing.length - 1])}`]
}
