// What a keyboard user can reach with Tab inside a container, in document order.
const CANDIDATES = [
  'a[href]',
  'area[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  'audio[controls]',
  'video[controls]',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]',
].join(',')

function isShown(el: HTMLElement): boolean {
  if (el.closest('[hidden], [inert]')) return false
  // Layout engines tell display:none and visibility:hidden apart from shown elements; a
  // document without layout (unit tests) counts everything as shown.
  return typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : true
}

// Read from the attribute: a negative tabindex takes an element out of the Tab order.
function inTabOrder(el: HTMLElement): boolean {
  const attr = el.getAttribute('tabindex')
  return attr === null || !(Number.parseInt(attr, 10) < 0)
}

export function tabbableElements(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(CANDIDATES)].filter((el) => inTabOrder(el) && isShown(el))
}

/** The element a dialog should focus first: one marked autofocus, else the first tab stop. */
export function initialFocusTarget(container: HTMLElement, preferred: readonly HTMLElement[] = []): HTMLElement | null {
  const marked = container.querySelector<HTMLElement>('[autofocus], [data-autofocus]')
  if (marked && isShown(marked)) return marked
  for (const el of preferred) if (el.isConnected) return el
  return tabbableElements(container)[0] ?? null
}

export function firstTabStop(container: HTMLElement): HTMLElement | null {
  return tabbableElements(container)[0] ?? null
}
