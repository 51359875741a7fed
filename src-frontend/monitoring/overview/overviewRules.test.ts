import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { domainChipVariant, domainState, overviewCounters, sevenDayBars } from './overviewRules'

// New York has daylight-saving changes on 2026-03-08 (23-hour day) and 2026-11-01 (25-hour day).
let savedZone: string | undefined
beforeAll(() => {
  savedZone = process.env.TZ
  process.env.TZ = 'America/New_York'
})
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ
  else process.env.TZ = savedZone
})

// Tuesday 2026-12-15 10:00 in New York (UTC−5).
const NOW = new Date('2026-12-15T15:00:00Z')
const at = (status: string, created_at?: string) => ({ status, created_at })

describe('counters', () => {
  it.each([
    ['queued counts as building', [at('queued', '2026-12-01T00:00:00Z')], { building: 1, success7d: 0, failedToday: 0 }],
    ['building counts as building whatever its age', [at('building', '2020-01-01T00:00:00Z'), at('building')], { building: 2, success7d: 0, failedToday: 0 }],
    ['success 6 days 23 hours old counts', [at('success', '2026-12-08T16:00:00Z')], { building: 0, success7d: 1, failedToday: 0 }],
    ['success exactly 7 days old counts', [at('success', '2026-12-08T15:00:00Z')], { building: 0, success7d: 1, failedToday: 0 }],
    ['success 7 days and 1 minute old does not', [at('success', '2026-12-08T14:59:00Z')], { building: 0, success7d: 0, failedToday: 0 }],
    ['success without a readable time does not', [at('success'), at('success', 'soon')], { building: 0, success7d: 0, failedToday: 0 }],
    ['failure at 00:01 local today counts', [at('failed', '2026-12-15T05:01:00Z')], { building: 0, success7d: 0, failedToday: 1 }],
    ['failure at 23:59 local yesterday does not', [at('failed', '2026-12-15T04:59:00Z')], { building: 0, success7d: 0, failedToday: 0 }],
    ['failure at 18:00 local yesterday (23:00 UTC) does not', [at('failed', '2026-12-14T23:00:00Z')], { building: 0, success7d: 0, failedToday: 0 }],
    ['cancelled and rolled back count nowhere', [at('cancelled', '2026-12-15T14:00:00Z'), at('rolledback', '2026-12-15T14:00:00Z')], { building: 0, success7d: 0, failedToday: 0 }],
  ])('%s', (_name, recent, counters) => {
    expect(overviewCounters(recent, NOW)).toEqual(counters)
  })
})

describe('"Success · 7d" across a clock change', () => {
  // A week that holds the change back to winter time (2026-11-01) is 7 × 24 h of elapsed time,
  // an hour more than seven calendar days on the wall clock.
  const AFTER_FALL_BACK = new Date('2026-11-03T15:00:00Z')
  // And one that holds the change to summer time (2026-03-08), an hour less.
  const AFTER_SPRING_FORWARD = new Date('2026-03-10T14:00:00Z')
  it.each([
    ['7 × 24 h old, 6 days 23 h on the wall clock', 1, AFTER_FALL_BACK, '2026-10-27T15:00:00Z'],
    ['7 × 24 h and 30 min old, 7 days on the wall clock', 0, AFTER_FALL_BACK, '2026-10-27T14:30:00Z'],
    ['7 × 24 h old, 7 days 1 h on the wall clock', 1, AFTER_SPRING_FORWARD, '2026-03-03T14:00:00Z'],
    ['6 days 23 h 30 min old, 7 days on the wall clock', 1, AFTER_SPRING_FORWARD, '2026-03-03T14:30:00Z'],
    ['7 × 24 h and 1 min old, 7 days 1 h on the wall clock', 0, AFTER_SPRING_FORWARD, '2026-03-03T13:59:00Z'],
  ])('a success %s counts %i', (_case, count, now, created) => {
    expect(overviewCounters([at('success', created)], now).success7d).toBe(count)
  })
})

