import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import TxLogConsole from './TxLogConsole.vue'
import { filterLogLines, levelColor, logAnnouncements } from './logConsole'
import type { LogLine } from './types'

const line = (level: string, message: string, extra: Partial<LogLine> = {}): LogLine => ({
  time: '12:00:00',
  level,
  message,
  ...extra,
})

const mixed: LogLine[] = [
  line('info', 'cloning repository'),
  line('warn', 'lower warn'),
  line('Warn', 'title warn'),
  line('WARN', 'upper warn'),
  line('err', 'short err'),
  line('error', 'long error'),
  line('ERROR', 'upper ERROR'),
  line('warning', 'not a warn level'),
  line('cmd', 'npm run build'),
]

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

function mountConsole(props: Record<string, unknown>) {
  wrapper = mount(TxLogConsole, { props: props as never, attachTo: document.body })
  return wrapper
}

const shownMessages = (w: VueWrapper) => w.findAll('.tx-log__message').map((m) => m.text())

describe('level chips and colours', () => {
  it.each([
    ['all', mixed.map((l) => l.message)],
    ['warn', ['lower warn', 'title warn', 'upper warn']],
    ['error', ['short err', 'long error', 'upper ERROR']],
  ])('chip %s keeps its levels whatever the letter case, in log order', async (chip, expected) => {
    const w = mountConsole({ lines: mixed })
    await w.findAll('.tx-log__chip').find((c) => c.text() === chip)!.trigger('click')
    expect(shownMessages(w)).toEqual(expected)
  })

  it.each([
    ['cmd', '#2BD4E3'],
    ['CMD', '#2BD4E3'],
    ['info', '#9BA3AB'],
    ['Ok', '#3FB950'],
    ['warn', '#D29922'],
    ['Warn', '#D29922'],
    ['WARN', '#D29922'],
    ['debug', '#A371F7'],
    ['error', '#F85149'],
    ['err', '#F85149'],
    ['ERR', '#F85149'],
    ['trace', '#9BA3AB'],
    ['', '#9BA3AB'],
  ])('level %j is drawn in %s and shown unchanged', async (level, colour) => {
    expect(levelColor(level)).toBe(colour)
    const w = mountConsole({ lines: [line(level, 'x')] })
    const cell = w.find('.tx-log__level')
    expect(cell.text()).toBe(level)
    expect(colourOf(cell.element)).toBe(colour.toLowerCase())
  })
})

/** The element's own colour as lower-case #rrggbb, whichever notation the DOM keeps. */
function colourOf(el: Element): string {
  const value = (el as HTMLElement).style.color.trim().toLowerCase()
  const rgb = /^rgb\((\d+),\s*(\d+),\s*(\d+)\)$/.exec(value)
  if (!rgb) return value
  return `#${rgb.slice(1).map((n) => Number(n).toString(16).padStart(2, '0')).join('')}`
}

describe('filter text', () => {
  const lines = [line('info', 'Build started'), line('info', 'rebuild cache'), line('warn', 'Deploy build done')]

  it.each([
    ['build', ['Build started', 'rebuild cache', 'Deploy build done']],
    ['BUILD', ['Build started', 'rebuild cache', 'Deploy build done']],
    [' build', ['Deploy build done']],
    ['   ', ['Build started', 'rebuild cache', 'Deploy build done']],
    ['zzz', []],
  ])('%j keeps %j', (text, expected) => {
    expect(filterLogLines(lines, 'all', text).map((l) => l.message)).toEqual(expected)
  })

  it('combines with the chip, and shows the waiting text when nothing passes', async () => {
    const w = mountConsole({ lines })
    await w.find('.tx-log__filter').setValue('done')
    expect(shownMessages(w)).toEqual(['Deploy build done'])
    await w.findAll('.tx-log__chip')[2].trigger('click')
    expect(shownMessages(w)).toEqual([])
    expect(w.find('.tx-log__body').text()).toContain('Waiting for events…')
  })

  it('shows markup and script in a message as text', () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>bold</b>'
    const w = mountConsole({ lines: [line('<b>info</b>', hostile, { stepKey: '<i>k</i>', time: '<u>t</u>' })] })
    const row = w.find('.tx-log__row')
    expect(row.find('.tx-log__message').text()).toBe(hostile)
    expect(row.find('.tx-log__step').text()).toBe('[<i>k</i>]')
    expect(row.findAll('img, script, b, i, u')).toHaveLength(0)
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined()
  })

  it('shows the step key in brackets only when the line has one', () => {
    const w = mountConsole({ lines: [line('info', 'a', { stepKey: 'build' }), line('info', 'b')] })
    const rows = w.findAll('.tx-log__row')
    expect(rows[0].find('.tx-log__step').text()).toBe('[build]')
    expect(rows[1].find('.tx-log__step').exists()).toBe(false)
  })
})

