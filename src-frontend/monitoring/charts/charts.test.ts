import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, reactive } from 'vue'

// A stand-in for the Chart.js class that records what the components do with it.
const charts = vi.hoisted(() => {
  class FakeChart {
    static made: FakeChart[] = []
    data: any
    options: any
    update = vi.fn()
    destroy = vi.fn()
    constructor(public canvas: HTMLCanvasElement, config: any) {
      this.data = config.data
      this.options = config.options
      FakeChart.made.push(this)
    }
  }
  return FakeChart
})
vi.mock('./chartjs', () => ({ Chart: charts }))

import MiniLineChart from './MiniLineChart.vue'
import MiniBarChart from './MiniBarChart.vue'
import { barChartConfig, lineChartConfig } from './chartConfig'
import { useChartTooltip } from './chartTooltip'

afterEach(() => {
  charts.made.length = 0
})

/** A chart is made in the frame after its component's first one. */
const chartFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))

const cpu = { label: 'CPU', data: [1, 2, 3], color: '#2BD4E3' }
const mem = { label: 'Memory', data: [4, 5, 6], color: '#3FB950' }

describe('line chart options', () => {
  it('draws each series as a 2 px curved line without points, filled at 22 in its colour', () => {
    const config = lineChartConfig(['a', 'b', 'c'], [cpu, mem])
    expect(config.data.datasets).toEqual([
      expect.objectContaining({ label: 'CPU', data: [1, 2, 3], borderColor: '#2BD4E3', backgroundColor: '#2BD4E322', borderWidth: 2, pointRadius: 0, tension: 0.3, fill: 'origin' }),
      expect.objectContaining({ label: 'Memory', borderColor: '#3FB950', backgroundColor: '#3FB95022' }),
    ])
  })

  it('hides both axes, starts values at zero, fills its box and reads every series at the nearest x', () => {
    const { options } = lineChartConfig([], [cpu])
    expect(options?.scales).toEqual({ x: { display: false }, y: { display: false, beginAtZero: true } })
    expect(options?.maintainAspectRatio).toBe(false)
    expect(options?.responsive).toBe(true)
    expect(options?.interaction).toEqual({ mode: 'index', intersect: false, axis: 'x' })
  })

  it.each([
    [[], false],
    [[cpu], false],
    [[cpu, mem], true],
  ])('with %# series the legend shows: %s', (series, shown) => {
    const legend = lineChartConfig([], series).options?.plugins?.legend
    expect(legend?.display).toBe(shown)
    expect(legend?.labels).toEqual({ color: '#9BA3AB', boxWidth: 10, font: { size: 11 } })
  })
})

describe('bar chart options', () => {
  it('is one series of bars with 3 px corners, at most 18 px thick, no legend, hidden zero-based axes', () => {
    const config = barChartConfig(['Mon', 'Tue'], [0, 4], '#123456')
    expect(config.data.datasets).toEqual([{ data: [0, 4], backgroundColor: '#123456', borderRadius: 3, maxBarThickness: 18 }])
    expect(config.options?.plugins?.legend?.display).toBe(false)
    expect(config.options?.plugins?.tooltip?.enabled).toBe(true)
    expect(config.options?.scales).toEqual({ x: { display: false }, y: { display: false, beginAtZero: true } })
    expect(config.options?.maintainAspectRatio).toBe(false)
  })

  it('uses #2BD4E3 when no colour is given', async () => {
    mount(MiniBarChart, { props: { labels: ['a'], values: [1] } })
    await chartFrame()
    expect(charts.made[0].data.datasets[0].backgroundColor).toBe('#2BD4E3')
  })
})

