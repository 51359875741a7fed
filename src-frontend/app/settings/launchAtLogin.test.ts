import { describe, expect, it, vi } from 'vitest'
import { changeLaunchAtLogin, readLaunchAtLogin, type AutostartService } from './launchAtLogin'
import { useLaunchAtLogin } from './useLaunchAtLogin'

function service(opts: { inHost?: boolean; enabled?: boolean | Error; refuse?: boolean } = {}) {
  const refusal = () => Promise.reject(new Error('autostart entry could not be written'))
  return {
    inHost: () => opts.inHost ?? true,
    isEnabled: vi.fn(() => (opts.enabled instanceof Error ? Promise.reject(opts.enabled) : Promise.resolve(opts.enabled ?? false))),
    enable: vi.fn(opts.refuse ? refusal : () => Promise.resolve()),
    disable: vi.fn(opts.refuse ? refusal : () => Promise.resolve()),
  } satisfies AutostartService
}

describe('reading launch at login', () => {
  it.each<[string, { inHost?: boolean; enabled?: boolean | Error }, boolean]>([
    ['enabled in the host', { enabled: true }, true],
    ['disabled in the host', { enabled: false }, false],
    ['the question fails', { enabled: new Error('no such service') }, false],
    ['outside the host', { inHost: false, enabled: true }, false],
  ])('%s', async (_case, opts, shown) => {
    const s = service(opts)
    expect(await readLaunchAtLogin(s)).toBe(shown)
    if (opts.inHost === false) expect(s.isEnabled).not.toHaveBeenCalled()
  })
})

describe('changing launch at login', () => {
  it.each([
    ['turn on, accepted', {}, false, true, true, 'enable'],
    ['turn off, accepted', {}, true, false, false, 'disable'],
    ['turn on, refused', { refuse: true }, false, true, false, 'enable'],
    ['turn off, refused', { refuse: true }, true, false, true, 'disable'],
    ['outside the host', { inHost: false }, false, true, false, null],
  ] as const)('%s', async (_case, opts, current, wanted, shown, called) => {
    const s = service(opts)
    expect(await changeLaunchAtLogin(s, current, wanted)).toBe(shown)
    expect(s.enable).toHaveBeenCalledTimes(called === 'enable' ? 1 : 0)
    expect(s.disable).toHaveBeenCalledTimes(called === 'disable' ? 1 : 0)
  })
})

describe('the switch', () => {
  it('is busy while the change runs and only then shows the new state', async () => {
    let accept!: () => void
    const s = service()
    s.enable.mockImplementation(() => new Promise<void>((resolve) => (accept = resolve)))
    const sw = useLaunchAtLogin(s)
    const change = sw.change(true)
    expect(sw.busy.value).toBe(true)
    expect(sw.enabled.value).toBe(false)
    await sw.change(false) // ignored while busy
    expect(s.disable).not.toHaveBeenCalled()
    accept()
    await change
    expect(sw.busy.value).toBe(false)
    expect(sw.enabled.value).toBe(true)
  })

  it('goes back to not busy after a refusal and keeps its state', async () => {
    const sw = useLaunchAtLogin(service({ refuse: true }))
    await sw.change(true)
    expect(sw.busy.value).toBe(false)
    expect(sw.enabled.value).toBe(false)
  })

  it('keeps a finished change over an older answer that arrives later', async () => {
    let answer!: (value: boolean) => void
    const s = service()
    s.isEnabled.mockImplementation(() => new Promise<boolean>((resolve) => (answer = resolve)))
    const sw = useLaunchAtLogin(s)
    const refresh = sw.refresh()
    await sw.change(true)
    answer(false)
    await refresh
    expect(sw.enabled.value).toBe(true)
  })
})
