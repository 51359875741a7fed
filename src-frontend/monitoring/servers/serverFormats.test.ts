import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { datasetData, diskWarning, lastSeen, loadAverage, percent, serverChartCards, serverCount, serverKind, serverState } from './serverFormats'

let savedZone: string | undefined
beforeAll(() => {
  savedZone = process.env.TZ
  process.env.TZ = 'America/New_York'
})
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ
  else process.env.TZ = savedZone
})

describe('readings', () => {
  it.each([
    [12.5, '13%'],
    [12.49, '12%'],
    [0, '0%'],
    [84.9, '85%'],
    [100, '100%'],
    [undefined, '—'],
    [null, '—'],
    [Number.NaN, '—'],
  ])('percentage of %s reads %s', (value, shown) => {
    expect(percent(value)).toBe(shown)
  })

  it.each([
    [0.5, '0.50'],
    [1.234, '1.23'],
    [12, '12.00'],
    [0, '0.00'],
    [undefined, '—'],
  ])('load %s reads %s', (value, shown) => {
    expect(loadAverage(value)).toBe(shown)
  })

  it.each([
    [85, true],
    [97, true],
    [84.9, false],
    [0, false],
    [undefined, false],
  ])('disk %s warns: %s', (value, warns) => {
    expect(diskWarning(value)).toBe(warns)
  })

  it.each([
    ['online', 'live'],
    ['offline', 'failed'],
    ['stale', 'warning'],
    ['maintenance', 'queued'],
    [undefined, 'queued'],
  ])('state %s shows %s', (status, kind) => {
    expect(serverState(status)).toBe(kind)
  })
})

describe('texts', () => {
  const now = new Date('2026-12-15T15:00:00Z')
  it.each([
    [undefined, 'never'],
    ['', 'never'],
    ['not a time', 'never'],
    ['2026-12-15T14:55:00Z', '5 minutes ago'],
    ['2026-12-15T14:59:40Z', 'less than a minute ago'],
  ])('last seen %j reads %s', (value, shown) => {
    expect(lastSeen(value, now)).toBe(shown)
  })

  it.each([
    ['vps', 'VPS'],
    ['Dedicated', 'DEDICATED'],
    ['', 'SERVER'],
    [undefined, 'SERVER'],
  ])('kind %j reads %s', (type, shown) => {
    expect(serverKind(type)).toBe(shown)
  })

  it.each([
    [0, '0 servers'],
    [1, '1 server'],
    [2, '2 servers'],
  ])('%i reads %s', (n, shown) => {
    expect(serverCount(n)).toBe(shown)
  })
})

describe('chart datasets by label prefix', () => {
  it('feeds both lines of the first chart from "CPU usage (%)" and "memory", and Load from "Loadavg"', () => {
    const cards = serverChartCards({
      labels: ['a', 'b'],
      datasets: [
        { label: 'CPU usage (%)', data: [1, 2] },
        { label: 'memory', data: [3, 4] },
        { label: 'Loadavg', data: [0.5, 0.7] },
      ],
    })
    expect(cards.map((c) => c.title)).toEqual(['CPU & Memory · last 60 min', 'Disk & Load · last 60 min'])
    expect(cards[0].series).toEqual([
      { label: 'CPU', color: '#2BD4E3', data: [1, 2] },
      { label: 'Memory', color: '#3FB950', data: [3, 4] },
    ])
    expect(cards[1].series).toEqual([
      { label: 'Disk', color: '#D29922', data: [] },
      { label: 'Load', color: '#A371F7', data: [0.5, 0.7] },
    ])
  })

  it.each([
    ['takes the first of two matches', [{ label: 'cpu a', data: [1] }, { label: 'CPU b', data: [2] }], 'cpu', [1]],
    ['needs the prefix at the start', [{ label: 'total cpu', data: [1] }], 'cpu', []],
    ['an empty list has nothing', [], 'disk', []],
    ['a dataset without data is empty', [{ label: 'Disk' }], 'disk', []],
  ])('%s', (_name, datasets, prefix, data) => {
    expect(datasetData(datasets as never, prefix)).toEqual(data)
  })
})
