import { computed, shallowRef, watch, type Ref } from 'vue'
import { useForegroundLoad } from '@/app/load'
import { monitoring, type RangeKey } from '../api'
import { chartData } from './metricsFormats'

/**
 * One call of the metrics screen as a part of its own: its data, loading and failure, and "Try
 * again" for it alone. A call that fails says so where its part is shown; the others keep theirs.
 */
function usePart<T>(fetch: (range: RangeKey) => Promise<T>, range: Ref<RangeKey>, fallback: string) {
  // None until the first answer, and again after a failure: a part never shows an old range's
  // figures under a new range.
  const data = shallowRef<T | null>(null)
  const load = useForegroundLoad(
    () => fetch(range.value),
    (next) => (data.value = next),
    { fallback },
  )
  watch(load.error, (failed) => {
    if (failed) data.value = null
  })
  return { data, loading: load.loading, error: load.error, run: load.run }
}

export type MetricsPart = ReturnType<typeof usePart>

/** The three calls of the metrics screen for the chosen range, each loaded and retried on its own. */
export function useMetricsParts(range: Ref<RangeKey>) {
  const requests = usePart((r) => monitoring.fetchRequestSeries(r), range, 'Failed to load requests.')
  const errors = usePart((r) => monitoring.fetchErrorSeries(r), range, 'Failed to load errors.')
  const endpoints = usePart((r) => monitoring.fetchTopEndpoints(r), range, 'Failed to load top endpoints.')

  // The chart waits for both lines, unless the errors have failed: then the requests line shows alone.
  const chart = computed(() => {
    if (!requests.data.value || (!errors.data.value && !errors.error.value)) return null
    return chartData(requests.data.value, errors.data.value)
  })

  function loadAll(): void {
    void requests.run()
    void errors.run()
    void endpoints.run()
  }

  return { requests, errors, endpoints, chart, loadAll }
}
