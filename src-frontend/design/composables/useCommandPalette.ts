import { computed, nextTick, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { REMOTE_SEARCH_DELAY_MS, filterCommands, moveHighlight } from '../components/commandPalette'
import type { PaletteCommand } from '../components/types'

export interface CommandPaletteOptions {
  commands: () => PaletteCommand[]
  /** Remote mode: the owner searches (asked through `search`, debounced) and passes the found rows. */
  remote: () => boolean
  open: () => boolean
  close: () => void
  search: (query: string) => void
  /** The list of rows, for scrolling the highlighted one into view. */
  list: Readonly<Ref<HTMLElement | null>>
}

/**
 * A command palette's query, rows and highlight: the rows the query keeps (or, remote, the
 * owner's rows with a debounced search request), the keys that move the highlight and run a
 * command, and a fresh query each time the palette opens.
 */
export function useCommandPalette(options: CommandPaletteOptions) {
  const query = ref('')
  const highlight = ref(0)
  let searchTimer: ReturnType<typeof setTimeout> | null = null

  const rows = computed(() => filterCommands(options.commands() ?? [], query.value, options.remote()))

  function cancelSearch(): void {
    if (searchTimer !== null) clearTimeout(searchTimer)
    searchTimer = null
  }

  watch([query, options.commands], () => {
    highlight.value = 0
  })

  watch(query, (text) => {
    if (!options.remote()) return
    cancelSearch()
    const trimmed = text.trim()
    if (trimmed === '') {
      options.search('')
      return
    }
    searchTimer = setTimeout(() => {
      searchTimer = null
      options.search(trimmed)
    }, REMOTE_SEARCH_DELAY_MS)
  })

  watch(
    options.open,
    async (open) => {
      if (!open) {
        cancelSearch()
        return
      }
      query.value = ''
      highlight.value = 0
    },
    { immediate: true },
  )

  onBeforeUnmount(cancelSearch)

  function run(command: PaletteCommand | undefined): void {
    if (!command) return
    options.close()
    command.action()
  }

  function scrollHighlightIntoView(): void {
    void nextTick(() => {
      const row = options.list.value?.querySelector<HTMLElement>(`[data-row="${highlight.value}"]`)
      row?.scrollIntoView?.({ block: 'nearest' })
    })
  }

  function onKeydown(event: KeyboardEvent): void {
    switch (event.key) {
      case 'Escape':
        event.preventDefault()
        options.close()
        break
      case 'ArrowDown':
      case 'ArrowUp':
        event.preventDefault()
        highlight.value = moveHighlight(highlight.value, event.key === 'ArrowDown' ? 1 : -1, rows.value.length)
        scrollHighlightIntoView()
        break
      case 'Enter':
        event.preventDefault()
        if (rows.value.length > 0) run(rows.value[highlight.value])
        break
    }
  }

  return { query, highlight, rows, run, onKeydown }
}
