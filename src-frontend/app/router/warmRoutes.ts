import type { RouteComponent, Router } from 'vue-router'

type LazyScreen = () => Promise<unknown>

// A screen given as a loader rather than a component, told apart as the router itself does.
function isLazyScreen(component: RouteComponent | LazyScreen): component is LazyScreen {
  return (
    typeof component === 'function' && !('displayName' in component) && !('props' in component) && !('__vccOpts' in component)
  )
}

/**
 * Starts loading the code of every screen shown at `paths` without opening any of them, so a later
 * move there does not wait for the files. A load that fails is left for that move to report, where
 * the screen asking can offer another try.
 */
export function warmRoutes(router: Pick<Router, 'resolve'>, paths: readonly string[]): void {
  for (const path of paths) {
    for (const record of router.resolve(path).matched) {
      for (const component of Object.values(record.components ?? {})) {
        if (isLazyScreen(component)) void Promise.resolve().then(component).catch(() => undefined)
      }
    }
  }
}