/** Gives the body a scroll geometry, since happy-dom does no layout. */
function fakeScroll(body: HTMLElement, scrollHeight: number, clientHeight: number) {
  let top = 0
  Object.defineProperty(body, 'scrollHeight', { configurable: true, get: () => scrollHeight })
  Object.defineProperty(body, 'clientHeight', { configurable: true, get: () => clientHeight })
  Object.defineProperty(body, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, scrollHeight - clientHeight))
    },
  })
  return {
    scrollToDistanceFromBottom(distance: number) {
      top = scrollHeight - clientHeight - distance
      body.dispatchEvent(new Event('scroll'))
    },
    get top() {
      return top
    },
  }
}

const many = (count: number) => Array.from({ length: count }, (_, i) => line('info', `line ${i}`))

describe('follow-the-tail', () => {
  it.each([
    [0, true],
    [15, true],
    [15.5, true],
    [16, false],
    [40, false],
  ])('scrolled %d px from the bottom: follows new lines = %s', async (distance, follows) => {
    const w = mountConsole({ lines: many(10) })
    const geometry = fakeScroll(w.find('.tx-log__body').element as HTMLElement, 1000, 200)
    geometry.scrollToDistanceFromBottom(distance)
    const before = geometry.top
    await w.setProps({ lines: many(11) })
    await nextTick()
    expect(geometry.top).toBe(follows ? 800 : before)
  })

  it('a reader who scrolled up keeps the place, and follows again once back near the bottom', async () => {
    const w = mountConsole({ lines: many(10) })
    const geometry = fakeScroll(w.find('.tx-log__body').element as HTMLElement, 1000, 200)
    geometry.scrollToDistanceFromBottom(300)
    await w.setProps({ lines: many(12) })
    expect(geometry.top).toBe(500)
    geometry.scrollToDistanceFromBottom(10)
    await w.setProps({ lines: many(13) })
    await nextTick()
    expect(geometry.top).toBe(800)
  })

  it('does not scroll for a change that keeps the count, nor for a filter change', async () => {
    const w = mountConsole({ lines: many(10) })
    const geometry = fakeScroll(w.find('.tx-log__body').element as HTMLElement, 1000, 200)
    geometry.scrollToDistanceFromBottom(5)
    const before = geometry.top
    await w.setProps({ lines: many(10).map((l) => ({ ...l, message: `${l.message}!` })) })
    await w.find('.tx-log__filter').setValue('line 1')
    await w.findAll('.tx-log__chip')[1].trigger('click')
    await nextTick()
    expect(geometry.top).toBe(before)
  })

  it('follows lines pushed into the same array', async () => {
    const { reactive } = await import('vue')
    const lines = reactive(many(5))
    const w = mountConsole({ lines })
    const geometry = fakeScroll(w.find('.tx-log__body').element as HTMLElement, 1000, 200)
    geometry.scrollToDistanceFromBottom(0)
    geometry.scrollToDistanceFromBottom(2)
    lines.push(line('ok', 'pushed'))
    await nextTick()
    await nextTick()
    expect(geometry.top).toBe(800)
    expect(shownMessages(w)).toContain('pushed')
  })
})

describe('header and cursor', () => {
  it('debug switch shows only when asked and reports the negated value', async () => {
    expect(mountConsole({ lines: [] }).find('[role="switch"]').exists()).toBe(false)
    wrapper!.unmount()
    const w = mountConsole({ lines: [], showDebugToggle: true, debugOverride: true })
    const toggle = w.find('[role="switch"]')
    expect(toggle.attributes('aria-checked')).toBe('true')
    expect(colourOf(w.find('.tx-log__debug-label').element)).toBe('#2bd4e3')
    await toggle.trigger('click')
    expect(w.emitted('update:debugOverride')).toEqual([[false]])
  })

  it('shows the blinking cursor row only while streaming', async () => {
    const w = mountConsole({ lines: [line('info', 'a')] })
    expect(w.find('.tx-log__cursor').exists()).toBe(false)
    await w.setProps({ streaming: true })
    expect(w.find('.tx-log__cursor').text()).toBe('▌_')
  })

  it('starts with the all chip, an empty filter and the given title', () => {
    const w = mountConsole({ lines: [], title: 'Build output' })
    expect(w.find('.tx-log__title').text()).toBe('Build output')
    expect(w.find('.tx-log__chip--on').text()).toBe('all')
    expect((w.find('.tx-log__filter').element as HTMLInputElement).placeholder).toBe('Filter logs…')
  })
})

