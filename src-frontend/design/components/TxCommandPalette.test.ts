import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import TxCommandPalette from './TxCommandPalette.vue'
import type { PaletteCommand } from './types'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

function commandsWithLog() {
  const ran: string[] = []
  const make = (key: string, label: string, sub?: string): PaletteCommand => ({
    key,
    label,
    sub,
    action: () => ran.push(key),
  })
  const commands = [
    make('overview', 'Go to Overview'),
    make('shop', 'storefront', 'Redeploy latest commit'),
    make('deploys', 'Go to Deployments'),
    make('servers', 'Go to Servers', 'eu-west'),
  ]
  return { commands, ran }
}

function open(props: Record<string, unknown>) {
  wrapper = mount(TxCommandPalette, {
    props: { modelValue: true, ...props } as never,
    attachTo: document.body,
    global: { stubs: { teleport: true } },
  })
  return wrapper
}

const labels = (w: VueWrapper) => w.findAll('.tx-palette__label').map((l) => l.text())
const field = (w: VueWrapper) => w.find('.tx-palette__field')

describe('local filtering', () => {
  it.each([
    ['', ['Go to Overview', 'storefront', 'Go to Deployments', 'Go to Servers']],
    ['dep', ['storefront', 'Go to Deployments']],
    ['  SERV ', ['Go to Servers']],
    ['EU-WEST', ['Go to Servers']],
    ['nothing here', []],
  ])('query %j shows %j', async (query, expected) => {
    const { commands } = commandsWithLog()
    const w = open({ commands })
    await field(w).setValue(query)
    expect(labels(w)).toEqual(expected)
    expect(w.find('.tx-palette__note').exists()).toBe(expected.length === 0)
    if (expected.length === 0) expect(w.find('.tx-palette__note').text()).toBe('No matches')
  })

  it('emits no search in local mode', async () => {
    const w = open({ commands: commandsWithLog().commands })
    await field(w).setValue('dep')
    expect(w.emitted('search')).toBeUndefined()
  })
})

