import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import TxModal from './TxModal.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

function open(props: Record<string, unknown>, slots: Record<string, string> = {}) {
  wrapper = mount(TxModal, {
    props: { modelValue: true, ...props } as never,
    slots: { default: '<p class="content">Body <button class="inner">Inner</button></p>', ...slots },
    attachTo: document.body,
    global: { stubs: { teleport: true, transition: false } },
  })
  return wrapper
}

describe('modal', () => {
  it('with a title: heading and a Close button that asks to close', async () => {
    const w = open({ title: 'New project' })
    expect(w.find('[role="dialog"]').attributes('aria-modal')).toBe('true')
    expect(w.find('.tx-modal__title').text()).toBe('New project')
    await w.find('button[aria-label="Close"]').trigger('click')
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('header content replaces the title heading', () => {
    const w = open({ title: 'ignored' }, { header: '<strong class="custom">Custom</strong>' })
    expect(w.find('.custom').exists()).toBe(true)
    expect(w.find('.tx-modal__title').exists()).toBe(false)
    expect(w.find('button[aria-label="Close"]').exists()).toBe(true)
  })

  it('without title or header: no close button, closes only from a click on the backdrop itself', async () => {
    const w = open({})
    expect(w.find('.tx-modal__header').exists()).toBe(false)
    expect(w.find('button[aria-label="Close"]').exists()).toBe(false)
    await w.find('.inner').trigger('click')
    await w.find('[role="dialog"]').trigger('click')
    await w.find('[role="dialog"]').trigger('keydown', { key: 'Escape' })
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('update:modelValue')).toBeUndefined()
    for (const type of ['pointerdown', 'pointerup', 'click']) await w.find('.tx-modal-backdrop').trigger(type)
    expect(w.emitted('update:modelValue')).toEqual([[false]])
    expect(w.find('[role="dialog"]').exists()).toBe(true)
  })

  it('footer row only with footer content; width capped by maxWidth; gone when closed', async () => {
    const w = open({ maxWidth: '640px' })
    expect(w.find('.tx-modal__footer').exists()).toBe(false)
    expect(w.find('[role="dialog"]').attributes('style')).toContain('max-width: 640px')
    await w.setProps({ modelValue: false })
    expect(w.find('[role="dialog"]').exists()).toBe(false)
    wrapper!.unmount()
    const withFooter = open({}, { footer: '<button class="ok">OK</button>' })
    expect(withFooter.find('.tx-modal__footer .ok').exists()).toBe(true)
  })
})
