import type { PipelineStage, StageState } from './types'

const STATES: readonly StageState[] = ['done', 'active', 'failed', 'pending']

/** A stage with no entry, or an entry we do not know, counts as pending. */
export function stageState(status: Readonly<Record<string, string>>, key: string): StageState {
  const state = Object.hasOwn(status, key) ? status[key] : undefined
  return STATES.includes(state as StageState) ? (state as StageState) : 'pending'
}

export function stagePercent(
  stages: readonly PipelineStage[],
  status: Readonly<Record<string, string>>,
  pct?: number | null,
): number {
  if (typeof pct === 'number' && Number.isFinite(pct)) return pct
  const done = stages.filter((stage) => stageState(status, stage.key) === 'done').length
  return Math.round((done / Math.max(1, stages.length)) * 100)
}

/** The current stage in words: the active one, else the failed one, else "live" or the first. */
export function stageText(stages: readonly PipelineStage[], status: Readonly<Record<string, string>>): string {
  const withState = (state: StageState) => stages.find((stage) => stageState(status, stage.key) === state)
  const current = withState('active') ?? withState('failed')
  if (current) return current.label.toLowerCase()
  if (stages.length > 0 && stages.every((stage) => stageState(status, stage.key) === 'done')) return 'live'
  return (stages[0]?.label ?? '').toLowerCase()
}

export interface StageLook {
  glyph: string
  glyphColor: string
  labelColor: string
}

export const STAGE_LOOK: Record<StageState, StageLook> = {
  done: { glyph: '✓', glyphColor: '#3FB950', labelColor: '#C4CACF' },
  active: { glyph: '◧', glyphColor: '#2BD4E3', labelColor: '#2BD4E3' },
  failed: { glyph: '✕', glyphColor: '#F85149', labelColor: '#FCA39E' },
  pending: { glyph: '○', glyphColor: '#5B626A', labelColor: '#7E858C' },
}
