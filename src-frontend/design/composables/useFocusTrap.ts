import { onBeforeUnmount, watch, type Ref } from 'vue'
import { initialFocusTarget, tabbableElements } from './focusable'

// Keyboard focus for the kit's dialogs: opening moves focus in, Tab and Shift+Tab stay inside,
// closing gives focus back to what had it. Dialogs can stack (the palette above a modal): only
// the top one holds focus, and the one below takes over again when it closes.

interface Trap {
  container: () => HTMLElement | null
  opener: HTMLElement | null
}

const stack: Trap[] = []

function top(): Trap | undefined {
  return stack[stack.length - 1]
}

function focusInside(trap: Trap, last = false): void {
  const container = trap.container()
  if (!container) return
  const stops = tabbableElements(container)
  const target = (last ? stops[stops.length - 1] : stops[0]) ?? container
  target.focus()
}

// WebKitGTK sends Shift+Tab (GTK's ISO_Left_Tab) with key "Unidentified": the code still names the key.
const isTab = (event: KeyboardEvent) => event.key === 'Tab' || event.code === 'Tab'

function onKeydown(event: KeyboardEvent): void {
  if (!isTab(event) || event.altKey || event.ctrlKey || event.metaKey) return
  const trap = top()
  const container = trap?.container()
  if (!trap || !container) return
  const stops = tabbableElements(container)
  const active = document.activeElement as HTMLElement | null
  const inside = active !== null && active !== container && container.contains(active)
  if (stops.length === 0) {
    event.preventDefault()
    container.focus()
    return
  }
  const first = stops[0]
  const last = stops[stops.length - 1]
  // Between the ends the browser's own order applies; only the wrap-around is ours.
  if (event.shiftKey && (!inside || active === first)) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault()
    first.focus()
  }
}

function onFocusin(event: FocusEvent): void {
  const trap = top()
  const container = trap?.container()
  if (!trap || !container) return
  const target = event.target as Node | null
  if (target && !container.contains(target)) focusInside(trap)
}

function push(trap: Trap): void {
  if (stack.length === 0) {
    document.addEventListener('keydown', onKeydown, true)
    document.addEventListener('focusin', onFocusin, true)
  }
  stack.push(trap)
}

function remove(trap: Trap): void {
  const index = stack.indexOf(trap)
  if (index < 0) return
  stack.splice(index, 1)
  if (stack.length === 0) {
    document.removeEventListener('keydown', onKeydown, true)
    document.removeEventListener('focusin', onFocusin, true)
  }
}

export interface FocusTrapOptions {
  /** Elements to try first when the dialog opens (an `autofocus` element still comes first). */
  preferred?: () => (HTMLElement | null | undefined)[]
}

/**
 * Traps keyboard focus in `container` while `active` is true. The container itself should carry
 * tabindex="-1" so that a dialog without any control can still hold focus.
 */
export function useFocusTrap(
  container: Ref<HTMLElement | null>,
  active: () => boolean,
  options: FocusTrapOptions = {},
): void {
  let trap: Trap | null = null

  function release(): void {
    if (!trap) return
    const { opener } = trap
    const wasTop = top() === trap
    remove(trap)
    trap = null
    if (!wasTop) return
    // Given back before the dialog's elements leave the page, so focus never falls to the body.
    if (opener?.isConnected) opener.focus()
    else {
      const below = top()
      if (below) focusInside(below)
    }
  }

  function engage(el: HTMLElement): void {
    const previous = document.activeElement as HTMLElement | null
    trap = {
      container: () => container.value,
      opener: previous && previous !== document.body && !el.contains(previous) ? previous : null,
    }
    push(trap)
    const preferred = (options.preferred?.() ?? []).filter((p): p is HTMLElement => !!p)
    ;(initialFocusTarget(el, preferred) ?? el).focus()
  }

  // Releasing runs before the closed dialog is drawn; engaging waits until the open one is.
  watch(active, (open) => {
    if (!open) release()
  })
  watch(
    [active, container],
    ([open, el]) => {
      if (open && el && !trap) engage(el)
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(release)
}
