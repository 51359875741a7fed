import type { NavName } from './navigation'

export type ChordAction = 'palette' | 'quick-deploy' | 'shortcuts'

type KeyPress = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey'>

interface Chord {
  key: string
  held: (e: KeyPress) => boolean
  action: ChordAction
}

// First match wins. A modifier a chord does not ask for is not looked at, so "?" counts however
// it is typed.
const CHORDS: Chord[] = [
  { key: 'k', held: (e) => e.metaKey || e.ctrlKey, action: 'palette' },
  { key: 'd', held: (e) => e.altKey, action: 'quick-deploy' },
  { key: '?', held: () => true, action: 'shortcuts' },
]

export interface ChordHints {
  palette: string
  quickDeploy: string
}

/**
 * How the palette and quick-deploy keys are written for the user: macOS's key symbols on a Mac,
 * the key names everywhere else ("Ctrl+K" opens the palette there; "⌘" is not on the keyboard).
 */
export function chordHints(platform: string): ChordHints {
  return platform === 'macos' ? { palette: '⌘K', quickDeploy: '⌥D' } : { palette: 'Ctrl+K', quickDeploy: 'Alt+D' }
}

/** The window shortcut a key press makes, wherever the focus is (text fields included). */
export function matchChord(event: KeyPress): ChordAction | null {
  const key = typeof event.key === 'string' ? event.key.toLowerCase() : ''
  return CHORDS.find((chord) => chord.key === key && chord.held(event))?.action ?? null
}

export const GO_TO_WINDOW_MS = 1000

const GO_TO_TARGETS: Record<string, NavName> = {
  o: 'overview',
  p: 'projects',
  d: 'deployments',
  s: 'servers',
  l: 'logs',
}

/** True for a text input, a text area or editable content: typing there is writing, not a sequence. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false
  const el = target as HTMLElement
  const tag = el.tagName.toLowerCase()
  return tag === 'input' || tag === 'textarea' || el.isContentEditable === true
}

/**
 * The "g" then letter sequences. `handle` takes every key-down of the window; a "g" waits up to
 * one second for its letter. `dispose` drops a pending "g".
 */
export function createGoToSequence(navigate: (name: NavName) => void) {
  let pending: ReturnType<typeof setTimeout> | null = null

  function clear(): void {
    if (pending !== null) clearTimeout(pending)
    pending = null
  }

  function handle(event: KeyboardEvent): void {
    if (isTextEntry(event.target) || event.metaKey || event.ctrlKey || event.altKey) return
    const key = typeof event.key === 'string' ? event.key.toLowerCase() : ''
    if (pending !== null) {
      clear()
      if (Object.hasOwn(GO_TO_TARGETS, key)) {
        event.preventDefault()
        navigate(GO_TO_TARGETS[key])
      }
      return
    }
    if (key === 'g') pending = setTimeout(() => (pending = null), GO_TO_WINDOW_MS)
  }

  return { handle, dispose: clear, isPending: () => pending !== null }
}
