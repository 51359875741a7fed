import type { RouteLocationRaw, Router } from 'vue-router'

/** Shown when a start-up or sign-in screen could not hand over to the next one. */
export const SCREEN_CHANGE_FAILED = 'Torvex could not open the next screen. Please try again.'

/**
 * Replaces the current route. A change that fails (for example a screen whose code could not be
 * loaded) resolves to words for the user instead of rejecting, so the screen that asked stays
 * usable and can offer another try. Resolves to null when the change went through or another
 * navigation took its place.
 */
export async function replaceScreen(router: Pick<Router, 'replace'>, to: RouteLocationRaw): Promise<string | null> {
  try {
    await router.replace(to)
    return null
  } catch (err) {
    console.warn('Torvex: the next screen could not be opened.', err)
    return SCREEN_CHANGE_FAILED
  }
}
