import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import TxStatusDot from './TxStatusDot.vue'
import type { StatusKind } from './types'

const glyphOf = (w: ReturnType<typeof mount>) => w.find('.tx-dot__glyph')

describe('status dot', () => {
  it.each([
    [12, '7px'],
    [16, '10px'],
    [18, '11px'],
    [20, '12px'],
    [24, '14px'],
    [30, '18px'],
  ])('size %d draws the glyph at %s in a square of that size', (size, glyphPx) => {
    const w = mount(TxStatusDot, { props: { status: 'live', size } })
    expect(glyphOf(w).attributes('style')).toContain(`font-size: ${glyphPx}`)
    const box = (w.element as HTMLElement).style
    expect([box.width, box.height]).toEqual([`${size}px`, `${size}px`])
  })

  it.each<[StatusKind, string, string, string, string]>([
    ['live', '●', '#3FB950', 'circle', 'rgba(63,185,80,.16)'],
    ['building', '◧', '#2BD4E3', 'square', 'rgba(43,212,227,.16)'],
    ['queued', '○', '#8B949E', 'ring', 'transparent'],
    ['warning', '!', '#D29922', 'triangle', 'rgba(210,153,34,.16)'],
    ['failed', '✕', '#F85149', 'rounded', 'rgba(248,81,73,.18)'],
    ['rolledback', '↺', '#A371F7', 'circle', 'rgba(163,113,247,.16)'],
  ])('%s shows %s in %s as a %s on %s, named by its status', (status, glyph, colour, shape, fill) => {
    const w = mount(TxStatusDot, { props: { status } })
    expect(glyphOf(w).text()).toBe(glyph)
    expect((w.element as HTMLElement).style.color).toBe(colour)
    // The triangle's fill is its own element, clipped; every other shape fills the box.
    const filled = shape === 'triangle' ? w.find('.tx-dot__triangle').element : w.element
    expect((filled as HTMLElement).style.background.replace(/\s/g, '')).toBe(fill)
    expect(w.classes()).toContain(`tx-dot--${shape}`)
    expect(w.attributes('role')).toBe('img')
    expect(w.attributes('aria-label')).toBe(status)
    // No custom property (--name) in any style attribute: WebKitGTK keeps memory for each element
    // that had one, long after a list re-rendered it away.
    for (const el of [w.element, ...w.element.querySelectorAll('*')]) expect(el.getAttribute('style') ?? '').not.toContain('--')
  })

  it('follows a new status from its owner and uses a given label', async () => {
    const w = mount(TxStatusDot, { props: { status: 'building', label: 'Deployment building' } })
    expect(w.attributes('aria-label')).toBe('Deployment building')
    await w.setProps({ status: 'live' })
    expect(glyphOf(w).text()).toBe('●')
    expect(w.classes()).toContain('tx-dot--circle')
    expect(w.classes()).not.toContain('tx-dot--square')
  })

  it('an unknown status falls back to the idle ring instead of drawing nothing', () => {
    const w = mount(TxStatusDot, { props: { status: 'exploded' as StatusKind } })
    expect(glyphOf(w).text()).toBe('○')
    expect(w.classes()).toContain('tx-dot--ring')
  })
})
