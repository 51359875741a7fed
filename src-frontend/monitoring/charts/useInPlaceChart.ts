import { onBeforeUnmount, onMounted, watch, type Ref } from 'vue'

/**
 * The life of a Chart.js chart on a component's canvas.
 *
 * The chart is made in the frame after the component's first one: making it lays out and draws
 * the whole chart (about 100 ms in a cold web view), and the text of the screen around it should
 * be painted without waiting for that. New data goes into the same chart, and the chart is
 * released when the component goes; a component gone before then never makes one.
 */
export function useInPlaceChart<C extends { update(): void; destroy(): void }>(
  canvas: Ref<HTMLCanvasElement | null>,
  make: (canvas: HTMLCanvasElement) => C,
  source: () => unknown,
  replace: (chart: C) => void,
): void {
  // Outside Vue's reactivity: Chart.js mutates its own objects on every draw.
  let chart: C | null = null
  let frame = 0

  onMounted(() => {
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        if (canvas.value) chart = make(canvas.value)
      })
    })
  })

  watch(
    source,
    () => {
      if (!chart) return // made later, from the data of that moment
      replace(chart)
      chart.update()
    },
    { deep: true },
  )

  onBeforeUnmount(() => {
    cancelAnimationFrame(frame)
    chart?.destroy()
    chart = null
  })
}
