import { tabbableElements } from '../composables/focusable'

export type TipRelation = 'aria-describedby' | 'aria-labelledby'

/** The control a tip belongs to: the first tab stop in its content, else the content's first element. */
export function tipTarget(wrapper: HTMLElement, tip: HTMLElement | null): HTMLElement | null {
  const stop = tabbableElements(wrapper).find((el) => !tip?.contains(el))
  if (stop) return stop
  const content = [...wrapper.children].filter((child) => child !== tip)
  return (content[0] as HTMLElement | undefined) ?? null
}

function visibleText(el: Element): string {
  let text = ''
  for (const node of el.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) text += node.textContent ?? ''
    else if (node instanceof Element && node.getAttribute('aria-hidden') !== 'true') text += visibleText(node)
  }
  return text
}

/** Whether the control is named by something other than the tip (its text, a label, an aria name). */
export function hasOwnName(el: HTMLElement, tipId: string): boolean {
  if (el.getAttribute('aria-label')?.trim()) return true
  const labelledBy = (el.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter((id) => id && id !== tipId)
  if (labelledBy.length > 0) return true
  const labels = (el as HTMLInputElement).labels
  if (labels && labels.length > 0) return true
  if (el.getAttribute('title')?.trim()) return true
  if (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA') return false
  return visibleText(el).trim() !== ''
}

/**
 * A tip describes a control that has its own name; an icon-only control has none, so the tip
 * becomes its name instead of reading the same words twice.
 */
export function tipRelation(el: HTMLElement, tipId: string): TipRelation {
  return hasOwnName(el, tipId) ? 'aria-describedby' : 'aria-labelledby'
}

export function addIdRef(el: HTMLElement, attribute: TipRelation, id: string): void {
  const ids = (el.getAttribute(attribute) ?? '').split(/\s+/).filter(Boolean)
  if (!ids.includes(id)) el.setAttribute(attribute, [...ids, id].join(' '))
}

export function removeIdRef(el: HTMLElement, attribute: TipRelation, id: string): void {
  const ids = (el.getAttribute(attribute) ?? '').split(/\s+/).filter((value) => value && value !== id)
  if (ids.length > 0) el.setAttribute(attribute, ids.join(' '))
  else el.removeAttribute(attribute)
}
