import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { highlightedEntry } from './navigation'
import { paletteCommands, type PaletteActions } from './paletteCommands'
import { chordHints, createGoToSequence, GO_TO_WINDOW_MS, matchChord } from './shortcuts'

const LINUX = chordHints('linux')

type Mods = Partial<Pick<KeyboardEvent, 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>>

function press(key: string, mods: Mods = {}, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods })
  Object.defineProperty(event, 'target', { value: target })
  return event
}

describe('chord shortcuts', () => {
  it.each<[string, Mods, string | null]>([
    ['k', { metaKey: true }, 'palette'],
    ['k', { ctrlKey: true }, 'palette'],
    ['K', { ctrlKey: true, shiftKey: true }, 'palette'],
    ['k', {}, null],
    ['k', { altKey: true }, null],
    ['d', { altKey: true }, 'quick-deploy'],
    ['D', { altKey: true, shiftKey: true }, 'quick-deploy'],
    ['d', { ctrlKey: true }, null],
    ['d', {}, null],
    ['?', { shiftKey: true }, 'shortcuts'],
    ['?', {}, 'shortcuts'],
    ['?', { ctrlKey: true }, 'shortcuts'],
    ['/', { shiftKey: true }, null],
    ['g', {}, null],
    ['Dead', { altKey: true }, null],
  ])('%s with %o → %s', (key, mods, action) => {
    expect(matchChord(press(key, mods))).toBe(action)
  })
})

describe('go-to sequences', () => {
  let navigate: ReturnType<typeof vi.fn<(name: string) => void>>
  let seq: ReturnType<typeof createGoToSequence>
  beforeEach(() => {
    vi.useFakeTimers()
    navigate = vi.fn<(name: string) => void>()
    seq = createGoToSequence(navigate)
  })
  afterEach(() => {
    seq.dispose()
    vi.useRealTimers()
  })

  function type(...keys: (string | KeyboardEvent)[]): KeyboardEvent[] {
    return keys.map((k) => {
      const event = typeof k === 'string' ? press(k) : k
      seq.handle(event)
      return event
    })
  }

  it.each([
    ['o', 'overview'],
    ['p', 'projects'],
    ['d', 'deployments'],
    ['s', 'servers'],
    ['l', 'logs'],
    ['D', 'deployments'],
  ])('"g" then "%s" goes to %s and suppresses the letter', (letter, place) => {
    const [, second] = type('g', letter)
    expect(navigate).toHaveBeenCalledExactlyOnceWith(place)
    expect(second.defaultPrevented).toBe(true)
  })

  it('Shift+G starts a sequence too', () => {
    type(press('G', { shiftKey: true }), 'p')
    expect(navigate).toHaveBeenCalledExactlyOnceWith('projects')
  })

  it.each([['m'], ['g'], ['x'], ['constructor'], ['Escape']])('"g" then "%s" ends the sequence without moving', (key) => {
    const [, second] = type('g', key)
    expect(second.defaultPrevented).toBe(false)
    type('d')
    expect(navigate).not.toHaveBeenCalled()
    expect(seq.isPending()).toBe(false)
  })

  it('"d" 1.2 s after "g" does nothing; within the second it goes', () => {
    type('g')
    vi.advanceTimersByTime(1200)
    type('d')
    expect(navigate).not.toHaveBeenCalled()
    type('g')
    vi.advanceTimersByTime(GO_TO_WINDOW_MS - 1)
    type('d')
    expect(navigate).toHaveBeenCalledExactlyOnceWith('deployments')
  })

  it.each<[string, () => EventTarget]>([
    ['a text input', () => document.createElement('input')],
    ['a text area', () => document.createElement('textarea')],
    [
      'editable content',
      () => {
        const div = document.createElement('div')
        div.contentEditable = 'true'
        document.body.append(div)
        return div
      },
    ],
  ])('"g" typed into %s starts nothing', (_, target) => {
    const field = target()
    type(press('g', {}, field), 'd')
    expect(navigate).not.toHaveBeenCalled()
  })

  it.each<Mods>([{ ctrlKey: true }, { metaKey: true }, { altKey: true }])('"g" with %o starts nothing', (mods) => {
    type(press('g', mods), 'd')
    expect(navigate).not.toHaveBeenCalled()
  })

  it('dispose drops a pending "g" and its timer', () => {
    type('g')
    seq.dispose()
    expect(vi.getTimerCount()).toBe(0)
    type('d')
    expect(navigate).not.toHaveBeenCalled()
  })
})

