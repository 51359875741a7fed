// The two dialogs of the kit share their keyboard and backdrop rules: focus goes in when they
// open, Tab and Shift+Tab wrap inside, focus comes back when they close, and the backdrop closes
// them only for a press and a release both on the backdrop itself.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref, type Component, type VNode } from 'vue'
import TxModal from './TxModal.vue'
import TxCommandPalette from './TxCommandPalette.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

interface Kind {
  name: string
  panel: string
  backdrop: string
  /** Where focus lands on opening. */
  first: string
  /** The tab stops inside, in order. */
  stops: string[]
  render: (open: boolean, close: () => void, inner: () => VNode[]) => VNode
}

const modal: Kind = {
  name: 'modal',
  panel: '.tx-modal',
  backdrop: '.tx-modal-backdrop',
  first: '.name',
  stops: ['.tx-modal__close', '.name', '.notes', '.cancel', '.create'],
  render: (open, close, inner) =>
    h(
      TxModal as Component,
      { modelValue: open, title: 'New project', 'onUpdate:modelValue': close },
      {
        default: () => [h('input', { class: 'name' }), h('textarea', { class: 'notes' }), ...inner()],
        footer: () => [h('button', { class: 'cancel' }, 'Cancel'), h('button', { class: 'create' }, 'Create')],
      },
    ),
}

const palette: Kind = {
  name: 'palette',
  panel: '.tx-palette',
  backdrop: '.tx-palette-backdrop',
  first: '.tx-palette__field',
  stops: ['.tx-palette__field'],
  render: (open, close) =>
    h(TxCommandPalette as Component, {
      modelValue: open,
      commands: [{ key: 'a', label: 'Go to Overview', action: () => {} }],
      'onUpdate:modelValue': close,
    }),
}

/** A page with an opener button and the dialog; `inner` adds content inside a modal. */
function page(kind: Kind, inner: () => VNode[] = () => []) {
  const open = ref(false)
  const closes = ref(0)
  const Page = defineComponent({
    setup: () => () =>
      h('main', [
        h('button', { class: 'opener', onClick: () => (open.value = true) }, 'Open'),
        h('button', { class: 'behind' }, 'Behind'),
        kind.render(
          open.value,
          () => {
            closes.value++
            open.value = false
          },
          inner,
        ),
      ]),
  })
  wrapper = mount(Page, { attachTo: document.body })
  return { open, closes }
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector)
const active = () => document.activeElement

async function settle(): Promise<void> {
  await nextTick()
  await nextTick()
}

async function openFromOpener(): Promise<void> {
  $('.opener')!.focus()
  $('.opener')!.click()
  await settle()
}

function press(key: string, shiftKey = false, code = ''): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, code, shiftKey, bubbles: true, cancelable: true })
  ;(document.activeElement ?? document.body).dispatchEvent(event)
  return event
}

function pointer(type: string, selector: string): void {
  $(selector)!.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true }))
}

