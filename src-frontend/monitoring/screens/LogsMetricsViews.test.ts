import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const monitoring = vi.hoisted(() => ({
  fetchLogs: vi.fn(),
  fetchRequestSeries: vi.fn(),
  fetchErrorSeries: vi.fn(),
  fetchTopEndpoints: vi.fn(),
}))
vi.mock('../api', () => ({ monitoring }))
vi.mock('../charts/chartjs', () => ({
  Chart: class {
    data: unknown
    options: unknown
    constructor(_canvas: unknown, config: { data: unknown; options: unknown }) {
      this.data = config.data
      this.options = config.options
    }
    update() {}
    destroy() {}
  },
}))

import { ApiError } from '@/app/api/ApiError'
import LogsView from './LogsView.vue'
import MetricsView from './MetricsView.vue'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (err: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const entry = (message: string) => ({ level: 'info', message })

beforeEach(() => {
  vi.useFakeTimers()
  for (const fn of Object.values(monitoring)) fn.mockReset()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('LogsView fetches', () => {
  it('on entry, on each level chip (also the selected one), on Enter, on commit after a change, and on Refresh', async () => {
    monitoring.fetchLogs.mockResolvedValue([])
    const wrapper = mount(LogsView, { attachTo: document.body })
    await flushPromises()
    expect(monitoring.fetchLogs).toHaveBeenLastCalledWith({ level: 'all', search: '', limit: 200 })

    const chip = (label: string) => wrapper.findAll('.log-chip').find((b) => b.text() === label)!
    await chip('Error').trigger('click')
    expect(monitoring.fetchLogs).toHaveBeenLastCalledWith({ level: 'error', search: '', limit: 200 })
    await chip('Error').trigger('click')
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(3)

    const input = wrapper.find('input[placeholder="Search logs…"]')
    ;(input.element as HTMLInputElement).value = ' disk full'
    await input.trigger('input')
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(3)
    await input.trigger('keydown', { key: 'Enter' })
    expect(monitoring.fetchLogs).toHaveBeenLastCalledWith({ level: 'error', search: ' disk full', limit: 200 })
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(4)
    // Leaving the field after Enter, with nothing changed since, asks nothing more.
    await input.trigger('change')
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(4)
    ;(input.element as HTMLInputElement).value = 'disk'
    await input.trigger('input')
    await input.trigger('change')
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(5)
    expect(monitoring.fetchLogs).toHaveBeenLastCalledWith({ level: 'error', search: 'disk', limit: 200 })

    await wrapper.findAll('button').find((b) => b.text() === 'Refresh')!.trigger('click')
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(6)
    wrapper.unmount()
  })

  it('auto-refresh starts off, fetches every 10 s once on, stops when switched off and when the screen goes', async () => {
    monitoring.fetchLogs.mockResolvedValue([])
    const wrapper = mount(LogsView)
    await flushPromises()
    const auto = () => wrapper.findAll('.log-chip').find((b) => b.text().startsWith('Auto-refresh'))!
    expect(auto().text()).toBe('Auto-refresh: off')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(1)

    await auto().trigger('click')
    expect(auto().text()).toBe('Auto-refresh: on')
    await vi.advanceTimersByTimeAsync(9_999)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(20_000)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(4)

    await auto().trigger('click')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(4)

    await auto().trigger('click')
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(4)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('shows the newest fetch when replies overlap; a failed tick keeps the lines, a failed Refresh says so beside them', async () => {
    const slow = deferred<unknown[]>()
    monitoring.fetchLogs.mockResolvedValueOnce([entry('first')]).mockReturnValueOnce(slow.promise).mockResolvedValueOnce([entry('error only')])
    const wrapper = mount(LogsView)
    await flushPromises()
    expect(wrapper.text()).toContain('first')

    const chip = (label: string) => wrapper.findAll('.log-chip').find((b) => b.text() === label)!
    await chip('Info').trigger('click')
    await chip('Error').trigger('click')
    await flushPromises()
    slow.resolve([entry('stale info')])
    await flushPromises()
    expect(wrapper.text()).toContain('error only')
    expect(wrapper.text()).not.toContain('stale info')

    // A background tick that fails: the lines stay, nothing is said.
    monitoring.fetchLogs.mockRejectedValueOnce(new ApiError('Injected fault: HTTP 503', 503))
    await wrapper.findAll('.log-chip').find((b) => b.text().startsWith('Auto-refresh'))!.trigger('click')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(4)
    expect(wrapper.text()).toContain('error only')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)

    // The user's Refresh that fails: its words and "Try again" beside the lines, which stay.
    monitoring.fetchLogs.mockRejectedValueOnce(new ApiError('Injected fault: HTTP 503', 503))
    await wrapper.findAll('button').find((b) => b.text() === 'Refresh')!.trigger('click')
    await flushPromises()
    const alert = wrapper.get('[role="alert"]')
    expect(alert.text()).toContain('Could not refresh logs')
    expect(alert.text()).toContain('Injected fault: HTTP 503')
    expect(wrapper.findAll('.tx-log__message').map((m) => m.text())).toEqual(['error only'])
    monitoring.fetchLogs.mockResolvedValueOnce([entry('back again')])
    await alert.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(monitoring.fetchLogs).toHaveBeenLastCalledWith({ level: 'error', search: '', limit: 200 })
    expect(wrapper.text()).toContain('back again')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    wrapper.unmount()
  })
})

describe('LogsView keeps the lines and the chips together', () => {
  const chipOf = (wrapper: ReturnType<typeof mount>, label: string) => wrapper.findAll('.log-chip').find((b) => b.text() === label)!
  const messages = (wrapper: ReturnType<typeof mount>) => wrapper.findAll('.tx-log__message').map((m) => m.text())

  // "Error" is chosen (a slow fetch), then Refresh asks again for the same filters. The newest
  // fetch decides what shows: its lines, or its failure with "Try again" and no lines of other
  // filters beside the chip.
  it.each([
    ['the newer one fails', () => Promise.reject(new Error('down')), []],
    ['the newer one answers first', () => Promise.resolve([entry('newer error line')]), ['newer error line']],
  ])('two fetches for the same filters, %s: the lines follow the newest request', async (_, newer, shown) => {
    const slow = deferred<unknown[]>()
    monitoring.fetchLogs.mockResolvedValueOnce([entry('any line')]).mockReturnValueOnce(slow.promise).mockImplementationOnce(newer)
    const wrapper = mount(LogsView)
    await flushPromises()
    await chipOf(wrapper, 'Error').trigger('click')
    await wrapper.findAll('button').find((b) => b.text() === 'Refresh')!.trigger('click')
    await flushPromises()
    slow.resolve([entry('error line')])
    await flushPromises()
    expect(chipOf(wrapper, 'Error').attributes('aria-pressed')).toBe('true')
    expect(messages(wrapper)).toEqual(shown)
    expect(wrapper.find('[role="alert"]').exists()).toBe(shown.length === 0)
    wrapper.unmount()
  })

  // What a failed fetch leaves on screen: the lines stay when they answer the same filters, the
  // box alone when there is nothing (or only other filters' lines) to show.
  it.each([
    { what: 'a first load', before: null, act: 'none', title: 'Could not load logs', shown: [] },
    { what: 'Refresh with lines shown', before: [entry('kept')], act: 'Refresh', title: 'Could not refresh logs', shown: ['kept'] },
    { what: 'Refresh after an empty answer', before: [], act: 'Refresh', title: 'Could not load logs', shown: [] },
    { what: 'another level chosen', before: [entry('of all levels')], act: 'Error', title: 'Could not load logs', shown: [] },
  ])('a failure after $what', async ({ before, act, title, shown }) => {
    if (before) monitoring.fetchLogs.mockResolvedValueOnce(before)
    monitoring.fetchLogs.mockRejectedValueOnce(new ApiError('Injected fault: HTTP 502', 502))
    const wrapper = mount(LogsView)
    await flushPromises()
    if (act !== 'none') await wrapper.findAll('button').find((b) => b.text() === act)!.trigger('click')
    await flushPromises()
    const alerts = wrapper.findAll('[role="alert"]')
    expect(alerts).toHaveLength(1)
    expect(alerts[0].text()).toContain(title)
    expect(alerts[0].text()).toContain('Injected fault: HTTP 502')
    expect(alerts[0].classes('tx-load-error--compact')).toBe(shown.length > 0)
    expect(messages(wrapper)).toEqual(shown)
    expect(wrapper.find('.tx-log').exists()).toBe(shown.length > 0)
    wrapper.unmount()
  })

  it('a failed search is fetched again when the field is left', async () => {
    monitoring.fetchLogs.mockResolvedValueOnce([]).mockRejectedValueOnce(new Error('down')).mockResolvedValueOnce([entry('disk full')])
    const wrapper = mount(LogsView)
    await flushPromises()
    const input = wrapper.find('input[placeholder="Search logs…"]')
    ;(input.element as HTMLInputElement).value = 'disk'
    await input.trigger('input')
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await input.trigger('change')
    await flushPromises()
    expect(monitoring.fetchLogs).toHaveBeenCalledTimes(3)
    expect(monitoring.fetchLogs).toHaveBeenLastCalledWith({ level: 'all', search: 'disk', limit: 200 })
    expect(messages(wrapper)).toEqual(['disk full'])
    wrapper.unmount()
  })

  it('lists the entries oldest first, so the console opens at its foot on the newest', async () => {
    // The backend lists the newest first.
    monitoring.fetchLogs.mockResolvedValueOnce([entry('third'), entry('second'), entry('first')])
    const wrapper = mount(LogsView)
    await flushPromises()
    expect(messages(wrapper)).toEqual(['first', 'second', 'third'])
    wrapper.unmount()
  })
})

describe('MetricsView loads', () => {
  const series = (label: string, data: number[]) => ({ labels: data.map(String), datasets: [{ label, data }] })

  it('loads the three calls with the range, reloads on a change, and ends on the current range', async () => {
    const slow = deferred<unknown>()
    monitoring.fetchRequestSeries.mockImplementation((range: string) => (range === '24h' ? slow.promise : Promise.resolve(series('Requests', [7]))))
    monitoring.fetchErrorSeries.mockResolvedValue(series('Errors', [0]))
    monitoring.fetchTopEndpoints.mockImplementation(async (range: string) => [{ endpoint: `GET /${range}`, requests: 1, error_rate: 0.0501 }])
    const wrapper = mount(MetricsView)
    await flushPromises()
    expect(monitoring.fetchRequestSeries).toHaveBeenCalledWith('24h')
    expect(monitoring.fetchErrorSeries).toHaveBeenCalledWith('24h')
    expect(monitoring.fetchTopEndpoints).toHaveBeenCalledWith('24h')

    await wrapper.find('select').setValue('7d')
    await flushPromises()
    expect(monitoring.fetchTopEndpoints).toHaveBeenLastCalledWith('7d')
    slow.resolve(series('Requests', [1, 2, 3]))
    await flushPromises()
    expect(wrapper.text()).toContain('GET /7d')
    expect(wrapper.text()).not.toContain('GET /24h')
    const rate = wrapper.find('.endpoints__rate--high')
    expect(rate.text()).toBe('5.0%')
    wrapper.unmount()
  })

  // One call fails: its part says so with "Try again"; the parts that loaded stay on screen.
  it.each([
    { failing: 'fetchRequestSeries', title: 'Could not load requests', chart: null, table: true },
    { failing: 'fetchErrorSeries', title: 'Could not load errors', chart: ['Requests'], table: true },
    { failing: 'fetchTopEndpoints', title: 'Could not load top endpoints', chart: ['Requests', 'Errors'], table: false },
  ] as const)('a failed $failing: "$title" where its part goes, the rest shown', async ({ failing, title, chart, table }) => {
    monitoring.fetchRequestSeries.mockResolvedValue(series('Requests', [5, 6]))
    monitoring.fetchErrorSeries.mockResolvedValue(series('Errors', [1, 0]))
    monitoring.fetchTopEndpoints.mockResolvedValue([{ endpoint: 'GET /health', requests: 9 }])
    monitoring[failing].mockRejectedValueOnce(new ApiError('Could not connect to the Torvex server at 127.0.0.1:9.', 0))
    const wrapper = mount(MetricsView)
    await flushPromises()
    const alerts = wrapper.findAll('[role="alert"]')
    expect(alerts).toHaveLength(1)
    expect(alerts[0].text()).toContain(title)
    expect(alerts[0].text()).toContain('Could not connect to the Torvex server at 127.0.0.1:9.')
    const canvas = wrapper.find('canvas')
    expect(canvas.exists() ? (canvas.attributes('aria-label') ?? '') : null).toBe(chart ? 'Requests and errors' : null)
    const legend = () => (wrapper.findComponent({ name: 'MiniLineChart' }).exists() ? wrapper.findComponent({ name: 'MiniLineChart' }).props('series').map((l: { label: string }) => l.label) : null)
    expect(legend()).toEqual(chart)
    expect(wrapper.text().includes('GET /health')).toBe(table)
    expect(wrapper.text()).not.toContain('No endpoint data yet')

    // "Try again" asks that call alone, and its part comes back.
    const calls = () => [monitoring.fetchRequestSeries, monitoring.fetchErrorSeries, monitoring.fetchTopEndpoints].map((f) => f.mock.calls.length)
    const before = calls()
    await alerts[0].findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(monitoring[failing]).toHaveBeenCalledTimes(2)
    expect(calls().reduce((a, b) => a + b)).toBe(before.reduce((a, b) => a + b) + 1)
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(legend()).toEqual(['Requests', 'Errors'])
    expect(wrapper.text()).toContain('GET /health')
    wrapper.unmount()
  })

  it('a part that failed for one range shows nothing of it under the next, until it answers', async () => {
    monitoring.fetchRequestSeries.mockResolvedValue(series('Requests', [5]))
    monitoring.fetchErrorSeries.mockResolvedValue(series('Errors', [1]))
    monitoring.fetchTopEndpoints.mockResolvedValueOnce([{ endpoint: 'GET /24h', requests: 1 }]).mockRejectedValueOnce(new Error('down'))
    const wrapper = mount(MetricsView)
    await flushPromises()
    expect(wrapper.text()).toContain('GET /24h')
    await wrapper.find('select').setValue('7d')
    await flushPromises()
    expect(wrapper.get('[role="alert"]').text()).toContain('Failed to load top endpoints.')
    expect(wrapper.text()).not.toContain('GET /24h')
    wrapper.unmount()
  })
})