describe('shortcut hints', () => {
  it.each([
    ['linux', 'Ctrl+K', 'Alt+D'],
    ['windows', 'Ctrl+K', 'Alt+D'],
    ['unknown', 'Ctrl+K', 'Alt+D'],
    ['macos', '⌘K', '⌥D'],
  ])('on %s read %s and %s', (platform, palette, quickDeploy) => {
    expect(chordHints(platform)).toEqual({ palette, quickDeploy })
  })
})

describe('palette commands', () => {
  const actions = (): PaletteActions => ({
    navigate: vi.fn(),
    openProject: vi.fn(),
    quickDeploy: vi.fn(),
    newProject: vi.fn(),
    shortcuts: vi.fn(),
    openWeb: vi.fn(),
  })
  const FIXED = [
    ['nav-overview', 'Go to Overview', undefined, undefined, '→'],
    ['nav-projects', 'Go to Projects', undefined, undefined, '→'],
    ['nav-deployments', 'Go to Deployments', undefined, undefined, '→'],
    ['nav-servers', 'Go to Servers', undefined, undefined, '→'],
    ['nav-metrics', 'Go to Metrics', undefined, undefined, '→'],
    ['nav-logs', 'Go to Logs', undefined, undefined, '→'],
    ['nav-settings', 'Go to Settings', undefined, undefined, '→'],
    ['quick-deploy', 'Quick deploy…', undefined, 'Alt+D', '↑'],
    ['new-project', 'New project…', undefined, undefined, '+'],
    ['shortcuts', 'Keyboard shortcuts', undefined, '?', '⌘'],
    ['open-web', 'Open web dashboard', undefined, undefined, '↗'],
  ]
  const shape = (list: ReturnType<typeof paletteCommands>) => list.map((c) => [c.key, c.label, c.sub, c.hint, c.icon])

  it.each([[[]], [null], [undefined]])('with projects %o the list is exactly the 11 fixed commands', (projects) => {
    expect(shape(paletteCommands(projects, actions(), LINUX))).toEqual(FIXED)
  })

  it('adds one command per project, in order, after the fixed ones', () => {
    const projects = [
      { id: 'p2', name: 'Storefront', github_owner: 'acme', github_repo: 'shop' },
      { id: 'p1', name: '', github_owner: 'acme', github_repo: 'api' },
    ]
    expect(shape(paletteCommands(projects, actions(), LINUX))).toEqual([
      ...FIXED,
      ['project-p2', 'Storefront', 'acme/shop', undefined, '//'],
      ['project-p1', 'acme/api', 'acme/api', undefined, '//'],
    ])
  })

  it('each command runs its own action', () => {
    const act = actions()
    const list = paletteCommands([{ id: 'p7', name: 'Docs' }], act, LINUX)
    for (const command of list) command.action()
    expect((act.navigate as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual([
      'overview', 'projects', 'deployments', 'servers', 'metrics', 'logs', 'settings',
    ])
    expect(act.openProject).toHaveBeenCalledExactlyOnceWith('p7')
    for (const one of [act.quickDeploy, act.newProject, act.shortcuts, act.openWeb]) expect(one).toHaveBeenCalledOnce()
  })
})

describe('rail highlight', () => {
  it.each([
    ['overview', 'overview'],
    ['settings', 'settings'],
    ['project-detail', null],
    ['deployment-detail', null],
    ['server-detail', null],
    [undefined, null],
  ])('route %s highlights %s', (route, entry) => {
    expect(highlightedEntry(route)).toBe(entry)
  })
})