describe('remote search', () => {
  beforeEach(() => vi.useFakeTimers())

  it('typing quickly emits one search with the trimmed query, 200 ms after the last key', async () => {
    const w = open({ commands: [], remote: true })
    for (const text of ['a', 'ab', 'abc ']) {
      await field(w).setValue(text)
      vi.advanceTimersByTime(150)
    }
    expect(w.emitted('search')).toBeUndefined()
    vi.advanceTimersByTime(49)
    expect(w.emitted('search')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(w.emitted('search')).toEqual([['abc']])
  })

  it('clearing the field emits an empty search at once and drops the pending one', async () => {
    const w = open({ commands: [], remote: true })
    await field(w).setValue('abc')
    await field(w).setValue('  ')
    expect(w.emitted('search')).toEqual([['']])
    vi.advanceTimersByTime(500)
    expect(w.emitted('search')).toEqual([['']])
  })

  it('shows the commands unchanged, and Searching… while loading', async () => {
    const { commands } = commandsWithLog()
    const w = open({ commands, remote: true, loading: true })
    await field(w).setValue('zzz')
    expect(labels(w)).toEqual(commands.map((c) => c.label))
    expect(w.find('.tx-palette__note').text()).toBe('Searching…')
    await w.setProps({ loading: false, commands: [] })
    expect(w.find('.tx-palette__note').text()).toBe('No matches')
  })

  it('a search pending when the palette closes is never emitted', async () => {
    const w = open({ commands: [], remote: true })
    await field(w).setValue('abc')
    await w.setProps({ modelValue: false })
    vi.advanceTimersByTime(1000)
    expect(w.emitted('search')).toBeUndefined()
  })
})

describe('keyboard and pointer', () => {
  const highlighted = (w: VueWrapper) => w.find('.tx-palette__row--on .tx-palette__label').text()

  it('arrows move within the rows and Enter runs the highlighted command after asking to close', async () => {
    const { commands, ran } = commandsWithLog()
    const order: string[] = []
    commands[2].action = () => order.push('action')
    const w = open({ commands, 'onUpdate:modelValue': () => order.push('close') })
    for (let i = 0; i < 6; i++) await field(w).trigger('keydown', { key: 'ArrowDown' })
    expect(highlighted(w)).toBe('Go to Servers')
    await field(w).trigger('keydown', { key: 'ArrowUp' })
    expect(highlighted(w)).toBe('Go to Deployments')
    await field(w).trigger('keydown', { key: 'Enter' })
    expect(order).toEqual(['close', 'action'])
    expect(ran).toEqual([])
  })

  it('stops at the first row going up', async () => {
    const w = open({ commands: commandsWithLog().commands })
    await field(w).trigger('keydown', { key: 'ArrowUp' })
    expect(highlighted(w)).toBe('Go to Overview')
  })

  it('with no rows, arrows and Enter run nothing, not even a hidden command later', async () => {
    const { commands, ran } = commandsWithLog()
    const w = open({ commands })
    await field(w).setValue('nothing here')
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    await field(w).trigger('keydown', { key: 'Enter' })
    expect(ran).toEqual([])
    expect(w.emitted('update:modelValue')).toBeUndefined()
    await field(w).setValue('')
    await field(w).trigger('keydown', { key: 'Enter' })
    expect(ran).toEqual(['overview'])
  })

  it('the highlight returns to the first row when the query or the commands change', async () => {
    const { commands } = commandsWithLog()
    const w = open({ commands })
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    await field(w).setValue('go')
    expect(highlighted(w)).toBe('Go to Overview')
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    await w.setProps({ commands: [...commands] })
    expect(highlighted(w)).toBe('Go to Overview')
  })

  it('suppresses the field’s own handling of arrows and Enter', async () => {
    const w = open({ commands: commandsWithLog().commands })
    for (const key of ['ArrowDown', 'ArrowUp', 'Enter']) {
      const event = new KeyboardEvent('keydown', { key, cancelable: true })
      field(w).element.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(true)
    }
  })

  it('Escape and a backdrop click ask to close; a click inside the panel does not', async () => {
    const w = open({ commands: commandsWithLog().commands })
    await w.find('.tx-palette').trigger('click')
    expect(w.emitted('update:modelValue')).toBeUndefined()
    await field(w).trigger('keydown', { key: 'Escape' })
    for (const type of ['pointerdown', 'pointerup', 'click']) await w.find('.tx-palette-backdrop').trigger(type)
    expect(w.emitted('update:modelValue')).toEqual([[false], [false]])
  })

  it('pointer over a row highlights it and a click runs it', async () => {
    const { commands, ran } = commandsWithLog()
    const w = open({ commands })
    const rows = w.findAll('.tx-palette__row')
    await rows[3].trigger('mousemove')
    expect(highlighted(w)).toBe('Go to Servers')
    await rows[1].trigger('click')
    expect(ran).toEqual(['shop'])
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })
})

describe('opening', () => {
  it('exists only while open, and each opening clears the query, resets the highlight and focuses the field', async () => {
    const { commands } = commandsWithLog()
    const w = open({ commands, modelValue: false })
    expect(w.find('.tx-palette').exists()).toBe(false)
    await w.setProps({ modelValue: true })
    await nextTick()
    await field(w).setValue('go')
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    await w.setProps({ modelValue: false })
    expect(w.find('.tx-palette').exists()).toBe(false)
    await w.setProps({ modelValue: true })
    await nextTick()
    expect((field(w).element as HTMLInputElement).value).toBe('')
    expect(labels(w)).toHaveLength(4)
    expect(w.find('.tx-palette__row--on .tx-palette__label').text()).toBe('Go to Overview')
    expect(document.activeElement).toBe(field(w).element)
  })

  it('shows icon, sub text and hint key cap when a command has them', () => {
    const w = open({ commands: [{ key: 'k', label: 'Deploy', sub: 'main', hint: 'D', icon: '▶', action: () => {} }] })
    const row = w.find('.tx-palette__row')
    expect(row.find('.tx-palette__icon').text()).toBe('▶')
    expect(row.find('.tx-palette__sub').text()).toBe('main')
    expect(row.find('.tx-palette__hint').text()).toBe('D')
    expect(w.find('.tx-palette__footer').text()).toBe('↑↓ navigate ↵ select')
  })
})
