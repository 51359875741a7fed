import type { ChartConfiguration, ChartDataset } from 'chart.js'
import type { ExternalTooltip } from './chartTooltip'


/** One line of a MiniLineChart; `color` is "#rrggbb". */
export interface LineSeries {
  label: string
  data: number[]
  color: string
}

export const DEFAULT_BAR_COLOR = '#2BD4E3'
// "22" appended to a six-digit colour: the area under a line at about 13 % opacity.
const FILL_ALPHA = '22'
const LEGEND_TEXT = '#9BA3AB'

const hiddenAxes = {
  x: { display: false },
  y: { display: false, beginAtZero: true },
} as const

function tooltipOptions(external?: ExternalTooltip) {
  // Given a page-drawn tooltip, Chart.js only reports where and what; otherwise it draws its own.
  return external ? { enabled: false, external: external as never } : { enabled: true }
}

export function lineDataset(series: LineSeries): ChartDataset<'line', number[]> {
  return {
    label: series.label,
    data: [...series.data],
    borderColor: series.color,
    backgroundColor: `${series.color}${FILL_ALPHA}`,
    borderWidth: 2,
    pointRadius: 0,
    pointHoverRadius: 0,
    tension: 0.3,
    fill: 'origin',
  }
}

export function lineChartConfig(labels: string[], series: LineSeries[], external?: ExternalTooltip): ChartConfiguration<'line', number[], string> {
  return {
    type: 'line',
    data: { labels: [...labels], datasets: series.map(lineDataset) },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      // The tooltip lists every series at the position nearest the pointer along the time axis.
      interaction: { mode: 'index', intersect: false, axis: 'x' },
      scales: hiddenAxes,
      plugins: {
        legend: {
          display: series.length > 1,
          labels: { color: LEGEND_TEXT, boxWidth: 10, font: { size: 11 } },
        },
        tooltip: tooltipOptions(external),
      },
    },
  }
}

export function barChartConfig(labels: string[], values: number[], color: string, external?: ExternalTooltip): ChartConfiguration<'bar', number[], string> {
  return {
    type: 'bar',
    data: {
      labels: [...labels],
      datasets: [{ data: [...values], backgroundColor: color, borderRadius: 3, maxBarThickness: 18 }],
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      interaction: { mode: 'index', intersect: false, axis: 'x' },
      scales: hiddenAxes,
      plugins: { legend: { display: false }, tooltip: tooltipOptions(external) },
    },
  }
}

type LineChartLike = { data: ChartConfiguration<'line', number[], string>['data']; options: ChartConfiguration<'line'>['options'] & object }

/** Puts new labels and series into an existing line chart; the caller redraws it. */
export function replaceLineData(chart: LineChartLike, labels: string[], series: LineSeries[]): void {
  chart.data.labels = [...labels]
  const datasets = chart.data.datasets
  series.forEach((entry, i) => {
    const next = lineDataset(entry)
    if (datasets[i]) Object.assign(datasets[i], next)
    else datasets.push(next)
  })
  datasets.length = series.length
  const legend = chart.options.plugins?.legend
  if (legend) legend.display = series.length > 1
}

type BarChartLike = { data: ChartConfiguration<'bar', number[], string>['data'] }

export function replaceBarData(chart: BarChartLike, labels: string[], values: number[], color: string): void {
  chart.data.labels = [...labels]
  const dataset = chart.data.datasets[0]
  dataset.data = [...values]
  dataset.backgroundColor = color
}