describe('MiniLineChart life', () => {
  it('takes new data into the same chart, follows the legend rule, and is released on unmount', async () => {
    const wrapper = mount(MiniLineChart, { props: { labels: ['a', 'b', 'c'], series: [cpu] } })
    await chartFrame()
    expect(charts.made).toHaveLength(1)
    const chart = charts.made[0]
    const firstDataset = chart.data.datasets[0]

    await wrapper.setProps({ labels: ['x', 'y'], series: [{ ...cpu, data: [7, 8] }, mem] })
    expect(charts.made).toHaveLength(1)
    expect(chart.update).toHaveBeenCalledTimes(1)
    expect(chart.data.labels).toEqual(['x', 'y'])
    expect(chart.data.datasets[0]).toBe(firstDataset)
    expect(chart.data.datasets.map((d: any) => d.data)).toEqual([[7, 8], [4, 5, 6]])
    expect(chart.options.plugins.legend.display).toBe(true)

    await wrapper.setProps({ series: [mem] })
    expect(chart.data.datasets.map((d: any) => d.label)).toEqual(['Memory'])
    expect(chart.options.plugins.legend.display).toBe(false)

    wrapper.unmount()
    expect(chart.destroy).toHaveBeenCalledTimes(1)
    expect(charts.made).toHaveLength(1)
  })

  it('redraws when the owner changes a series in part, inside the same list', async () => {
    const state = reactive({ labels: ['a', 'b'], series: [{ ...cpu, data: [1, 2] }] })
    const Owner = defineComponent({
      setup: () => () => h(MiniLineChart, { labels: state.labels, series: state.series }),
    })
    mount(Owner)
    await chartFrame()
    const chart = charts.made[0]
    state.labels.push('c')
    state.series[0].data.push(9)
    await nextTick()
    expect(chart.update).toHaveBeenCalled()
    expect(chart.data.labels).toEqual(['a', 'b', 'c'])
    expect(chart.data.datasets[0].data).toEqual([1, 2, 9])
    expect(charts.made).toHaveLength(1)
  })
})

describe('chart making', () => {
  it('waits for the second frame, then draws the data of that moment', async () => {
    const wrapper = mount(MiniBarChart, { props: { labels: ['Mon'], values: [1] } })
    expect(charts.made).toHaveLength(0)
    await wrapper.setProps({ labels: ['Mon', 'Tue'], values: [2, 5] })
    await chartFrame()
    expect(charts.made).toHaveLength(1)
    expect(charts.made[0].data.labels).toEqual(['Mon', 'Tue'])
    expect(charts.made[0].data.datasets[0].data).toEqual([2, 5])
    expect(charts.made[0].update).not.toHaveBeenCalled()
  })

  it('makes no chart for a component gone before its first frame', async () => {
    mount(MiniLineChart, { props: { labels: ['a'], series: [cpu] } }).unmount()
    await chartFrame()
    await chartFrame()
    expect(charts.made).toHaveLength(0)
  })
})

describe('MiniBarChart life', () => {
  it('updates values in place and is released on unmount', async () => {
    const wrapper = mount(MiniBarChart, { props: { labels: ['Mon'], values: [1] } })
    await chartFrame()
    const chart = charts.made[0]
    await wrapper.setProps({ labels: ['Mon', 'Tue'], values: [3, 0] })
    expect(charts.made).toHaveLength(1)
    expect(chart.update).toHaveBeenCalledTimes(1)
    expect(chart.data.labels).toEqual(['Mon', 'Tue'])
    expect(chart.data.datasets[0].data).toEqual([3, 0])
    wrapper.unmount()
    expect(chart.destroy).toHaveBeenCalledTimes(1)
  })
})

describe('page-drawn tooltip', () => {
  it('lists the value of every series at the hovered position, in series colours, and hides again', () => {
    const { state, external } = useChartTooltip()
    const point = (label: string, value: string, borderColor: string) => ({ dataset: { label, borderColor }, formattedValue: value })
    external({
      tooltip: { opacity: 1, title: ['14:05'], caretX: 40, caretY: 12, dataPoints: [point('CPU', '12', '#2BD4E3'), point('Memory', '40', '#3FB950')] },
    } as never)
    expect(state).toEqual({
      visible: true,
      x: 40,
      y: 12,
      title: '14:05',
      rows: [
        { label: 'CPU', value: '12', color: '#2BD4E3' },
        { label: 'Memory', value: '40', color: '#3FB950' },
      ],
    })
    external({ tooltip: { opacity: 0, title: [], dataPoints: [] } } as never)
    expect(state.visible).toBe(false)
  })

  it('is handed to Chart.js, which then draws none of its own', async () => {
    mount(MiniLineChart, { props: { labels: ['a'], series: [cpu] } })
    await chartFrame()
    const tooltip = charts.made[0].options.plugins.tooltip
    expect(tooltip.enabled).toBe(false)
    expect(typeof tooltip.external).toBe('function')
  })
})
