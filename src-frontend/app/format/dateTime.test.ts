import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { clockTime, duration, fullDateTime, relativeAge } from './dateTime'

// Times are shown in the machine's zone: the tests pin one that is not UTC, so a display that
// forgets to convert shows the wrong hour.
let savedZone: string | undefined
beforeAll(() => {
  savedZone = process.env.TZ
  process.env.TZ = 'America/New_York'
})
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ
  else process.env.TZ = savedZone
})

describe('clock time and full date-time, in local time', () => {
  it.each([
    ['2026-12-14T20:59:16Z', '15:59:16', 'Dec 14, 2026, 3:59:16 PM'],
    ['2026-12-15T04:05:06.789Z', '23:05:06', 'Dec 14, 2026, 11:05:06 PM'],
    ['2026-12-15T05:00:00Z', '00:00:00', 'Dec 15, 2026, 12:00:00 AM'],
    ['2026-07-04T16:09:01Z', '12:09:01', 'Jul 4, 2026, 12:09:01 PM'],
    ['2026-01-01T14:07:08Z', '09:07:08', 'Jan 1, 2026, 9:07:08 AM'],
    ['2026-12-14T15:59:16-05:00', '15:59:16', 'Dec 14, 2026, 3:59:16 PM'],
  ])('%s reads %s and %s', (iso, clock, full) => {
    expect(clockTime(iso)).toBe(clock)
    expect(fullDateTime(iso)).toBe(full)
  })

  it.each([[''], ['not a date'], [null], [undefined]])('%j shows as nothing', (value) => {
    expect(clockTime(value)).toBe('')
    expect(fullDateTime(value)).toBe('')
  })
})

describe('duration', () => {
  const start = '2026-12-14T20:00:00.000Z'
  const after = (ms: number) => new Date(Date.parse(start) + ms).toISOString()
  it.each([
    [90_000, '1m 30s'],
    [60_000, '1m'],
    [59_000, '59s'],
    [59_600, '1m'],
    [1_400, '1s'],
    [125_000, '2m 5s'],
    [7_200_000, '120m'],
    [0, 'N/A'],
    [-5_000, 'N/A'],
  ])('%d ms reads %s', (ms, text) => {
    expect(duration(start, after(ms))).toBe(text)
  })

  it.each([
    ['garbage', start],
    [start, 'garbage'],
    [undefined, start],
    [start, null],
  ])('N/A when a time is unreadable (%j → %j)', (from, to) => {
    expect(duration(from, to)).toBe('N/A')
  })
})

describe('relative age', () => {
  const now = new Date('2026-12-15T12:00:00Z')
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString()
  it.each([
    [20, 'less than a minute ago'],
    [60, '1 minute ago'],
    [44 * 60, '44 minutes ago'],
    [60 * 60, 'about 1 hour ago'],
    [5 * 3600, 'about 5 hours ago'],
    [30 * 3600, '1 day ago'],
    [10 * 86400, '10 days ago'],
    [35 * 86400, 'about 1 month ago'],
    [100 * 86400, '3 months ago'],
    [400 * 86400, 'about 1 year ago'],
    [-3 * 86400, 'in 3 days'],
  ])('%d s before now reads %s', (seconds, text) => {
    expect(relativeAge(ago(seconds), now)).toBe(text)
  })

  // New York moves its clocks at 2026-03-08T07:00Z (an hour forward) and 2026-11-01T06:00Z (an
  // hour back). The distance is the time that passed, not the change of the wall clock.
  it.each([
    ['an hour that the clock shows as none', '2026-11-01T05:30:00Z', '2026-11-01T06:30:00Z', 'about 1 hour ago'],
    ['44 minutes that the clock shows as 1 h 44', '2026-03-08T06:40:00Z', '2026-03-08T07:24:00Z', '44 minutes ago'],
    ['89 minutes that the clock shows as 29', '2026-11-01T05:15:00Z', '2026-11-01T06:44:00Z', 'about 1 hour ago'],
    ['a day of 23 hours that is not a day yet', '2026-03-07T12:00:00Z', '2026-03-08T11:00:00Z', 'about 23 hours ago'],
    ['an hour ahead across the change', '2026-11-01T06:30:00Z', '2026-11-01T05:30:00Z', 'in about 1 hour'],
  ])('%s', (_case, then, at, text) => {
    expect(relativeAge(then, new Date(at))).toBe(text)
  })

  // 45 days back from December reach into summer time: still 1.5 months of 30 days, rounded up.
  it.each([
    [45 * 86400, 'about 2 months ago'],
    [200 * 86400, '7 months ago'],
    [(365 + 100) * 86400, 'over 1 year ago'],
    [(730 + 300) * 86400, 'almost 3 years ago'],
    [(730 + 30) * 86400, 'about 2 years ago'],
  ])('%d s before now reads %s', (seconds, text) => {
    expect(relativeAge(ago(seconds), now)).toBe(text)
  })

  it('an unreadable time shows as nothing', () => {
    expect(relativeAge('soon', now)).toBe('')
  })
})
