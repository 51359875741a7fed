import type { EndpointStat, MetricSeries, RangeKey } from '../api'

export const RANGE_OPTIONS: { value: RangeKey; label: string }[] = [
  { value: '1h', label: 'Last hour' },
  { value: '24h', label: 'Last 24 hours' },
  { value: '7d', label: 'Last 7 days' },
  { value: '30d', label: 'Last 30 days' },
]

export const HIGH_ERROR_RATE = 0.05

const orZero = (value: number | null | undefined) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

/** 12.6 → "13ms"; missing → "0ms". */
export function averageDuration(value: number | null | undefined): string {
  return `${Math.round(orZero(value))}ms`
}

/** 0.1234 → "12.3%"; missing → "0.0%". */
export function errorRate(value: number | null | undefined): string {
  return `${(orZero(value) * 100).toFixed(1)}%`
}

export function isHighErrorRate(value: number | null | undefined): boolean {
  return orZero(value) > HIGH_ERROR_RATE
}

export interface ChartData {
  labels: string[]
  requests: number[]
  /** None when the errors call failed: the chart then draws the requests line alone. */
  errors: number[] | null
}

const firstData = (series: MetricSeries) => (Array.isArray(series.datasets[0]?.data) ? series.datasets[0].data : [])

/** The chart reads both lines against the requests reply's labels; the errors reply's own labels are not used. */
export function chartData(requests: MetricSeries, errors: MetricSeries | null): ChartData {
  return { labels: requests.labels, requests: firstData(requests), errors: errors ? firstData(errors) : null }
}
