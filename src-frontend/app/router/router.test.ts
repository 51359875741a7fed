import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { routes } from './index'

function freshRouter() {
  return createRouter({ history: createMemoryHistory(), routes })
}

describe('navigation map', () => {
  it.each([
    ['/', '/splash', 'splash'],
    ['/app', '/app/overview', 'overview'],
    ['/app/', '/app/overview', 'overview'],
    ['/nope', '/splash', 'splash'],
    ['/a/b/c', '/splash', 'splash'],
    ['/app/unknown', '/splash', 'splash'],
    ['/app/projects/p1/extra', '/splash', 'splash'],
    ['/login', '/login', 'login'],
    ['/app/settings', '/app/settings', 'settings'],
  ])('%s ends at %s', async (from, path, name) => {
    const router = freshRouter()
    await router.push(from)
    expect(router.currentRoute.value.path).toBe(path)
    expect(router.currentRoute.value.name).toBe(name)
  })

  it.each([
    ['project-detail', '/app/projects/p-7'],
    ['deployment-detail', '/app/deployments/p-7'],
    ['server-detail', '/app/servers/p-7'],
  ])('%s takes the id as one path segment, as text', async (name, path) => {
    const router = freshRouter()
    await router.push({ name, params: { id: 'p-7' } })
    expect(router.currentRoute.value.path).toBe(path)
    expect(router.currentRoute.value.params.id).toBe('p-7')
  })

  it('names every screen route and loads each screen lazily', async () => {
    const router = freshRouter()
    const named = router.getRoutes().filter((route) => route.name)
    expect(named.map((route) => route.name).sort()).toEqual(
      [
        'splash', 'welcome', 'login', 'connecting', 'overview', 'projects', 'project-detail', 'deployments',
        'deployment-detail', 'servers', 'server-detail', 'metrics', 'logs', 'settings',
      ].sort(),
    )
    for (const route of named) expect(typeof route.components?.default).toBe('function')
  })
})
