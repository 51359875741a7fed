import type { LogLine, StageState } from '@/design/components/types'
import { clockTime } from '@/app/format/dateTime'
import type { CatalogueStage, CatalogueStep, DeploymentEvent } from '../model/deployment'

// How a deployment's events become log lines, step states and stage states.

export type StepStates = Record<string, StageState>

const STEP_EVENT_STATES: Record<string, StageState> = {
  'step.started': 'active',
  'step.completed': 'done',
  'step.skipped': 'done',
  'step.failed': 'failed',
}

/** The stage that stands for waiting in the queue: done as soon as anything has moved. */
export const QUEUED_STAGE = 'queued'

/** Log lines for the events that carry a non-empty message, in batch order. */
export function eventLogLines(events: readonly DeploymentEvent[]): LogLine[] {
  const lines: LogLine[] = []
  for (const event of events) {
    const message = event?.message
    if (typeof message !== 'string' || message === '') continue
    const level = typeof event.level === 'string' && event.level !== '' ? event.level.toUpperCase() : 'INFO'
    const line: LogLine = { time: clockTime(event.created_at), level, message }
    if (typeof event.step_key === 'string' && event.step_key !== '') line.stepKey = event.step_key
    lines.push(line)
  }
  return lines
}

/** The whole build output as log lines without time, for a deployment that has no events to show. */
export function buildLogLines(buildLog: unknown): LogLine[] {
  if (typeof buildLog !== 'string') return []
  return buildLog
    .split('\n')
    .filter((text) => text.trim() !== '')
    .map((message) => ({ time: '', level: 'INFO', message }))
}

/**
 * Step states after a batch: every catalogue step without a state is pending, then the step events
 * of the batch, in order, move their steps. States of earlier batches carry over.
 */
export function applyStepEvents(
  previous: Readonly<StepStates>,
  steps: readonly CatalogueStep[],
  events: readonly DeploymentEvent[],
): StepStates {
  const states: StepStates = { ...previous }
  for (const step of steps) if (!Object.hasOwn(states, step.key)) states[step.key] = 'pending'
  for (const event of events) {
    const key = event?.step_key
    if (typeof key !== 'string' || key === '' || !Object.hasOwn(STEP_EVENT_STATES, event.type)) continue
    states[key] = STEP_EVENT_STATES[event.type]
  }
  return states
}

function stageOf(states: readonly StageState[]): StageState {
  if (states.includes('failed')) return 'failed'
  if (states.length > 0 && states.every((state) => state === 'done')) return 'done'
  if (states.some((state) => state === 'active' || state === 'done')) return 'active'
  return 'pending'
}

/**
 * Stage states from the step states: failed beats done, all done is done, any movement is active.
 * The "queued" stage is done once any stage has moved or the deployment has left "queued".
 */
export function stageStates(
  steps: readonly CatalogueStep[],
  stages: readonly CatalogueStage[],
  stepStates: Readonly<StepStates>,
  status: string | null | undefined,
): StepStates {
  const result: StepStates = {}
  for (const stage of stages) {
    const states = steps
      .filter((step) => step.stage === stage.key)
      .map((step) => (Object.hasOwn(stepStates, step.key) ? stepStates[step.key] : 'pending'))
    result[stage.key] = stageOf(states)
  }
  if (stages.some((stage) => stage.key === QUEUED_STAGE)) {
    const moved = Object.values(result).some((state) => state !== 'pending')
    result[QUEUED_STAGE] = moved || status !== 'queued' ? 'done' : 'active'
  }
  return result
}

// What a stage still running becomes once the deployment has finished: a finished deployment has
// no running stage, whatever events it never sent. A cancelled one stopped short of finishing the
// stage, which therefore shows as not reached; the bar says "cancelled" beside it.
const SETTLED_ACTIVE_STAGE: Readonly<Record<string, StageState>> = {
  success: 'done',
  rolledback: 'done',
  failed: 'failed',
  cancelled: 'pending',
}

/**
 * The stage states as the stage bar shows them for a deployment with `status`: unchanged while it
 * runs (or has a status the UI does not know), every active stage settled once it has finished.
 */
export function shownStageStates(states: Readonly<StepStates>, status: string | null | undefined): StepStates {
  const settled = typeof status === 'string' && Object.hasOwn(SETTLED_ACTIVE_STAGE, status) ? SETTLED_ACTIVE_STAGE[status] : null
  if (!settled) return { ...states }
  return Object.fromEntries(Object.entries(states).map(([key, state]) => [key, state === 'active' ? settled : state]))
}
