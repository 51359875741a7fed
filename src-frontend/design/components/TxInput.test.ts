import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import TxInput from './TxInput.vue'
import TxToggle from './TxToggle.vue'
import TxTabs from './TxTabs.vue'
import TxSelect from './TxSelect.vue'
import TxButton from './TxButton.vue'

describe('input modifiers', () => {
  it.each([
    [{}, '  42 ', 'input', ['  42 ']],
    [{}, '  42 ', 'change', []],
    [{ trim: true }, '  hello ', 'input', ['hello']],
    [{ number: true }, '42.5', 'input', [42.5]],
    [{ number: true }, 'abc', 'input', ['abc']],
    [{ number: true, trim: true }, ' 7 ', 'input', [7]],
    [{ lazy: true }, 'x', 'input', []],
    [{ lazy: true }, 'x', 'change', ['x']],
  ])('%j typed %j on %s reports %j', async (modelModifiers, typed, event, reported) => {
    const w = mount(TxInput, { props: { modelValue: '', modelModifiers } })
    const el = w.find('input').element as HTMLInputElement
    el.value = typed
    await w.find('input').trigger(event)
    expect((w.emitted('update:modelValue') ?? []).map((args) => args[0])).toEqual(reported)
  })

  it('never changes the value itself and passes foreign attributes to the native input', async () => {
    const w = mount(TxInput, { props: { modelValue: 'a' }, attrs: { autocomplete: 'email', required: '' } })
    const el = w.find('input')
    expect(el.attributes('autocomplete')).toBe('email')
    expect(el.attributes('required')).toBeDefined()
    await w.setProps({ modelValue: 'b' })
    expect((el.element as HTMLInputElement).value).toBe('b')
  })
})

describe('simple controls', () => {
  it('toggle is a switch reporting the negated value', async () => {
    const w = mount(TxToggle, { props: { modelValue: false, label: 'Launch at login' } })
    expect(w.attributes()).toMatchObject({ role: 'switch', 'aria-checked': 'false', 'aria-label': 'Launch at login' })
    await w.trigger('click')
    expect(w.emitted('update:modelValue')).toEqual([[true]])
  })

  it('tabs report the clicked tab, also the selected one, and mark the selection', async () => {
    const tabs = [
      { value: '1h', label: '1 hour' },
      { value: '24h', label: '24 hours' },
    ]
    const w = mount(TxTabs, { props: { modelValue: '24h', tabs } })
    const buttons = w.findAll('[role="tab"]')
    expect(buttons.map((b) => b.attributes('aria-selected'))).toEqual(['false', 'true'])
    await buttons[1].trigger('click')
    await buttons[0].trigger('click')
    expect(w.emitted('update:modelValue')).toEqual([['24h'], ['1h']])
  })

  it('select lists labels in order and reports the chosen value', async () => {
    const options = [
      { value: 'b', label: 'Bravo' },
      { value: 'a', label: 'Alpha' },
    ]
    const w = mount(TxSelect, { props: { modelValue: 'b', options } })
    expect(w.findAll('option').map((o) => o.text())).toEqual(['Bravo', 'Alpha'])
    await w.find('select').setValue('a')
    expect(w.emitted('update:modelValue')).toEqual([['a']])
  })

  it('a disabled button sends no click', async () => {
    const w = mount(TxButton, { props: { disabled: true }, slots: { default: 'Deploy' } })
    await w.trigger('click')
    expect(w.emitted('click')).toBeUndefined()
    expect(w.attributes('type')).toBe('button')
  })
})
