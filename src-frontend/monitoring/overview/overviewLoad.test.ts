import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const api = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/app/api', async () => ({ api, apiPath: (await import('@/app/api/apiPath')).apiPath }))

import { useDeploymentsStore } from '@/deployments'
import { dropOverviewAhead, loadOverview, loadOverviewAhead } from './overviewLoad'

const reply = (id: string) => ({ deployments: [{ id }] })

beforeEach(() => {
  setActivePinia(createPinia())
  api.get.mockReset()
  dropOverviewAhead()
})

describe('the overview load asked ahead', () => {
  it('is taken over by the overview: one request, its list in the store', async () => {
    api.get.mockResolvedValueOnce(reply('ahead')).mockResolvedValueOnce(reply('second'))
    loadOverviewAhead()
    expect(api.get.mock.calls).toEqual([['/deployments?limit=100']])
    await loadOverview()
    expect(api.get).toHaveBeenCalledTimes(1)
    expect(useDeploymentsStore().recent).toEqual([{ id: 'ahead' }])
  })

  it.each([
    ['nothing was asked ahead', () => {}],
    ['the request asked ahead was dropped', () => (loadOverviewAhead(), dropOverviewAhead())],
    ['the request asked ahead was already taken', async () => (loadOverviewAhead(), await loadOverview())],
  ])('makes a request of its own when %s', async (_case, before) => {
    api.get.mockResolvedValue(reply('old'))
    await before()
    const calls = api.get.mock.calls.length
    api.get.mockResolvedValue(reply('own'))
    await loadOverview()
    expect(api.get.mock.calls.length).toBe(calls + 1)
    expect(api.get).toHaveBeenLastCalledWith('/deployments?limit=100')
    expect(useDeploymentsStore().recent).toEqual([{ id: 'own' }])
  })

  it('hands a failure to the overview, and to nobody else before that', async () => {
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    try {
      api.get.mockRejectedValueOnce(new Error('Request failed (HTTP 503)'))
      loadOverviewAhead()
      await new Promise((resolve) => setImmediate(resolve))
      expect(unhandled).not.toHaveBeenCalled()
      await expect(loadOverview()).rejects.toThrow('Request failed (HTTP 503)')
      expect(useDeploymentsStore().error).toBe('Request failed (HTTP 503)')
    } finally {
      process.off('unhandledRejection', unhandled)
    }
  })
})
