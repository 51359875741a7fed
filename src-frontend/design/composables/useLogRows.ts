import { computed, nextTick, onBeforeUnmount, onMounted, shallowRef, watch, type Ref } from 'vue'
import { LogSearchIndex, isNearBottom, levelColor, type LogChip } from '../components/logConsole'
import type { LogLine } from '../components/types'
import { useRowWindow } from './useRowWindow'

export interface LogRowsOptions {
  source: Readonly<Ref<{ lines: LogLine[]; count: number }>>
  chip: Ref<LogChip>
  filterText: Ref<string>
  /** The scrolling body and the element holding the drawn rows. */
  body: Readonly<Ref<HTMLElement | null>>
  windowEl: Readonly<Ref<HTMLElement | null>>
  /** The body's height before it is measured. */
  fallbackViewportPx: () => number
}

/**
 * A log console's rows: the lines that pass the chip and the filter, the window of them drawn
 * (useRowWindow) with their measured heights, and follow-the-tail: while the body is scrolled to
 * the bottom, new lines keep it there.
 */
export function useLogRows(options: LogRowsOptions) {
  const { source, chip, filterText, body, windowEl } = options
  const search = new LogSearchIndex()
  const rowWindow = useRowWindow({ estimatedRowPx: 20, overscanPx: 120, fallbackViewportPx: options.fallbackViewportPx })
  const { range, trackHeight, windowTop } = rowWindow

  // Follow-the-tail: decided on every scroll of the body, acted on when the number of lines changes.
  let following = true
  let pinned = false

  function syncViewport(): void {
    const el = body.value
    if (el) rowWindow.setViewport(el.scrollTop, el.clientHeight)
  }

  function scrollToBottom(): void {
    const el = body.value
    if (!el) return
    el.scrollTop = el.scrollHeight
    syncViewport()
  }

  function onScroll(): void {
    const el = body.value
    if (!el) return
    syncViewport()
    following = isNearBottom(el.scrollHeight, el.scrollTop, el.clientHeight)
    if (!following) pinned = false
  }

  // The lines that pass the chip and the filter text, as indices into the log. Worked out in a
  // watcher, before drawing, so that the search index and the row layout change in one place.
  const shown = shallowRef<Int32Array>(new Int32Array(0))
  let shownCount = 0
  watch(
    [source, chip, filterText],
    ([{ lines, count }], previous) => {
      rowWindow.itemsChanged(search.update(lines), count)
      shown.value = search.filter(chip.value, filterText.value)
      rowWindow.setRows(shown.value, search.changedFrom)
      const grew = previous !== undefined && count !== shownCount
      shownCount = count
      if (previous && (previous[1] !== chip.value || previous[2] !== filterText.value)) pinned = false
      // Aim the window at the tail before drawing, so the new last rows are drawn in this update.
      if (grew && following) {
        pinned = true
        rowWindow.setViewport(rowWindow.tailScrollTop(), body.value?.clientHeight ?? 0)
      }
    },
    { immediate: true },
  )
  // Once drawn: put the body at the very bottom.
  watch(
    () => source.value.count,
    (count, previous) => {
      if (count !== previous && following) scrollToBottom()
    },
    { flush: 'post' },
  )

  const rows = computed(() => {
    const { start, end } = range.value
    const indices = shown.value
    const { lines } = source.value
    const drawn = []
    for (let i = start; i < end && i < indices.length; i++) {
      const line = lines[indices[i]]
      drawn.push({ index: indices[i], position: i, line, color: levelColor(line.level) })
    }
    return drawn
  })

  function measure(): void {
    const container = windowEl.value
    if (!container) return
    const measured = []
    for (const child of container.children) {
      const el = child as HTMLElement
      measured.push({ position: Number(el.dataset.position), height: el.offsetHeight })
    }
    if (rowWindow.measure(measured)) {
      // Newly measured rows at the tail change the content height: stay glued to the bottom.
      if (pinned) void nextTick(scrollToBottom)
    } else {
      pinned = false
    }
  }
  watch(rows, () => measure(), { flush: 'post' })

  let resizeObserver: ResizeObserver | null = null
  let lastWidth = -1
  onMounted(() => {
    syncViewport()
    lastWidth = body.value?.clientWidth ?? -1
    measure()
    if (following && source.value.count > 0) scrollToBottom()
    if (typeof ResizeObserver !== 'undefined' && body.value) {
      resizeObserver = new ResizeObserver(() => {
        const el = body.value
        if (!el) return
        syncViewport()
        if (el.clientWidth === lastWidth) return
        // Another width wraps long messages differently: forget every height and measure again.
        lastWidth = el.clientWidth
        rowWindow.forgetHeights()
        measure()
      })
      resizeObserver.observe(body.value)
    }
  })
  onBeforeUnmount(() => resizeObserver?.disconnect())

  return { shown, rows, trackHeight, windowTop, onScroll }
}
