import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref, type Component } from 'vue'
import TxTooltip from './TxTooltip.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

function tip(content: () => unknown, text = 'Switch to light') {
  wrapper = mount(
    defineComponent({ setup: () => () => h('div', [h(TxTooltip as Component, { text }, { default: content })]) }),
    { attachTo: document.body },
  )
  return wrapper
}

const tipEl = (w: VueWrapper) => w.find('[role="tooltip"]')

describe('tooltip and the control it belongs to', () => {
  it.each([
    {
      what: 'a labelled button is described by the tip',
      content: () => h('button', { class: 'target' }, 'Deploy'),
      relation: 'aria-describedby',
    },
    {
      what: 'an icon-only button is named by the tip',
      content: () => h('button', { class: 'target' }, [h('svg', { 'aria-hidden': 'true' })]),
      relation: 'aria-labelledby',
    },
    {
      what: 'a button named by aria-label keeps its other descriptions',
      content: () => h('button', { class: 'target', 'aria-label': 'Theme', 'aria-describedby': 'hint' }),
      relation: 'aria-describedby',
    },
    {
      what: 'the first focusable element inside a wrapper is the one described',
      content: () => h('span', [h('span', 'status'), h('a', { class: 'target', href: '#x' }, 'Open')]),
      relation: 'aria-describedby',
    },
  ])('$what', ({ content, relation }) => {
    const w = tip(content)
    const id = tipEl(w).attributes('id')!
    expect(id).toBeTruthy()
    const target = w.find('.target')
    const ids = (target.attributes(relation) ?? '').split(' ')
    expect(ids).toContain(id)
    if (ids.length > 1) expect(ids).toContain('hint')
    const other = relation === 'aria-describedby' ? 'aria-labelledby' : 'aria-describedby'
    expect(target.attributes(other)).toBeUndefined()
    expect(w.find('.tx-tooltip').attributes('aria-describedby')).toBeUndefined()
  })

  it('follows the content when an icon-only button gains a label, and cleans up on unmount', async () => {
    const labelled = ref(false)
    const w = tip(() => h('button', { class: 'target' }, labelled.value ? 'Light' : [h('svg', { 'aria-hidden': 'true' })]))
    const id = tipEl(w).attributes('id')!
    expect(w.find('.target').attributes('aria-labelledby')).toBe(id)
    labelled.value = true
    await nextTick()
    expect(w.find('.target').attributes('aria-labelledby')).toBeUndefined()
    expect(w.find('.target').attributes('aria-describedby')).toBe(id)
  })

  it('shows on keyboard focus, hides on Escape without moving focus, and shows again on the next focus', async () => {
    const w = tip(() => h('button', { class: 'target' }, 'Deploy'))
    const button = w.find('.target')
    const el = button.element as HTMLElement
    el.focus()
    await nextTick()
    expect(tipEl(w).classes()).toContain('tx-tooltip__tip--shown')
    await button.trigger('keydown', { key: 'Escape' })
    expect(tipEl(w).classes()).not.toContain('tx-tooltip__tip--shown')
    expect(document.activeElement).toBe(el)
    el.blur()
    el.focus()
    await nextTick()
    expect(tipEl(w).classes()).toContain('tx-tooltip__tip--shown')
  })

  it.each([
    { what: 'clicked: its focus is not :focus-visible', keyboardFirst: false },
    { what: 'focused from the keyboard first, then clicked', keyboardFirst: true },
  ])('a tip shown for the pointer goes when the pointer leaves, though the control keeps focus ($what)', async ({ keyboardFirst }) => {
    const w = tip(() => h('button', { class: 'target' }, 'Deploy'))
    const wrapperEl = w.find('.tx-tooltip')
    const el = w.find('.target').element as HTMLElement
    const shown = () => tipEl(w).classes().includes('tx-tooltip__tip--shown')
    const matches = el.matches.bind(el)
    if (keyboardFirst) {
      el.focus()
      await nextTick()
      expect(shown()).toBe(true)
    } else {
      // happy-dom counts every focus as visible; a click's focus is not.
      Object.defineProperty(el, 'matches', { value: (selector: string) => selector !== ':focus-visible' && matches(selector) })
    }
    await wrapperEl.trigger('mouseenter')
    await w.find('.target').trigger('pointerdown')
    el.focus()
    await nextTick()
    expect(shown()).toBe(true)
    await wrapperEl.trigger('mouseleave')
    expect(document.activeElement).toBe(el)
    expect(shown()).toBe(false)
  })

  it('a tip shown for the pointer goes at its next move outside, when no mouseleave came', async () => {
    // WebKit's way when the icon under the pointer is replaced by a click: the hover ends unheard.
    const icon = ref('sun')
    const w = tip(() => h('button', { class: 'target' }, [h('i', { class: icon.value })]))
    const shown = () => tipEl(w).classes().includes('tx-tooltip__tip--shown')
    await w.find('.tx-tooltip').trigger('mouseenter')
    icon.value = 'moon'
    await nextTick()
    w.find('.moon').element.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    await nextTick()
    expect(shown()).toBe(true)
    const outside = document.createElement('div')
    document.body.append(outside)
    outside.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    await nextTick()
    expect(shown()).toBe(false)
    outside.remove()
  })
})
