import { beforeEach, describe, expect, it, vi } from 'vitest'

const api = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/app/api', async () => {
  const { ApiError } = await import('@/app/api/ApiError')
  const { apiPath } = await import('@/app/api/apiPath')
  return { api, ApiError, apiPath }
})

import { ApiError } from '@/app/api/ApiError'
import { monitoring } from '@/monitoring/api'

beforeEach(() => {
  api.get.mockReset()
})

describe('request paths', () => {
  it.each([
    ['servers summary', () => monitoring.fetchServersSummary(), '/monitoring/servers-summary'],
    ['server metrics, range then id', () => monitoring.fetchServerMetrics('12', '1h'), '/monitoring/server-metrics?range=1h&server_id=12'],
    ['server metrics, an id that would add a parameter', () => monitoring.fetchServerMetrics('12&range=30d', '1h'), '/monitoring/server-metrics?range=1h&server_id=12%26range%3D30d'],
    ['server metrics default range', () => monitoring.fetchServerMetrics('srv-a'), '/monitoring/server-metrics?range=24h&server_id=srv-a'],
    ['requests default range', () => monitoring.fetchRequestSeries(), '/monitoring/requests?range=24h'],
    ['requests 30d', () => monitoring.fetchRequestSeries('30d'), '/monitoring/requests?range=30d'],
    ['errors default range', () => monitoring.fetchErrorSeries(), '/monitoring/errors?range=24h'],
    ['errors 7d', () => monitoring.fetchErrorSeries('7d'), '/monitoring/errors?range=7d'],
    ['top endpoints default range', () => monitoring.fetchTopEndpoints(), '/monitoring/top-endpoints?range=24h'],
    ['top endpoints 1h', () => monitoring.fetchTopEndpoints('1h'), '/monitoring/top-endpoints?range=1h'],
    ['logs with nothing given: only limit 200', () => monitoring.fetchLogs(), '/logs?limit=200'],
    ['logs "all", no search, no limit', () => monitoring.fetchLogs({ level: 'all' }), '/logs?limit=200'],
    ['logs empty search is not sent', () => monitoring.fetchLogs({ level: 'info', search: '' }), '/logs?level=info&limit=200'],
    ['logs level, two-word search, limit in order', () => monitoring.fetchLogs({ level: 'error', search: 'disk full', limit: 50 }), '/logs?level=error&search=disk+full&limit=50'],
    ['logs search kept untrimmed and form-encoded', () => monitoring.fetchLogs({ search: ' a&b=c ' }), '/logs?search=+a%26b%3Dc+&limit=200'],
  ])('%s', async (_name, call, path) => {
    api.get.mockResolvedValue({})
    await call()
    expect(api.get).toHaveBeenCalledTimes(1)
    expect(api.get).toHaveBeenCalledWith(path)
  })
})

describe('replies', () => {
  it('returns the lists of the replies', async () => {
    const servers = [{ id: 's1', name: 'edge', status: 'online' }]
    const endpoints = [{ endpoint: 'GET /x', requests: 3 }]
    const logs = [{ level: 'info', message: 'hi' }]
    const series = { labels: ['a', 'b'], datasets: [{ label: 'CPU', data: [1, 2] }] }
    api.get.mockImplementation(async (path: string) => {
      if (path.startsWith('/monitoring/servers-summary')) return { servers }
      if (path.startsWith('/monitoring/top-endpoints')) return { endpoints }
      if (path.startsWith('/logs')) return { logs }
      return series
    })
    expect(await monitoring.fetchServersSummary()).toEqual(servers)
    expect(await monitoring.fetchTopEndpoints()).toEqual(endpoints)
    expect(await monitoring.fetchLogs()).toEqual(logs)
    expect(await monitoring.fetchServerMetrics('s1', '1h')).toEqual(series)
  })

  it.each([
    ['an empty object', {}],
    ['null', null],
    ['lists of the wrong kind', { servers: 'x', endpoints: {}, logs: 7, labels: 'a', datasets: null }],
  ])('a reply of %s gives empty lists, never a failure', async (_name, reply) => {
    api.get.mockResolvedValue(reply)
    expect(await monitoring.fetchServersSummary()).toEqual([])
    expect(await monitoring.fetchTopEndpoints()).toEqual([])
    expect(await monitoring.fetchLogs()).toEqual([])
    for (const series of [await monitoring.fetchServerMetrics('1'), await monitoring.fetchRequestSeries(), await monitoring.fetchErrorSeries()]) {
      expect(series).toEqual({ labels: [], datasets: [] })
    }
  })

  it('passes the client failure on unchanged', async () => {
    const failure = new ApiError('Request failed (HTTP 503)', 503)
    api.get.mockRejectedValue(failure)
    await expect(monitoring.fetchRequestSeries()).rejects.toBe(failure)
    await expect(monitoring.fetchLogs({ level: 'error' })).rejects.toBe(failure)
  })
})
