import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { applyStepEvents, buildLogLines, eventLogLines, shownStageStates, stageStates, type StepStates } from './pipeline'
import type { CatalogueStage, CatalogueStep, DeploymentEvent } from '../model/deployment'

let savedZone: string | undefined
beforeAll(() => {
  savedZone = process.env.TZ
  process.env.TZ = 'Europe/Berlin'
})
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ
  else process.env.TZ = savedZone
})

const steps: CatalogueStep[] = [
  { key: 'clone', label: 'Clone', stage: 'build' },
  { key: 'install', label: 'Install', stage: 'build' },
  { key: 'upload', label: 'Upload', stage: 'release' },
  { key: 'switch', label: 'Switch', stage: 'release' },
]
const stages: CatalogueStage[] = [
  { key: 'queued', label: 'Queued' },
  { key: 'build', label: 'Build' },
  { key: 'release', label: 'Release' },
  { key: 'verify', label: 'Verify' },
]
const ev = (type: string, step_key?: string, extra: Partial<DeploymentEvent> = {}): DeploymentEvent => ({ type, step_key, ...extra })

describe('stage states', () => {
  it.each([
    {
      what: 'queued with no step events: the queued stage waits, the rest are pending',
      states: {},
      status: 'queued',
      expected: { queued: 'active', build: 'pending', release: 'pending', verify: 'pending' },
    },
    {
      what: 'the first started step ends the queue',
      states: { clone: 'active' },
      status: 'queued',
      expected: { queued: 'done', build: 'active', release: 'pending', verify: 'pending' },
    },
    {
      what: 'building with nothing moved yet: the queue is behind it',
      states: {},
      status: 'building',
      expected: { queued: 'done', build: 'pending', release: 'pending', verify: 'pending' },
    },
    {
      what: 'one step done of two: the stage is active',
      states: { clone: 'done', install: 'pending' },
      status: 'building',
      expected: { queued: 'done', build: 'active', release: 'pending', verify: 'pending' },
    },
    {
      what: 'all steps done: the stage is done; a stage without steps stays pending',
      states: { clone: 'done', install: 'done', upload: 'done', switch: 'done' },
      status: 'success',
      expected: { queued: 'done', build: 'done', release: 'done', verify: 'pending' },
    },
    {
      what: 'failed beats done',
      states: { clone: 'done', install: 'failed' },
      status: 'failed',
      expected: { queued: 'done', build: 'failed', release: 'pending', verify: 'pending' },
    },
    {
      what: 'a step without a state counts as pending, so one done step of two is active',
      states: { upload: 'done' },
      status: 'building',
      expected: { queued: 'done', build: 'pending', release: 'active', verify: 'pending' },
    },
  ] as const)('$what', ({ states, status, expected }) => {
    expect(stageStates(steps, stages, states as StepStates, status)).toEqual(expected)
  })

  describe('as the stage bar shows them: a finished deployment has no running stage', () => {
    // Stopped inside "build": its first step done, the second started and never finished.
    const stopped = { clone: 'done', install: 'active' } as const
    it.each([
      { status: 'queued', build: 'active' },
      { status: 'building', build: 'active' },
      { status: 'cancelled', build: 'pending' },
      { status: 'failed', build: 'failed' },
      { status: 'success', build: 'done' },
      { status: 'rolledback', build: 'done' },
      { status: 'paused', build: 'active' },
      { status: undefined, build: 'active' },
    ])('$status: the stage it stopped in is $build', ({ status, build }) => {
      const shown = shownStageStates(stageStates(steps, stages, stopped, status), status)
      expect(shown).toEqual({ queued: 'done', build, release: 'pending', verify: 'pending' })
    })

    it('a deployment cancelled while queued keeps no stage running either', () => {
      const computed = stageStates(steps, stages, {}, 'queued')
      expect(computed.queued).toBe('active')
      expect(shownStageStates(computed, 'cancelled')).toEqual({ queued: 'pending', build: 'pending', release: 'pending', verify: 'pending' })
    })
  })

  it('a catalogue without a queued stage gets no queued state', () => {
    expect(stageStates(steps, stages.slice(1), {}, 'queued')).toEqual({ build: 'pending', release: 'pending', verify: 'pending' })
  })
})

describe('step states', () => {
  it('every catalogue step starts pending; step events move theirs; other kinds change nothing', () => {
    const states = applyStepEvents({}, steps, [
      ev('step.started', 'clone'),
      ev('step.completed', 'clone'),
      ev('step.started', 'install'),
      ev('log', 'install', { message: 'npm ci' }),
      ev('step.skipped', 'upload'),
      ev('step.failed', 'switch'),
      ev('something.new', 'switch'),
      ev('step.started'),
    ])
    expect(states).toEqual({ clone: 'done', install: 'active', upload: 'done', switch: 'failed' })
  })

  it('a batch of log output after a batch that completed a step leaves that step done', () => {
    const first = applyStepEvents({}, steps, [ev('step.started', 'clone'), ev('step.completed', 'clone')])
    const second = applyStepEvents(first, steps, [ev('log', 'clone', { message: 'more output' })])
    expect(second.clone).toBe('done')
  })

  it('events for a step outside the catalogue are kept too', () => {
    expect(applyStepEvents({}, [], [ev('step.started', 'extra')])).toEqual({ extra: 'active' })
  })
})

describe('log lines', () => {
  it('one line per event with a message: local clock time, upper-cased level (INFO when missing), step key', () => {
    const lines = eventLogLines([
      ev('log', 'clone', { message: 'Cloning', level: 'cmd', created_at: '2026-12-14T14:59:16Z' }),
      ev('step.started', 'install'),
      ev('log', undefined, { message: '', level: 'warn' }),
      ev('log', undefined, { message: '<b>not bold</b>', created_at: 'garbage' }),
    ])
    expect(lines).toEqual([
      { time: '15:59:16', level: 'CMD', message: 'Cloning', stepKey: 'clone' },
      { time: '', level: 'INFO', message: '<b>not bold</b>' },
    ])
  })

  it('the build log: one INFO line without time per line that is not blank', () => {
    expect(buildLogLines('Step one\n   \nStep two\n')).toEqual([
      { time: '', level: 'INFO', message: 'Step one' },
      { time: '', level: 'INFO', message: 'Step two' },
    ])
    expect(buildLogLines(undefined)).toEqual([])
    expect(buildLogLines(' \n\t')).toEqual([])
  })
})
