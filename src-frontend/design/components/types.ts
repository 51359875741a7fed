/** The six statuses a status dot can show; screens map their own record states onto these. */
export type StatusKind = 'live' | 'building' | 'queued' | 'warning' | 'failed' | 'rolledback'

export type StageState = 'done' | 'active' | 'failed' | 'pending'

export interface PipelineStage {
  key: string
  label: string
}

export interface LogLine {
  time: string
  level: string
  message: string
  stepKey?: string
}

export interface PaletteCommand {
  key: string
  label: string
  sub?: string
  hint?: string
  icon?: string
  action: () => void
}

/** One entry of a drop-down or a tab row. */
export interface TxOption {
  value: string
  label: string
}