describe.each([modal, palette])('$name', (kind) => {
  it('moves focus in when it opens and back to the opener when it closes', async () => {
    const state = page(kind)
    await openFromOpener()
    expect(active()).toBe($(kind.first))
    state.open.value = false
    await settle()
    expect($(kind.panel)).toBeNull()
    expect(active()).toBe($('.opener'))
  })

  it('wraps Tab from the last stop to the first and Shift+Tab from the first to the last', async () => {
    page(kind)
    await openFromOpener()
    const first = $(kind.stops[0])!
    const last = $(kind.stops[kind.stops.length - 1])!
    last.focus()
    expect(press('Tab').defaultPrevented).toBe(true)
    expect(active()).toBe(first)
    expect(press('Tab', true).defaultPrevented).toBe(true)
    expect(active()).toBe(last)
  })

  // WebKitGTK reports Shift+Tab (the ISO_Left_Tab key) with key "Unidentified"; only its code says Tab.
  it.each([
    ['key "Tab"', 'Tab', 'Tab'],
    ['key "Tab" without a code', 'Tab', ''],
    ['key "Unidentified", code "Tab"', 'Unidentified', 'Tab'],
  ])('wraps Shift+Tab and Tab sent as %s', async (_, key, code) => {
    page(kind)
    await openFromOpener()
    const first = $(kind.stops[0])!
    const last = $(kind.stops[kind.stops.length - 1])!
    first.focus()
    expect(press(key, true, code).defaultPrevented).toBe(true)
    expect(active()).toBe(last)
    expect(press(key, false, code).defaultPrevented).toBe(true)
    expect(active()).toBe(first)
  })

  it('leaves other keys that WebKitGTK cannot name alone', async () => {
    page(kind)
    await openFromOpener()
    const first = $(kind.stops[0])!
    first.focus()
    expect(press('Unidentified', true, 'KeyQ').defaultPrevented).toBe(false)
    expect(active()).toBe(first)
  })

  it('leaves Tab between two inner stops to the browser, and pulls focus back when it lands outside', async () => {
    page(kind)
    await openFromOpener()
    if (kind.stops.length > 1) {
      $(kind.stops[1])!.focus()
      expect(press('Tab').defaultPrevented).toBe(false)
      expect(press('Tab', true).defaultPrevented).toBe(false)
    }
    $('.behind')!.focus()
    expect($(kind.panel)!.contains(active())).toBe(true)
  })

  it.each([
    { what: 'press inside, release on the backdrop: stays open', down: kind.first, up: kind.backdrop, closes: false },
    { what: 'press on the backdrop, release inside: stays open', down: kind.backdrop, up: kind.first, closes: false },
    { what: 'press and release on the backdrop: asks to close', down: kind.backdrop, up: kind.backdrop, closes: true },
  ])('$what', async ({ down, up, closes }) => {
    const state = page(kind)
    await openFromOpener()
    pointer('pointerdown', down)
    pointer('pointerup', up)
    // Whatever the press, the browser sends the click to the nearest common ancestor.
    $(kind.backdrop)!.click()
    await settle()
    expect(state.closes.value).toBe(closes ? 1 : 0)
  })

  it('does not close for a click on the backdrop that no press began', async () => {
    const state = page(kind)
    await openFromOpener()
    $(kind.backdrop)!.click()
    await settle()
    expect(state.closes.value).toBe(0)
  })
})

describe('Escape', () => {
  it('closes the palette and gives focus back to the opener', async () => {
    page(palette)
    await openFromOpener()
    press('Escape')
    await settle()
    expect($(palette.panel)).toBeNull()
    expect(active()).toBe($('.opener'))
  })

  it('leaves the modal open with focus where it was', async () => {
    const state = page(modal)
    await openFromOpener()
    $('.notes')!.focus()
    press('Escape')
    await settle()
    expect(state.closes.value).toBe(0)
    expect(active()).toBe($('.notes'))
  })
})

describe('stacked dialogs', () => {
  it('the palette opened from a modal holds focus, then hands it back to the modal', async () => {
    const paletteOpen = ref(false)
    page(modal, () => [
      h('button', { class: 'search', onClick: () => (paletteOpen.value = true) }, 'Search'),
      palette.render(paletteOpen.value, () => (paletteOpen.value = false), () => []),
    ])
    await openFromOpener()
    $('.search')!.focus()
    $('.search')!.click()
    await settle()
    expect(active()).toBe($('.tx-palette__field'))
    press('Tab')
    expect(active()).toBe($('.tx-palette__field'))

    press('Escape')
    await settle()
    expect(active()).toBe($('.search'))
    // The modal holds focus again: Tab from its last stop wraps to its first.
    $('.create')!.focus()
    press('Tab')
    expect(active()).toBe($('.tx-modal__close'))
  })
})

describe('a modal without any control', () => {
  it('focuses the dialog itself and keeps it there on Tab', async () => {
    const open = ref(false)
    wrapper = mount(
      defineComponent({
        setup: () => () =>
          h('main', [
            h('button', { class: 'opener', onClick: () => (open.value = true) }, 'Open'),
            h(TxModal as Component, { modelValue: open.value }, { default: () => [h('p', 'Nothing to press')] }),
          ]),
      }),
      { attachTo: document.body },
    )
    await openFromOpener()
    expect(active()).toBe($('.tx-modal'))
    expect(press('Tab').defaultPrevented).toBe(true)
    expect(active()).toBe($('.tx-modal'))
  })
})
