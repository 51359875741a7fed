import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { averageDuration, chartData, errorRate, isHighErrorRate } from './metricsFormats'
import { toLogLine } from '../logs/logLine'
import { latestOnly } from '../components/latestOnly'

let savedZone: string | undefined
beforeAll(() => {
  savedZone = process.env.TZ
  process.env.TZ = 'Europe/Berlin'
})
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ
  else process.env.TZ = savedZone
})

describe('top endpoint cells', () => {
  it.each([
    [0.05, '5.0%', false],
    [0.0501, '5.0%', true],
    [0.1234, '12.3%', true],
    [0, '0.0%', false],
    [undefined, '0.0%', false],
    [1, '100.0%', true],
  ])('error rate %s reads %s, marked: %s', (rate, shown, marked) => {
    expect(errorRate(rate)).toBe(shown)
    expect(isHighErrorRate(rate)).toBe(marked)
  })

  it.each([
    [12.6, '13ms'],
    [12.4, '12ms'],
    [undefined, '0ms'],
    [0, '0ms'],
  ])('average duration %s reads %s', (value, shown) => {
    expect(averageDuration(value)).toBe(shown)
  })
})

describe('requests and errors chart data', () => {
  it('takes the labels of the requests reply and the first dataset of each', () => {
    const requests = { labels: ['a', 'b', 'c'], datasets: [{ label: 'Requests', data: [10, 20, 30] }, { label: 'Other', data: [1, 1, 1] }] }
    const errors = { labels: ['x', 'y'], datasets: [{ label: 'Errors', data: [1, 2] }] }
    expect(chartData(requests, errors)).toEqual({ labels: ['a', 'b', 'c'], requests: [10, 20, 30], errors: [1, 2] })
  })

  it('a reply without datasets gives an empty line', () => {
    expect(chartData({ labels: ['a'], datasets: [] }, { labels: [], datasets: [] })).toEqual({ labels: ['a'], requests: [], errors: [] })
  })

  it('errors that could not be loaded are no line at all, not a line of zeros', () => {
    expect(chartData({ labels: ['a'], datasets: [{ label: 'Requests', data: [4] }] }, null)).toEqual({ labels: ['a'], requests: [4], errors: null })
  })
})

describe('log entry to console line', () => {
  it.each([
    ['error', { created_at: '2026-12-15T08:05:03Z', level: 'error', message: 'boom', category: 'deploy' }, { time: '09:05:03', level: 'ERROR', message: 'boom', stepKey: 'deploy' }],
    ['warning', { created_at: '2026-07-01T22:00:09Z', level: 'warning', message: 'slow' }, { time: '00:00:09', level: 'WARN', message: 'slow' }],
    ['debug shows as INFO', { created_at: '2026-12-15T08:05:03Z', level: 'debug', message: 'd' }, { time: '09:05:03', level: 'INFO', message: 'd' }],
    ['info', { created_at: '2026-12-15T08:05:03Z', level: 'info', message: 'i' }, { time: '09:05:03', level: 'INFO', message: 'i' }],
    ['only timestamp', { timestamp: '2026-12-15T10:11:12Z', level: 'info', message: 't' }, { time: '11:11:12', level: 'INFO', message: 't' }],
    ['neither time', { level: 'info', message: 'n' }, { time: '', level: 'INFO', message: 'n' }],
    ['created_at before timestamp', { created_at: '2026-12-15T01:00:00Z', timestamp: '2026-12-15T02:00:00Z', level: 'info', message: 'c' }, { time: '02:00:00', level: 'INFO', message: 'c' }],
    ['empty category gives no key', { level: 'INFO', message: 'x', category: '' }, { time: '', level: 'INFO', message: 'x' }],
  ])('%s', (_name, entry, line) => {
    const mapped = toLogLine(entry)
    expect(mapped).toEqual(line)
    expect('stepKey' in mapped).toBe('stepKey' in line)
  })
})

describe('overlapping loads', () => {
  it('only the newest ticket is current, whatever order replies come in', () => {
    const loads = latestOnly()
    const first = loads.take()
    expect(loads.isCurrent(first)).toBe(true)
    const second = loads.take()
    expect(loads.isCurrent(first)).toBe(false)
    expect(loads.isCurrent(second)).toBe(true)
  })
})
