import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useConfigStore } from '@/app/config/configStore'
import { PROBE_INTERVAL_MS, PROBE_TIMEOUT_MS, useConnectivityStore } from './connectivity'

type Answer = number | 'network' | 'hang'

/** A page fetch answering each probe in turn; 'hang' never answers until aborted. */
function probeServer(...answers: Answer[]) {
  const seen: { url: string; init: RequestInit; aborted: () => boolean }[] = []
  const fetchMock = vi.fn((url: string, init: RequestInit) => {
    const signal = init.signal as AbortSignal
    seen.push({ url, init, aborted: () => signal.aborted })
    const answer = answers.shift() ?? 200
    if (answer === 'network') return Promise.reject(new TypeError('Failed to fetch'))
    if (answer === 'hang')
      return new Promise<Response>((_, reject) =>
        signal.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError'))),
      )
    return Promise.resolve(new Response('{"version":"1"}', { status: answer }))
  })
  vi.stubGlobal('fetch', fetchMock)
  return seen
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
})
afterEach(() => {
  useConnectivityStore().stop()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('probe', () => {
  it.each<[Answer, boolean]>([
    [200, true],
    [204, true],
    [500, false],
    [503, false],
    [404, false],
    ['network', false],
  ])('an answer of %s sets online to %s', async (answer, online) => {
    const seen = probeServer(answer)
    const store = useConnectivityStore()
    store.online = !online
    await store.probe()
    expect(store.online).toBe(online)
    expect(seen[0].url).toBe(`${useConfigStore().config.torvex_url}/backend/api/version`)
    expect(seen[0].init.method).toBe('GET')
    // A plain request: none of the API client's sign-in or application headers.
    expect(seen[0].init.headers).toBeUndefined()
  })

  it('a probe with no answer is aborted after 5000 ms and counts as offline', async () => {
    const seen = probeServer('hang')
    const store = useConnectivityStore()
    store.online = true
    const pending = store.probe()
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS - 1)
    expect(seen[0].aborted()).toBe(false)
    expect(store.online).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await pending
    expect(seen[0].aborted()).toBe(true)
    expect(store.online).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('overlapping probes: the last to finish wins', async () => {
    probeServer('hang', 200)
    const store = useConnectivityStore()
    const slow = store.probe()
    await store.probe()
    expect(store.online).toBe(true)
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS)
    await slow
    expect(store.online).toBe(false)
  })
})

describe('start and stop', () => {
  it('probes at once, every 15 s, and on online and offline events', async () => {
    const seen = probeServer(200, 500, 200, 200)
    const store = useConnectivityStore()
    store.start()
    store.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(seen).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS)
    expect(seen).toHaveLength(2)
    expect(store.online).toBe(false)
    window.dispatchEvent(new Event('online'))
    await vi.advanceTimersByTimeAsync(0)
    expect(store.online).toBe(true)
    window.dispatchEvent(new Event('offline'))
    await vi.advanceTimersByTimeAsync(0)
    expect(seen).toHaveLength(4)
  })

  it('stop removes the interval and both events, aborts a probe in flight and drops its outcome', async () => {
    const seen = probeServer('hang')
    const store = useConnectivityStore()
    store.online = true
    store.start()
    await vi.advanceTimersByTimeAsync(0)
    store.stop()
    await vi.advanceTimersByTimeAsync(0)
    expect(seen[0].aborted()).toBe(true)
    expect(store.online).toBe(true)
    window.dispatchEvent(new Event('online'))
    window.dispatchEvent(new Event('offline'))
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS * 2)
    expect(seen).toHaveLength(1)
    expect(vi.getTimerCount()).toBe(0)

    store.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(seen).toHaveLength(2)
  })
})
