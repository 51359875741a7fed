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

  it('an unreadable time shows as nothing', () => {
    expect(relativeAge('soon', now)).toBe('')
  })
})
