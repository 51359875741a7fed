import { computed, onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { api, apiPath } from '@/app/api'
import type { LogLine } from '@/design/components/types'
import type { CatalogueStage, CatalogueStep, Deployment, DeploymentEventsReply, StepCatalogue } from '../model/deployment'
import { isInProgress } from '../model/presentation'
import { applyStepEvents, buildLogLines, eventLogLines, shownStageStates, stageStates, type StepStates } from './pipeline'

export const RECORD_REFRESH_MS = 5000
export const EVENT_POLL_MS = 2000
export const LOAD_FALLBACK = 'Failed to load deployment'

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : ''
}

/**
 * One visit to one deployment: everything that must not leak into the next deployment when the
 * route's id changes. Replies that arrive for an ended visit are dropped.
 */
interface Visit {
  id: string
  ended: boolean
  cursor: number
  stepStates: StepStates
  // One events request at a time: a reply is applied and the cursor raised before the next one
  // asks, so overlapping ticks can never fetch (and show) the same events twice.
  eventPoll: Promise<void> | null
  // Record replies are applied in the order they were asked for; a late older one is dropped.
  recordAsked: number
  recordApplied: number
  recordTimer: ReturnType<typeof setInterval> | null
  eventTimer: ReturnType<typeof setInterval> | null
}

/**
 * The deployment shown by the detail screen, followed while it runs: its record every 5 s, its
 * events every 2 s (plus one poll after the finish is seen), the stage states and the log.
 */
