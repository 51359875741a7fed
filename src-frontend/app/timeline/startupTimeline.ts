// The page's start-up timeline, read by the start-up benches (bench/warmstart.mjs --trace,
// bench/network.mjs): performance marks for the route changes and screen fades until the first
// overview is filled, and that moment itself. The browser keeps every mark for the life of the
// page, so marking each later screen change would grow the page for as long as it runs: once the
// overview has been filled the timeline is closed and further marks are not made.

export const OVERVIEW_FILLED_MARK = 'torvex-overview-filled'

let open = true

/** A mark on the start-up timeline; nothing once the timeline is closed. */
export function markStartup(name: string): void {
  if (open) performance.mark(name)
}

/** The overview shows its data: the last mark of the start-up timeline, made once. */
export function markOverviewFilled(): void {
  markStartup(OVERVIEW_FILLED_MARK)
  open = false
}

/** For tests: a timeline open again, as in a page just loaded. */
export function reopenStartupTimeline(): void {
  open = true
}
