import { ref } from 'vue'

export type Theme = 'dark' | 'light'

export const THEME_STORAGE_KEY = 'tx-theme'

export interface ThemeController {
  /** The current theme; reactive, so templates and computed values follow it. */
  readonly theme: Theme
  toggle(): void
  set(theme: Theme): void
}

interface ThemeEnvironment {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null
  root: HTMLElement | null
}

function browserEnvironment(): ThemeEnvironment {
  let storage: Storage | null = null
  try {
    storage = typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    storage = null // storage refused by the browser; the choice then lasts for this page only
  }
  return { storage, root: typeof document === 'undefined' ? null : document.documentElement }
}

function parseTheme(value: string | null | undefined): Theme {
  return value === 'light' || value === 'dark' ? value : 'dark'
}

/**
 * Reads the stored choice ("dark" unless exactly "dark" or "light" is stored; the system preference
 * is not consulted), applies it to the document root and writes it back, then keeps both in step
 * with every change.
 */
export function createThemeController(env: ThemeEnvironment = browserEnvironment()): ThemeController {
  let stored: string | null = null
  try {
    stored = env.storage?.getItem(THEME_STORAGE_KEY) ?? null
  } catch {
    stored = null
  }
  const current = ref<Theme>(parseTheme(stored))

  function apply(): void {
    env.root?.setAttribute('data-theme', current.value)
    try {
      env.storage?.setItem(THEME_STORAGE_KEY, current.value)
    } catch {
      // quota or privacy mode: the theme still applies for this page
    }
  }

  function set(theme: Theme): void {
    current.value = parseTheme(theme)
    apply()
  }

  apply()

  return {
    get theme() {
      return current.value
    },
    toggle() {
      set(current.value === 'dark' ? 'light' : 'dark')
    },
    set,
  }
}

/** The one controller of the whole UI; created (and the stored theme applied) on first import. */
export const themeController: ThemeController = createThemeController()
