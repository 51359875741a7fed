import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'

// Row windowing for a long list whose rows have varying heights (wrapped text): only the rows
// near the visible part are drawn. Items are identified by their index in the owner's full list;
// the shown rows are a list of those indices (a filtered view). Each drawn row is measured once
// it is in the page; a row never measured counts at the estimate.

export interface RowRange {
  /** First shown position drawn. */
  start: number
  /** One past the last shown position drawn. */
  end: number
}

/** First position p with tops[p + 1] > y, for row tops as a prefix sum (length rows + 1). */
export function rowAt(tops: Float64Array, rows: number, y: number): number {
  let lo = 0
  let hi = rows
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (tops[mid + 1] > y) hi = mid
    else lo = mid + 1
  }
  return Math.min(lo, Math.max(0, rows - 1))
}

/**
 * Heights and row tops of a windowed list, kept in typed arrays grown like vectors so that a log
 * that only grows extends its tops in place instead of summing every row again.
 */
export class RowLayout {
  private heights = new Float32Array(1024)
  private tops = new Float64Array(1024)
  private rows: Int32Array = new Int32Array(0)

  constructor(readonly estimatePx: number) {}

  /** The owner's list now holds `count` items, of which those from `from` on are new or replaced. */
  itemsChanged(from: number, count: number): void {
    if (this.heights.length < count) {
      const grown = new Float32Array(Math.max(count, this.heights.length * 2))
      grown.set(this.heights.subarray(0, Math.min(from, this.heights.length)))
      this.heights = grown
    } else {
      this.heights.fill(0, from)
    }
  }

  /** The shown rows, of which positions from `changedFrom` on differ from the previous ones. */
  setRows(rows: Int32Array, changedFrom: number): void {
    const keep = Math.min(changedFrom, this.rows.length, rows.length)
    this.rows = rows
    this.layOut(Math.max(0, keep))
  }

  get rowCount(): number {
    return this.rows.length
  }

  /** Index in the owner's list of the row at a shown position. */
  itemAt(position: number): number {
    return this.rows[position]
  }

  /** Total height of all shown rows. */
  get height(): number {
    return this.tops[this.rows.length]
  }

  topOf(position: number): number {
    return this.tops[Math.max(0, Math.min(position, this.rows.length))]
  }

  positionAt(y: number): number {
    return rowAt(this.tops, this.rows.length, y)
  }

  /**
   * Records the heights of drawn rows, given by their shown positions; returns whether any row was
   * not as tall as the layout assumed (then the tops from that row on have moved).
   */
  measure(measured: readonly { position: number; height: number }[]): boolean {
    let from = Number.POSITIVE_INFINITY
    for (const { position, height } of measured) {
      if (!(height > 0) || position >= this.rows.length) continue
      const item = this.rows[position]
      if ((this.heights[item] || this.estimatePx) !== height) from = Math.min(from, position)
      this.heights[item] = height
    }
    if (from === Number.POSITIVE_INFINITY) return false
    this.layOut(from)
    return true
  }

  /** Every height is unknown again (another width wraps the rows differently). */
  forgetHeights(): void {
    this.heights.fill(0)
    this.layOut(0)
  }

  /**
   * The positions to draw for a viewport, with `overscanPx` more on each side. The current range
   * is kept while it still covers the visible part, so small scrolls redraw nothing.
   */
  windowFor(current: RowRange, scrollTop: number, viewportPx: number, overscanPx: number): RowRange {
    const count = this.rows.length
    if (count === 0) return current.start === 0 && current.end === 0 ? current : { start: 0, end: 0 }
    const firstVisible = this.positionAt(scrollTop)
    const lastVisible = this.positionAt(scrollTop + viewportPx)
    if (current.end <= count && current.start <= firstVisible && lastVisible < current.end) return current
    return {
      start: this.positionAt(Math.max(0, scrollTop - overscanPx)),
      end: this.positionAt(scrollTop + viewportPx + overscanPx) + 1,
    }
  }

  private layOut(from: number): void {
    const count = this.rows.length
    if (this.tops.length < count + 1) {
      const grown = new Float64Array(Math.max(count + 1, this.tops.length * 2))
      grown.set(this.tops.subarray(0, from + 1))
      this.tops = grown
    }
    const { tops, heights, rows, estimatePx } = this
    for (let i = from; i < count; i++) tops[i + 1] = tops[i] + (heights[rows[i]] || estimatePx)
  }
}

export interface RowWindow {
  /** The shown positions drawn now. */
  range: ShallowRef<RowRange>
  /** Height of the whole list: the scrolled track. */
  trackHeight: Ref<number>
  /** Offset of the first drawn row from the top of the track. */
  windowTop: Ref<number>
  layout: RowLayout
  /** See RowLayout.itemsChanged; call before setRows for the same change. */
  itemsChanged(from: number, count: number): void
  /** New shown rows; the window follows them. */
  setRows(rows: Int32Array, changedFrom: number): void
  /** The scroll position and the visible height of the scrolled body. */
  setViewport(scrollTop: number, viewportPx: number): void
  /** Heights of drawn rows by shown position; true when that moved any row. */
  measure(measured: readonly { position: number; height: number }[]): boolean
  forgetHeights(): void
  /** The scroll position that shows the last row at the bottom of the viewport. */
  tailScrollTop(): number
}

/**
 * The reactive side of a RowLayout: every change goes through a method and updates the drawn
 * range, the track height and the window's offset at once, so nothing is recomputed lazily and
 * no computed value changes state.
 */
export function useRowWindow(options: { estimatedRowPx: number; overscanPx: number; fallbackViewportPx: () => number }): RowWindow {
  const layout = new RowLayout(options.estimatedRowPx)
  const range = shallowRef<RowRange>({ start: 0, end: 0 })
  const trackHeight = ref(0)
  const windowTop = ref(0)
  let scrollTop = 0
  let viewportPx = 0

  const visiblePx = () => (viewportPx > 0 ? viewportPx : options.fallbackViewportPx())

  function place(): void {
    const next = layout.windowFor(range.value, scrollTop, visiblePx(), options.overscanPx)
    if (next !== range.value) range.value = next
    trackHeight.value = layout.height
    windowTop.value = layout.topOf(range.value.start)
  }

  return {
    range,
    trackHeight,
    windowTop,
    layout,
    itemsChanged: (from, count) => layout.itemsChanged(from, count),
    setRows(rows, changedFrom) {
      layout.setRows(rows, changedFrom)
      place()
    },
    setViewport(top, px) {
      scrollTop = top
      viewportPx = px
      place()
    },
    measure(measured) {
      const moved = layout.measure(measured)
      if (moved) place()
      return moved
    },
    forgetHeights() {
      layout.forgetHeights()
      place()
    },
    tailScrollTop: () => Math.max(0, layout.height - visiblePx()),
  }
}
