import type { PaletteCommand } from './types'

/** Local mode: label or sub text contains the trimmed, lower-cased query; order is kept. */
export function filterCommands(commands: readonly PaletteCommand[], query: string, remote: boolean): PaletteCommand[] {
  if (remote) return [...commands]
  const needle = query.trim().toLowerCase()
  if (needle === '') return [...commands]
  return commands.filter(
    (command) => command.label.toLowerCase().includes(needle) || (command.sub ?? '').toLowerCase().includes(needle),
  )
}

/** Moves a highlight by one row, held inside the list (0 when there are no rows). */
export function moveHighlight(current: number, step: 1 | -1, rowCount: number): number {
  if (rowCount <= 0) return 0
  return Math.min(rowCount - 1, Math.max(0, current + step))
}

export const REMOTE_SEARCH_DELAY_MS = 200