describe('seven-day bars', () => {
  it('labels the last seven local days by short weekday, ending today', () => {
    expect(sevenDayBars([], NOW, 'en-US')).toEqual({
      labels: ['Wed', 'Thu', 'Fri', 'Sat', 'Sun', 'Mon', 'Tue'],
      values: [0, 0, 0, 0, 0, 0, 0],
    })
  })

  it.each([
    ['an ordinary week', '2026-12-15T15:00:00Z', [
      ['2026-12-15T04:59:00Z', 5], // yesterday 23:59: the sixth bar, not today's
      ['2026-12-15T05:01:00Z', 6], // today 00:01
      ['2026-12-09T05:00:00Z', 0], // six days back, at midnight
      ['2026-12-09T04:59:00Z', null], // seven days back
      ['2026-12-16T05:00:00Z', null], // tomorrow
    ]],
    ['the week the clocks go forward (2026-03-08)', '2026-03-10T14:00:00Z', [
      ['2026-03-10T03:59:00Z', 5], // Monday 23:59 EDT
      ['2026-03-10T04:01:00Z', 6], // Tuesday 00:01 EDT
      ['2026-03-08T04:30:00Z', 3], // Saturday 23:30 EST, before the change
      ['2026-03-08T05:30:00Z', 4], // Sunday 00:30 EST, the 23-hour day
      ['2026-03-04T05:00:00Z', 0], // Wednesday 00:00 EST
      ['2026-03-04T04:59:00Z', null],
    ]],
    ['the night after the clocks go back (2026-11-01)', '2026-11-02T05:30:00Z', [
      ['2026-11-02T04:59:00Z', 5], // Sunday 23:59 EST, 31 minutes before now
      ['2026-11-02T05:10:00Z', 6], // Monday 00:10
      ['2026-11-01T04:30:00Z', 5], // Sunday 00:30 EDT, the 25-hour day
      ['2026-10-27T04:00:00Z', 0], // Tuesday 00:00 EDT
      ['2026-10-27T03:59:00Z', null],
    ]],
  ])('in %s each deployment lands on its local calendar day', (_name, now, cases) => {
    for (const [created, position] of cases as [string, number | null][]) {
      const expected = [0, 0, 0, 0, 0, 0, 0]
      if (position !== null) expected[position] = 1
      expect({ created, values: sevenDayBars([at('success', created)], new Date(now)).values }).toEqual({ created, values: expected })
    }
  })

  it('counts every status and skips unreadable times', () => {
    const recent = [at('failed', '2026-12-15T14:00:00Z'), at('queued', '2026-12-15T14:30:00Z'), at('success', 'x'), at('success')]
    expect(sevenDayBars(recent, NOW).values).toEqual([0, 0, 0, 0, 0, 0, 2])
  })

  it('labels the days around a clock change once each', () => {
    expect(sevenDayBars([], new Date('2026-03-10T14:00:00Z'), 'en-US').labels).toEqual(['Wed', 'Thu', 'Fri', 'Sat', 'Sun', 'Mon', 'Tue'])
  })
})

describe('domain state', () => {
  it.each([
    [{ status: 'failed', health_status: 'ok' }, 'failed'],
    [{ status: 'active', health_status: 'unreachable' }, 'failed'],
    [{ status: 'active', health_status: 'error' }, 'failed'],
    [{ status: 'active', health_status: 'warning' }, 'warning'],
    [{ status: 'pending', health_status: 'warning' }, 'warning'],
    [{ status: 'active' }, 'live'],
    [{ status: 'active', health_status: 'healthy' }, 'live'],
    [{ status: 'pending' }, 'queued'],
    [{}, 'queued'],
  ])('%j shows %s', (domain, state) => {
    expect(domainState(domain)).toBe(state)
  })

  it.each([
    ['active', 'success'],
    ['pending', 'default'],
    [undefined, 'default'],
  ])('chip for %s is %s', (status, variant) => {
    expect(domainChipVariant(status)).toBe(variant)
  })
})
