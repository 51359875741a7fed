import { describe, expect, it } from 'vitest'
import { RowLayout, rowAt, useRowWindow } from './useRowWindow'

const rows = (...indices: number[]) => Int32Array.from(indices)
const range = (n: number) => Int32Array.from({ length: n }, (_, i) => i)

describe('rowAt', () => {
  const tops = Float64Array.from([0, 20, 60, 80])
  it.each([
    [0, 0],
    [19.9, 0],
    [20, 1],
    [59, 1],
    [60, 2],
    [500, 2],
    [-5, 0],
  ])('y = %d falls in row %d', (y, row) => {
    expect(rowAt(tops, 3, y)).toBe(row)
  })
  it('an empty list answers 0', () => expect(rowAt(Float64Array.from([0]), 0, 10)).toBe(0))
})

describe('RowLayout', () => {
  it('counts unmeasured rows at the estimate and measured ones at their height', () => {
    const layout = new RowLayout(20)
    layout.itemsChanged(0, 5)
    layout.setRows(range(5), 0)
    expect(layout.height).toBe(100)
    expect(layout.measure([{ position: 1, height: 45 }, { position: 2, height: 20 }])).toBe(true)
    expect([0, 1, 2, 3, 4, 5].map((p) => layout.topOf(p))).toEqual([0, 20, 65, 85, 105, 125])
    // The same heights again move nothing.
    expect(layout.measure([{ position: 1, height: 45 }, { position: 2, height: 20 }])).toBe(false)
    // Rows not yet in the page (height 0) and positions past the end are ignored.
    expect(layout.measure([{ position: 3, height: 0 }, { position: 9, height: 50 }])).toBe(false)
  })

  it('keeps heights by item, so a filter that hides rows keeps the measured heights of the rest', () => {
    const layout = new RowLayout(20)
    layout.itemsChanged(0, 4)
    layout.setRows(range(4), 0)
    layout.measure([{ position: 3, height: 60 }])
    layout.setRows(rows(1, 3), 0)
    expect(layout.height).toBe(80)
    expect(layout.itemAt(1)).toBe(3)
  })

  it('extends the tops when lines are appended, and forgets heights of replaced lines', () => {
    const layout = new RowLayout(20)
    layout.itemsChanged(0, 3)
    layout.setRows(range(3), 0)
    layout.measure([{ position: 0, height: 40 }, { position: 2, height: 30 }])
    expect(layout.height).toBe(90)
    layout.itemsChanged(3, 2000)
    layout.setRows(range(2000), 3)
    expect(layout.height).toBe(90 + 1997 * 20)
    expect(layout.topOf(3)).toBe(90)
    // Line 2 onwards replaced: its old height no longer applies.
    layout.itemsChanged(2, 3)
    layout.setRows(range(3), 2)
    expect(layout.height).toBe(80)
  })

  it('forgets every height after a width change', () => {
    const layout = new RowLayout(20)
    layout.itemsChanged(0, 2)
    layout.setRows(range(2), 0)
    layout.measure([{ position: 0, height: 100 }])
    layout.forgetHeights()
    expect(layout.height).toBe(40)
  })

  describe('window for a viewport (1000 rows of 20 px, 200 px visible, 100 px overscan)', () => {
    const layout = new RowLayout(20)
    layout.itemsChanged(0, 1000)
    layout.setRows(range(1000), 0)
    it.each([
      ['top', { start: 0, end: 0 }, 0, { start: 0, end: 16 }],
      ['middle', { start: 0, end: 16 }, 5000, { start: 245, end: 266 }],
      ['bottom', { start: 0, end: 16 }, 19800, { start: 985, end: 1000 }],
      ['a small scroll inside the drawn rows', { start: 245, end: 266 }, 5040, { start: 245, end: 266 }],
      ['a range past a shrunken list', { start: 995, end: 1200 }, 19800, { start: 985, end: 1000 }],
    ])('%s', (_what, current, scrollTop, expected) => {
      expect(layout.windowFor(current, scrollTop, 200, 100)).toEqual(expected)
    })
    it('keeps the very same range object when it still covers the view (nothing to redraw)', () => {
      const current = { start: 245, end: 266 }
      expect(layout.windowFor(current, 5040, 200, 100)).toBe(current)
    })
  })
})

describe('useRowWindow', () => {
  it('moves the drawn range, the track height and the window offset together', () => {
    const win = useRowWindow({ estimatedRowPx: 20, overscanPx: 100, fallbackViewportPx: () => 240 })
    win.itemsChanged(0, 1000)
    win.setRows(range(1000), 0)
    // No viewport measured yet: the fallback height decides the first window.
    expect(win.range.value).toEqual({ start: 0, end: 18 })
    expect(win.trackHeight.value).toBe(20000)
    win.setViewport(0, 200)
    expect(win.range.value).toEqual({ start: 0, end: 18 })
    win.setViewport(win.tailScrollTop(), 200)
    expect(win.range.value).toEqual({ start: 985, end: 1000 })
    expect(win.windowTop.value).toBe(985 * 20)
    expect(win.measure([{ position: 999, height: 60 }])).toBe(true)
    expect(win.trackHeight.value).toBe(20040)
    expect(win.tailScrollTop()).toBe(19840)
  })

  it('an empty list draws nothing', () => {
    const win = useRowWindow({ estimatedRowPx: 20, overscanPx: 100, fallbackViewportPx: () => 240 })
    win.itemsChanged(0, 3)
    win.setRows(range(3), 0)
    win.setRows(rows(), 0)
    expect(win.range.value).toEqual({ start: 0, end: 0 })
    expect(win.trackHeight.value).toBe(0)
  })
})
