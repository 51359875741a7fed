import { describe, expect, it } from 'vitest'
import { effectScope } from 'vue'
import { ApiError } from '@/app/api/ApiError'
import { failureWords, useForegroundLoad } from './useForegroundLoad'

/** A load whose answers the test hands out one by one, in any order. */
function scriptedLoad() {
  const pending: { resolve: (v: string) => void; reject: (e: unknown) => void }[] = []
  const load = () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject }))
  return { load, pending }
}

function setup() {
  const script = scriptedLoad()
  const shown: string[] = []
  const state = useForegroundLoad(script.load, (v) => shown.push(v), { fallback: 'Failed to load servers.' })
  const view = () => ({ loading: state.loading.value, error: state.error.value, shown: shown.at(-1) ?? null })
  return { script, state, view }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('failure words', () => {
  it.each([
    [new ApiError('Injected fault: HTTP 503', 503), 'Injected fault: HTTP 503'],
    [new ApiError('', 500), 'Failed to load servers.'],
    [new TypeError("Cannot read properties of undefined (reading 'map')"), 'Failed to load servers.'],
    [new DOMException('The string did not match the expected pattern.'), 'Failed to load servers.'],
    ['plain text', 'Failed to load servers.'],
    [undefined, 'Failed to load servers.'],
  ])('%s reads "%s"', (err, words) => {
    expect(failureWords(err, 'Failed to load servers.')).toBe(words)
  })
})

describe('a foreground load', () => {
  it.each([
    ['answers', (p: ReturnType<typeof scriptedLoad>) => p.pending[0].resolve('servers'), { loading: false, error: null, shown: 'servers' }],
    [
      'fails with the backend\'s words',
      (p: ReturnType<typeof scriptedLoad>) => p.pending[0].reject(new ApiError('Injected fault: HTTP 503', 503)),
      { loading: false, error: 'Injected fault: HTTP 503', shown: null },
    ],
    [
      'fails without words',
      (p: ReturnType<typeof scriptedLoad>) => p.pending[0].reject(new Error('')),
      { loading: false, error: 'Failed to load servers.', shown: null },
    ],
  ])('that %s ends loading in its data or its failure', async (_name, answer, expected) => {
    const { script, state, view } = setup()
    void state.run()
    expect(view()).toEqual({ loading: true, error: null, shown: null })
    answer(script)
    await flush()
    expect(view()).toEqual(expected)
  })

  it('"Try again" runs the same load: loading again, the failure cleared, then the data', async () => {
    const { script, state, view } = setup()
    void state.run()
    script.pending[0].reject(new ApiError('Could not connect to the Torvex server at 127.0.0.1:1.', 0))
    await flush()
    void state.run()
    expect(view()).toEqual({ loading: true, error: null, shown: null })
    script.pending[1].resolve('servers')
    await flush()
    expect(view()).toEqual({ loading: false, error: null, shown: 'servers' })
  })

  it('a failure after data replaces them with its words (a new range must not show the old one)', async () => {
    const { script, state, view } = setup()
    void state.run()
    script.pending[0].resolve('24h')
    await flush()
    void state.run()
    script.pending[1].reject(new ApiError('Injected fault: HTTP 503', 503))
    await flush()
    expect(view()).toMatchObject({ loading: false, error: 'Injected fault: HTTP 503' })
  })
})

describe('overlapping loads', () => {
  it.each([
    ['the older answers last', [1, 0]],
    ['the older answers first', [0, 1]],
  ])('only the newest applies when %s', async (_name, order) => {
    const { script, state, view } = setup()
    void state.run()
    void state.run()
    for (const i of order) script.pending[i].resolve(i === 0 ? '24h' : '7d')
    await flush()
    expect(view()).toEqual({ loading: false, error: null, shown: '7d' })
  })

  it('a late failure of an older load neither shows nor ends the newer one\'s loading', async () => {
    const { script, state, view } = setup()
    void state.run()
    void state.run()
    script.pending[0].reject(new ApiError('old', 503))
    await flush()
    expect(view()).toEqual({ loading: true, error: null, shown: null })
  })

  it('after stop nothing more is applied', async () => {
    const { script, state, view } = setup()
    void state.run()
    state.stop()
    script.pending[0].resolve('servers')
    await flush()
    expect(view().shown).toBeNull()
  })

  it('stops by itself when its scope ends (the screen is left)', async () => {
    const script = scriptedLoad()
    const shown: string[] = []
    const scope = effectScope()
    const state = scope.run(() => useForegroundLoad(script.load, (v) => shown.push(v), { fallback: 'x' }))!
    void state.run()
    scope.stop()
    script.pending[0].resolve('late')
    await flush()
    expect(shown).toEqual([])
  })
})

describe('a background refresh', () => {
  it('that fails keeps the data shown, silently', async () => {
    const { script, state, view } = setup()
    void state.run()
    script.pending[0].resolve('first')
    await flush()
    void state.refresh()
    expect(view()).toEqual({ loading: false, error: null, shown: 'first' })
    script.pending[1].reject(new ApiError('Injected fault: HTTP 503', 503))
    await flush()
    expect(view()).toEqual({ loading: false, error: null, shown: 'first' })
  })

  it('that answers replaces the data and clears a failure shown', async () => {
    const { script, state, view } = setup()
    void state.run()
    script.pending[0].reject(new ApiError('Injected fault: HTTP 503', 503))
    await flush()
    void state.refresh()
    script.pending[1].resolve('fresh')
    await flush()
    expect(view()).toEqual({ loading: false, error: null, shown: 'fresh' })
  })

  it('is skipped while a foreground load runs, so it can never end that load', async () => {
    const { script, state, view } = setup()
    void state.run()
    await state.refresh()
    expect(script.pending).toHaveLength(1)
    script.pending[0].resolve('chosen')
    await flush()
    expect(view()).toEqual({ loading: false, error: null, shown: 'chosen' })
  })

  it('started before a foreground load is dropped when it answers after it', async () => {
    const { script, state, view } = setup()
    void state.run()
    script.pending[0].resolve('first')
    await flush()
    void state.refresh()
    void state.run()
    script.pending[2].resolve('error-level')
    script.pending[1].resolve('all-levels')
    await flush()
    expect(view().shown).toBe('error-level')
  })
})
