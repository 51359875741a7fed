import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import { defineComponent, h } from 'vue'
import { warmRoutes } from './warmRoutes'

const Plain = defineComponent({ name: 'Plain', render: () => h('p', 'plain') })
const screen = (name: string) => ({ default: defineComponent({ name, render: () => h('p', name) }) })

function mapWith(loaders: Record<'connecting' | 'shell' | 'overview' | 'logs', () => Promise<unknown>>) {
  const routes: RouteRecordRaw[] = [
    { path: '/splash', component: Plain },
    { path: '/connecting', component: loaders.connecting },
    {
      path: '/app',
      component: loaders.shell,
      children: [
        { path: '', redirect: '/app/overview' },
        { path: 'overview', component: loaders.overview },
        { path: 'logs', component: loaders.logs },
      ],
    },
  ]
  return createRouter({ history: createMemoryHistory(), routes })
}

function loaders() {
  return {
    connecting: vi.fn(async () => screen('Connecting')),
    shell: vi.fn(async () => screen('Shell')),
    overview: vi.fn(async () => screen('Overview')),
    logs: vi.fn(async () => screen('Logs')),
  }
}

describe('warming the screens of a path', () => {
  it.each([
    [['/connecting'], ['connecting']],
    [['/app/overview'], ['shell', 'overview']],
    [['/connecting', '/app/overview'], ['connecting', 'shell', 'overview']],
    [['/splash'], []],
  ] as const)('%j loads exactly the code of %j', async (paths, expected) => {
    const load = loaders()
    warmRoutes(mapWith(load), paths)
    await vi.waitFor(() => expect(Object.entries(load).filter(([, fn]) => fn.mock.calls.length > 0).map(([name]) => name)).toEqual(expected))
    for (const fn of Object.values(load)) expect(fn.mock.calls.length).toBeLessThanOrEqual(1)
  })

  it('leaves a failed load for the move itself, which can still succeed later', async () => {
    const load = loaders()
    load.overview.mockRejectedValueOnce(new TypeError('Importing a module script failed.'))
    const router = mapWith(load)
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    try {
      expect(() => warmRoutes(router, ['/app/overview'])).not.toThrow()
      await vi.waitFor(() => expect(load.overview).toHaveBeenCalledTimes(1))
      await router.push('/app/overview')
      expect(router.currentRoute.value.path).toBe('/app/overview')
      expect(load.overview).toHaveBeenCalledTimes(2)
      await new Promise((resolve) => setImmediate(resolve))
      expect(unhandled).not.toHaveBeenCalled()
    } finally {
      process.off('unhandledRejection', unhandled)
    }
  })
})
