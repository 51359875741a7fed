import { onBeforeUnmount, onMounted } from 'vue'
import type { NavName } from './navigation'
import { createGoToSequence, matchChord, type ChordAction } from './shortcuts'

/** The window's keyboard: the chord shortcuts first, then the "g" sequences; both leave with the shell. */
export function useShellKeys(onChord: (action: ChordAction) => void, navigate: (name: NavName) => void): void {
  const goTo = createGoToSequence(navigate)

  function onChordKey(event: KeyboardEvent): void {
    const action = matchChord(event)
    if (!action) return
    event.preventDefault()
    onChord(action)
  }

  onMounted(() => {
    window.addEventListener('keydown', onChordKey)
    window.addEventListener('keydown', goTo.handle)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onChordKey)
    window.removeEventListener('keydown', goTo.handle)
    goTo.dispose()
  })
}
