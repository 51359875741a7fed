import type { StatusKind } from '@/design/components/types'
import { relativeAge } from '@/app/format/dateTime'
import type { MetricDataset, MetricSeries } from '../api'
import type { LineSeries } from '../charts/chartConfig'

const MISSING = '—'
export const DISK_WARNING_PERCENT = 85

function isReading(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

export function serverState(status: string | undefined): StatusKind {
  switch (status) {
    case 'online':
      return 'live'
    case 'offline':
      return 'failed'
    case 'stale':
      return 'warning'
    default:
      return 'queued'
  }
}

/** 12.5 → "13%"; a missing reading → "—". */
export function percent(value: number | null | undefined): string {
  return isReading(value) ? `${Math.round(value)}%` : MISSING
}

export function loadAverage(value: number | null | undefined): string {
  return isReading(value) ? value.toFixed(2) : MISSING
}

export function lastSeen(value: string | null | undefined, now: Date = new Date()): string {
  if (!value) return 'never'
  return relativeAge(value, now) || 'never'
}

/** The disk tile turns amber from 85 % on; no reading counts as 0. */
export function diskWarning(value: number | null | undefined): boolean {
  return (isReading(value) ? value : 0) >= DISK_WARNING_PERCENT
}

export function serverKind(type: string | null | undefined): string {
  return type ? type.toUpperCase() : 'SERVER'
}

export function serverCount(n: number): string {
  return `${n} server${n === 1 ? '' : 's'}`
}

/** The data of the first dataset whose label, lower-cased, starts with `prefix`; empty when none does. */
export function datasetData(datasets: readonly MetricDataset[], prefix: string): number[] {
  const found = datasets.find((d) => typeof d.label === 'string' && d.label.toLowerCase().startsWith(prefix))
  return Array.isArray(found?.data) ? found.data : []
}

export interface ChartCard {
  title: string
  series: LineSeries[]
}

export function serverChartCards(metrics: MetricSeries): ChartCard[] {
  const { datasets } = metrics
  return [
    {
      title: 'CPU & Memory · last 60 min',
      series: [
        { label: 'CPU', color: '#2BD4E3', data: datasetData(datasets, 'cpu') },
        { label: 'Memory', color: '#3FB950', data: datasetData(datasets, 'memory') },
      ],
    },
    {
      title: 'Disk & Load · last 60 min',
      series: [
        { label: 'Disk', color: '#D29922', data: datasetData(datasets, 'disk') },
        { label: 'Load', color: '#A371F7', data: datasetData(datasets, 'load') },
      ],
    },
  ]
}
