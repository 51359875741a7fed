import { beforeEach, describe, expect, it } from 'vitest'
import { createThemeController, THEME_STORAGE_KEY } from './themeController'

function memoryStorage(initial?: string | null) {
  const values = new Map<string, string>()
  if (initial !== undefined && initial !== null) values.set(THEME_STORAGE_KEY, initial)
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  }
}

describe('theme choice at start', () => {
  let root: HTMLElement
  beforeEach(() => {
    root = document.createElement('html')
  })

  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    [null, 'dark'],
    ['blue', 'dark'],
    ['', 'dark'],
    ['Light', 'dark'],
    [' light', 'dark'],
  ])('stored %j starts %s, sets data-theme and writes it back', (stored, expected) => {
    const storage = memoryStorage(stored)
    const controller = createThemeController({ storage, root })
    expect(controller.theme).toBe(expected)
    expect(root.getAttribute('data-theme')).toBe(expected)
    expect(storage.values.get(THEME_STORAGE_KEY)).toBe(expected)
  })

  it('ignores the system light preference', () => {
    const original = window.matchMedia
    window.matchMedia = ((query: string) => ({ matches: query.includes('light'), media: query })) as typeof matchMedia
    try {
      const controller = createThemeController({ storage: memoryStorage(), root })
      expect(controller.theme).toBe('dark')
    } finally {
      window.matchMedia = original
    }
  })

  it('still applies a theme when storage refuses access', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('denied')
      },
    }
    const controller = createThemeController({ storage, root })
    expect(controller.theme).toBe('dark')
    controller.toggle()
    expect(root.getAttribute('data-theme')).toBe('light')
  })
})

describe('changing the theme', () => {
  it('toggle flips and stores; twice returns to the start', () => {
    const storage = memoryStorage('dark')
    const root = document.createElement('html')
    const controller = createThemeController({ storage, root })
    controller.toggle()
    expect([controller.theme, root.dataset.theme, storage.values.get(THEME_STORAGE_KEY)]).toEqual(['light', 'light', 'light'])
    controller.toggle()
    expect([controller.theme, root.dataset.theme, storage.values.get(THEME_STORAGE_KEY)]).toEqual(['dark', 'dark', 'dark'])
  })

  it('set applies the given theme', () => {
    const storage = memoryStorage()
    const root = document.createElement('html')
    const controller = createThemeController({ storage, root })
    controller.set('light')
    expect(root.dataset.theme).toBe('light')
    expect(storage.values.get(THEME_STORAGE_KEY)).toBe('light')
  })

  it('the shared controller works against the real document and local storage', async () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'light')
    const { vi } = await import('vitest')
    vi.resetModules()
    const { themeController } = await import('./themeController')
    expect(themeController.theme).toBe('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    themeController.toggle()
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark')
  })
})
