import { beforeEach, describe, expect, it, vi } from 'vitest'
import { chooseStartRoute } from './startRoute'

beforeEach(() => localStorage.clear())

describe('where a start goes', () => {
  it.each([
    [true, 'true', '/connecting'],
    [true, null, '/connecting'],
    [false, 'true', '/login'],
    [false, null, '/welcome'],
    [false, 'TRUE', '/welcome'],
    [false, 'True', '/welcome'],
    [false, ' true', '/welcome'],
    [false, '1', '/welcome'],
    [false, '', '/welcome'],
  ])('restored %s, torvex_onboarded %j → %s', async (restored, onboarded, route) => {
    if (onboarded !== null) localStorage.setItem('torvex_onboarded', onboarded)
    const order: string[] = []
    const deps = {
      loadConfig: vi.fn(async () => void order.push('config')),
      restoreSession: vi.fn(async () => (order.push('restore'), restored)),
    }
    await expect(chooseStartRoute(deps)).resolves.toBe(route)
    expect(order).toEqual(['config', 'restore'])
  })
})