export function useDeploymentFollow(routeId: () => string) {
  const deployment = shallowRef<Deployment | null>(null)
  const loading = ref(true)
  const loadError = ref<string | null>(null)
  const steps = shallowRef<CatalogueStep[]>([])
  const stages = shallowRef<CatalogueStage[]>([])
  const logLines = shallowRef<LogLine[]>([])
  const stageStateMap = shallowRef<StepStates | null>(null)
  const inProgress = computed(() => isInProgress(deployment.value?.status))
  // Settled by the record's status as soon as a refresh brings it, not only at the next batch: the
  // last events of a cancelled deployment may start a step they never finish.
  const shownStages = computed(() =>
    stageStateMap.value ? shownStageStates(stageStateMap.value, deployment.value?.status) : null,
  )

  let visit = newVisit(routeId())
  const shownId = ref(visit.id)

  function newVisit(id: string): Visit {
    return {
      id,
      ended: false,
      cursor: 0,
      stepStates: {},
      eventPoll: null,
      recordAsked: 0,
      recordApplied: 0,
      recordTimer: null,
      eventTimer: null,
    }
  }

  function stopTimers(v: Visit = visit): void {
    if (v.recordTimer !== null) clearInterval(v.recordTimer)
    if (v.eventTimer !== null) clearInterval(v.eventTimer)
    v.recordTimer = null
    v.eventTimer = null
  }

  /** Fetches the record; resolves to it once applied, to null when dropped as late or stale. */
  async function fetchRecord(v: Visit): Promise<Deployment | null> {
    const asked = ++v.recordAsked
    const reply = await api.get<{ deployment?: Deployment } | null>(apiPath`/deployments/${v.id}`)
    if (v.ended || asked < v.recordApplied) return null
    const record = reply?.deployment
    if (!record || typeof record !== 'object') throw new Error('')
    v.recordApplied = asked
    deployment.value = record
    // A record that arrives again brings the screen back after a failed reload.
    loadError.value = null
    return record
  }

  function startRecordTimer(v: Visit): void {
    if (v.recordTimer !== null || v.ended) return
    v.recordTimer = setInterval(async () => {
      try {
        const record = await fetchRecord(v)
        if (record && !isInProgress(record.status) && v.recordTimer !== null) {
          clearInterval(v.recordTimer)
          v.recordTimer = null
        }
      } catch {
        // A failed refresh is tried again on the next tick.
      }
    }, RECORD_REFRESH_MS)
  }

  function applyBatch(v: Visit, events: DeploymentEventsReply['events']): void {
    const batch = Array.isArray(events) ? events : []
    if (batch.length === 0 && logLines.value.length > 0) return
    const added = eventLogLines(batch)
    if (added.length > 0) logLines.value = logLines.value.concat(added)
    v.stepStates = applyStepEvents(v.stepStates, steps.value, batch)
    if (steps.value.length > 0 && stages.value.length > 0) {
      stageStateMap.value = stageStates(steps.value, stages.value, v.stepStates, deployment.value?.status)
    }
  }

  /**
   * One events request. A timer tick while one is still out is skipped (returns false); a poll that
   * must happen (the one of each load) waits for the outstanding one and then asks.
   */
  async function pollEvents(v: Visit, mustAsk = false): Promise<boolean> {
    while (v.eventPoll) {
      if (!mustAsk) return false
      await v.eventPoll
      if (v.ended) return true
    }
    const poll = (async () => {
      try {
        const reply = await api.get<DeploymentEventsReply | null>(apiPath`/deployments/${v.id}/events?since=${v.cursor}`)
        if (v.ended) return
        applyBatch(v, reply?.events)
        const last = reply?.last_seq
        if (typeof last === 'number' && Number.isFinite(last) && last > v.cursor) v.cursor = last
      } catch {
        // The cursor stays; the next poll asks again from the same place.
      }
    })()
    v.eventPoll = poll
    await poll
    v.eventPoll = null
    return true
  }

  function startEventTimer(v: Visit): void {
    if (v.eventTimer !== null || v.ended) return
    v.eventTimer = setInterval(async () => {
      // Only a poll asked once the finish was seen is sure to bring the last events: one that was
      // already on its way when the refresh saw the finish may have left before they were written.
      const finishedWhenAsked = !isInProgress(deployment.value?.status)
      const polled = await pollEvents(v)
      if (polled && finishedWhenAsked && v.eventTimer !== null) {
        clearInterval(v.eventTimer)
        v.eventTimer = null
      }
    }, EVENT_POLL_MS)
  }

  async function followLog(v: Visit): Promise<void> {
    try {
      const catalogue = await api.get<StepCatalogue | null>('/deployment/steps')
      if (v.ended) return
      if (Array.isArray(catalogue?.steps)) steps.value = catalogue.steps
      if (Array.isArray(catalogue?.stages)) stages.value = catalogue.stages
    } catch {
      // The stage bar waits for the next load; the log does not need the catalogue.
    }
    if (v.ended) return
    await pollEvents(v, true)
    if (v.ended) return
    if (logLines.value.length === 0) {
      const fallback = buildLogLines(deployment.value?.build_log)
      if (fallback.length > 0) logLines.value = fallback
    }
    if (isInProgress(deployment.value?.status)) startEventTimer(v)
  }

  /** Loads the record, then follows it while it is in progress. */
  async function load(): Promise<void> {
    const v = visit
    try {
      const record = await fetchRecord(v)
      if (record) {
        void followLog(v)
        if (isInProgress(record.status)) startRecordTimer(v)
      }
    } catch (err) {
      if (v.ended) return
      loadError.value = messageOf(err) || LOAD_FALLBACK
      // A reload (after a cancel) that fails while the held record is still running keeps
      // following it, so the next refresh that answers brings the screen back.
      if (isInProgress(deployment.value?.status)) {
        startRecordTimer(v)
        startEventTimer(v)
      }
    } finally {
      if (!v.ended) loading.value = false
    }
  }

  /** Stops both timers and loads again (after a cancel, or a rollback that names no new deployment). */
  function reload(): Promise<void> {
    stopTimers()
    return load()
  }

  /** Everything back to its first state for the route's deployment, then a fresh load. */
  function startOver(): Promise<void> {
    visit.ended = true
    stopTimers()
    visit = newVisit(routeId())
    shownId.value = visit.id
    deployment.value = null
    loadError.value = null
    steps.value = []
    stages.value = []
    logLines.value = []
    stageStateMap.value = null
    loading.value = true
    return load()
  }

  function leave(): void {
    visit.ended = true
    stopTimers()
  }

  watch(routeId, (id, previous) => {
    if (id !== previous) void startOver()
  })
  onBeforeUnmount(leave)

  return {
    deployment,
    loading,
    loadError,
    stages,
    stageStates: shownStages,
    logLines,
    inProgress,
    /** The deployment id this state belongs to. */
    currentId: () => shownId.value,
    /** True while the visit that started an action is still the one shown. */
    isCurrent: (id: string) => !visit.ended && visit.id === id,
    load,
    reload,
    startOver,
    leave,
    /** Whether a timer of each kind runs now (for tests and diagnostics). */
    timers: () => ({ record: visit.recordTimer !== null, events: visit.eventTimer !== null }),
  }
}

export type DeploymentFollow = ReturnType<typeof useDeploymentFollow>
