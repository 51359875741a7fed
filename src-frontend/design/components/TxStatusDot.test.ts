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

  it.each<[StatusKind, string, string, string]>([
    ['live', '●', '#3FB950', 'circle'],
    ['building', '◧', '#2BD4E3', 'square'],
    ['queued', '○', '#8B949E', 'ring'],
    ['warning', '!', '#D29922', 'triangle'],
    ['failed', '✕', '#F85149', 'rounded'],
    ['rolledback', '↺', '#A371F7', 'circle'],
  ])('%s shows %s in %s as a %s, named by its status', (status, glyph, colour, shape) => {
    const w = mount(TxStatusDot, { props: { status } })
    expect(glyphOf(w).text()).toBe(glyph)
    expect(w.attributes('style')?.toLowerCase()).toContain(`--dot-color: ${colour.toLowerCase()}`)
    expect(w.classes()).toContain(`tx-dot--${shape}`)
    expect(w.attributes('role')).toBe('img')
    expect(w.attributes('aria-label')).toBe(status)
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