describe('what a screen reader hears', () => {
  const heard = (w: VueWrapper) => w.findAll('[role="log"][aria-live="polite"] p').map((p) => p.text())

  it.each([
    { what: 'a few lines, each on its own', lines: [line('info', 'a'), line('cmd', 'b', { stepKey: 'build' })], chip: 'all', text: '', expected: ['info a', 'cmd [build] b'] },
    { what: 'only lines that pass the chip', lines: [line('info', 'a'), line('ERR', 'broke')], chip: 'error', text: '', expected: ['ERR broke'] },
    { what: 'only lines that pass the filter text', lines: [line('info', 'npm ci'), line('info', 'done')], chip: 'all', text: 'NPM', expected: ['info npm ci'] },
    {
      what: 'a large batch as one summary with its errors and last line',
      lines: [line('info', '1'), line('error', '2'), line('err', '3'), line('info', '4'), line('ok', 'live')],
      chip: 'all',
      text: '',
      expected: ['5 new lines, 2 errors. Last: ok live'],
    },
    { what: 'nothing when no line passes', lines: [line('info', 'a')], chip: 'warn', text: '', expected: [] },
  ] as const)('$what', ({ lines, chip, text, expected }) => {
    expect(logAnnouncements(lines, chip, text)).toEqual(expected)
  })

  it('reads appended lines only: not those there at the start, nor a new shorter log, nor a re-render', async () => {
    const start = [line('info', 'old one'), line('info', 'old two')]
    const w = mountConsole({ lines: start })
    expect(heard(w)).toEqual([])
    await w.setProps({ lines: [...start, line('warn', 'disk almost full')] })
    expect(heard(w)).toEqual(['warn disk almost full'])
    await w.find('.tx-log__filter').setValue('old')
    const fresh = line('info', 'fresh log')
    await w.setProps({ lines: [fresh] })
    await w.setProps({ lines: [fresh, line('info', 'old news'), line('info', 'unrelated')] })
    expect(heard(w)).toEqual(['warn disk almost full', 'info old news'])
    // The drawn rows are not the live region: they are redrawn while scrolling.
    expect(w.find('.tx-log__body').attributes('aria-live')).toBeUndefined()
  })

  it('the log body can be reached and scrolled from the keyboard, the filter has a name', () => {
    const w = mountConsole({ lines: [], title: 'Build output' })
    const body = w.find('.tx-log__body')
    expect(body.attributes('tabindex')).toBe('0')
    expect(body.attributes('aria-label')).toBe('Build output')
    expect(w.find('.tx-log__filter').attributes('aria-label')).toBe('Filter logs')
  })
})

describe('search index over a growing log', () => {
  it('filters appended lines like a fresh index, and starts over when an earlier line is replaced', async () => {
    const { LogSearchIndex } = await import('./logConsole')
    const index = new LogSearchIndex()
    let lines = [line('warn', 'disk low'), line('info', 'ok'), line('WARN', 'disk full')]
    index.update(lines)
    expect(Array.from(index.filter('warn', 'disk'))).toEqual([0, 2])
    lines = [...lines, line('warn', 'disk again'), line('err', 'disk gone')]
    index.update(lines)
    expect(Array.from(index.filter('warn', 'disk'))).toEqual([0, 2, 3])
    expect(Array.from(index.filter('error', 'disk'))).toEqual([4])
    lines = [line('err', 'disk replaced'), ...lines.slice(1)]
    index.update(lines)
    expect(Array.from(index.filter('error', 'disk'))).toEqual([0, 4])
    expect(Array.from(index.filter('warn', 'disk'))).toEqual([2, 3])
    lines = lines.slice(0, 2)
    index.update(lines)
    expect(Array.from(index.filter('warn', ''))).toEqual([])
    expect(Array.from(index.filter('all', ''))).toEqual([0, 1])
  })
})

describe('search index against a fresh filter', () => {
  it('agrees over a random run of appends, replacements, chips and typed or erased filter text', async () => {
    const { LogSearchIndex } = await import('./logConsole')
    let seed = 7
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648
      return Math.floor(seed / 65536) % n
    }
    const levels = ['info', 'WARN', 'warn', 'err', 'Error', 'ok']
    const words = ['disk', 'disk full', 'Disk low', 'net', 'net down', ' spaced ']
    const makeLine = () => line(levels[random(levels.length)], `${words[random(words.length)]} #${random(50)}`)
    const chips = ['all', 'warn', 'error'] as const
    const index = new LogSearchIndex()
    let lines: LogLine[] = Array.from({ length: 40 }, makeLine)
    let chip: (typeof chips)[number] = 'all'
    let text = ''
    let target = 'disk full'
    const targets = ['disk full', 'net down', ' spaced ', 'DISK', '#1']
    for (let step = 0; step < 600; step++) {
      const action = random(6)
      if (action === 0) lines = [...lines, ...Array.from({ length: random(5) }, makeLine)]
      else if (action === 1 && lines.length > 0) lines = lines.map((l, i) => (i === random(lines.length) ? makeLine() : l))
      else if (action === 2) chip = chips[random(3)]
      else if (action === 3) {
        // type the next letter of a phrase, as a person filtering would
        if (!target.startsWith(text) || text.length === target.length) target = targets[random(targets.length)]
        text = target.startsWith(text) ? target.slice(0, text.length + 1) : target.slice(0, 1)
      }
      else if (action === 4) text = text.slice(0, -1)
      else if (action === 5 && random(4) === 0) lines = lines.slice(0, random(lines.length + 1))
      index.update(lines)
      const expected = filterLogLines(lines, chip, text)
      expect(Array.from(index.filter(chip, text), (i) => lines[i])).toEqual(expected)
    }
  })
})
