// Bench page for the line chart, driven by bench/charts.mjs: a 30-day chart of 720 hourly points
// in two series, whose data is replaced whole, timed from the change to the drawn chart.
import { createApp, h, nextTick, shallowRef } from 'vue'
import { themeController } from '@/design'
import MiniLineChart from '@/monitoring/charts/MiniLineChart.vue'
import type { LineSeries } from '@/monitoring/charts/chartConfig'
import '@/app/styles/frame.css'

void themeController
const POINTS = 720

function makeData(round: number): { labels: string[]; series: LineSeries[] } {
  const labels: string[] = []
  const requests: number[] = []
  const errors: number[] = []
  for (let i = 0; i < POINTS; i++) {
    labels.push(`Day ${Math.floor(i / 24) + 1} ${String(i % 24).padStart(2, '0')}:00`)
    requests.push(Math.round(800 + 400 * Math.sin((i + round * 7) / 19) + ((i * 7919 + round) % 97)))
    errors.push(Math.round(12 + 8 * Math.cos((i + round * 3) / 11)))
  }
  return {
    labels,
    series: [
      { label: 'Requests', color: '#2BD4E3', data: requests },
      { label: 'Errors', color: '#F85149', data: errors },
    ],
  }
}

const state = shallowRef(makeData(0))
createApp({
  render: () =>
    h('div', { style: 'padding: 24px; max-width: 1000px' }, [
      h('div', { style: 'height: 220px' }, [h(MiniLineChart, { labels: state.value.labels, series: state.value.series })]),
    ]),
}).mount('#bench')

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))

declare global {
  interface Window {
    chartbench: unknown
  }
}

window.chartbench = {
  async replace(round: number) {
    const next = makeData(round)
    const canvas = document.querySelector('canvas')
    const t0 = performance.now()
    performance.mark('chartbench-replace')
    state.value = next
    await nextTick()
    const work = performance.now() - t0
    await nextFrame()
    return { work, frame: performance.now() - t0, sameCanvas: canvas === document.querySelector('canvas') }
  },
  points: POINTS,
}
