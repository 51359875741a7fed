import { reactive } from 'vue'
import type { TooltipModel } from 'chart.js'

export interface TooltipRow {
  label: string
  value: string
  color: string
}

/** What the HTML tooltip over a chart shows; Chart.js decides when and where. */
export interface ChartTooltipState {
  visible: boolean
  x: number
  y: number
  title: string
  rows: TooltipRow[]
}

export type ExternalTooltip = (context: { tooltip: TooltipModel<'line' | 'bar'> }) => void

function colourOf(dataset: { borderColor?: unknown; backgroundColor?: unknown }): string {
  const colour = typeof dataset.borderColor === 'string' ? dataset.borderColor : dataset.backgroundColor
  return typeof colour === 'string' ? colour.slice(0, 7) : 'currentColor'
}

/**
 * The tooltip is drawn as page content rather than on the canvas, so it takes the theme's
 * colours and fonts and its text can be read by assistive technology and by tests.
 */
export function useChartTooltip() {
  const state = reactive<ChartTooltipState>({ visible: false, x: 0, y: 0, title: '', rows: [] })

  const external: ExternalTooltip = ({ tooltip }) => {
    if (tooltip.opacity === 0 || tooltip.dataPoints.length === 0) {
      state.visible = false
      return
    }
    state.title = tooltip.title.join(' ')
    state.rows = tooltip.dataPoints.map((point) => ({
      label: point.dataset.label ?? '',
      value: point.formattedValue,
      color: colourOf(point.dataset as { borderColor?: unknown; backgroundColor?: unknown }),
    }))
    state.x = tooltip.caretX
    state.y = tooltip.caretY
    state.visible = true
  }

  return { state, external }
}
