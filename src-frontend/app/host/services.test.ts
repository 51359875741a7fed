// Autostart, dialogs, process, OS information and shell open: what reaches the host, and what
// a plain browser does instead.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { disableAutostart, enableAutostart, isAutostartEnabled } from './autostart'
import { askDialog, confirmDialog, messageDialog, openFileDialog, saveFileDialog, saveTextWithDialog } from './dialogs'
import { osInfo, osLocale } from './os'
import { exitApp, restartApp } from './process'
import { shellOpen } from './shell'
import { installFakeBridge, type FakeBridge } from './testBridge'

describe('inside the host', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    bridge = installFakeBridge()
  })
  afterEach(() => {
    bridge.remove()
    delete window.__TORVEX_OS__
  })

  it('asks, enables and disables launch at login, passing refusals on as Errors', async () => {
    let enabled = false
    bridge.replies['plugin:autostart|is_enabled'] = () => enabled
    bridge.replies['plugin:autostart|enable'] = () => ((enabled = true), null)
    bridge.replies['plugin:autostart|disable'] = () => ((enabled = false), null)
    expect(await isAutostartEnabled()).toBe(false)
    await enableAutostart()
    expect(await isAutostartEnabled()).toBe(true)
    await disableAutostart()
    expect(await isAutostartEnabled()).toBe(false)
    bridge.replies['plugin:autostart|enable'] = new Error('Cannot write /home/u/.config/autostart/Torvex.desktop')
    await expect(enableAutostart()).rejects.toThrow('Cannot write')
  })

  it('passes dialog options and reads the answers', async () => {
    bridge.replies['plugin:dialog|message'] = null
    bridge.replies['plugin:dialog|ask'] = true
    bridge.replies['plugin:dialog|confirm'] = false
    bridge.replies['plugin:dialog|open'] = ['/tmp/a', '/tmp/b']
    bridge.replies['plugin:dialog|save'] = null
    await messageDialog('Saved', { title: 'Torvex', kind: 'info' })
    expect(await askDialog('Roll back?')).toBe(true)
    expect(await confirmDialog('Cancel?', { kind: 'warning' })).toBe(false)
    expect(await openFileDialog({ multiple: true, filters: [{ name: 'Logs', extensions: ['log'] }] })).toEqual([
      '/tmp/a',
      '/tmp/b',
    ])
    expect(await saveFileDialog({ defaultPath: 'out.log' })).toBeNull()
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:dialog|message', { message: 'Saved', title: 'Torvex', kind: 'info' }],
      ['plugin:dialog|ask', { message: 'Roll back?' }],
      ['plugin:dialog|confirm', { message: 'Cancel?', kind: 'warning' }],
      ['plugin:dialog|open', { multiple: true, filters: [{ name: 'Logs', extensions: ['log'] }] }],
      ['plugin:dialog|save', { defaultPath: 'out.log' }],
    ])
  })

  it.each([
    [null, { kind: 'cancelled' }],
    [{ path: '/home/ada/deployment-3.log' }, { kind: 'saved', path: '/home/ada/deployment-3.log' }],
    [
      { path: '/ro/deployment-3.log', error: 'permission denied' },
      { kind: 'failed', path: '/ro/deployment-3.log', reason: 'permission denied' },
    ],
  ])('saving text through the dialog answered %o is %o', async (reply, outcome) => {
    bridge.replies['plugin:dialog|save_text'] = () => reply
    expect(await saveTextWithDialog('a\nb\n', { suggestedName: 'deployment-3.log' })).toEqual(outcome)
    expect(bridge.calls).toEqual([{ cmd: 'plugin:dialog|save_text', args: { text: 'a\nb\n', suggestedName: 'deployment-3.log' } }])
  })

  it('exits with a status, restarts and opens links through the host', async () => {
    bridge.replies['plugin:process|exit'] = null
    bridge.replies['plugin:process|restart'] = null
    bridge.replies['plugin:shell|open'] = null
    await exitApp()
    await exitApp(3)
    await restartApp()
    await shellOpen('https://example.com/a b')
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:process|exit', args: { code: 0 } },
      { cmd: 'plugin:process|exit', args: { code: 3 } },
      { cmd: 'plugin:process|restart', args: {} },
      { cmd: 'plugin:shell|open', args: { path: 'https://example.com/a b' } },
    ])
    bridge.replies['plugin:shell|open'] = new Error('Only http, https and mailto links can be opened: file:///etc')
    await expect(shellOpen('file:///etc')).rejects.toThrow('Only http')
  })

  it('reads OS facts given at load time and asks for the locale', async () => {
    window.__TORVEX_OS__ = Object.freeze({
      platform: 'linux',
      osType: 'linux',
      family: 'unix',
      version: '12',
      arch: 'x86_64',
      exeExtension: '',
    })
    expect(osInfo()).toEqual({ platform: 'linux', osType: 'linux', family: 'unix', version: '12', arch: 'x86_64', exeExtension: '' })
    expect(bridge.calls).toEqual([])
    bridge.replies['plugin:os|locale'] = 'de-DE'
    expect(await osLocale()).toBe('de-DE')
    bridge.replies['plugin:os|locale'] = null
    expect(await osLocale()).toBeNull()
  })
})

describe('in a plain browser', () => {
  afterEach(() => vi.restoreAllMocks())

  it('reads launch at login as off and refuses to change it', async () => {
    expect(await isAutostartEnabled()).toBe(false)
    await expect(enableAutostart()).rejects.toThrow('only available in the desktop app')
  })

  it('falls back to the page dialogs and a new tab', async () => {
    const confirm = vi.fn(() => true)
    Object.defineProperty(window, 'confirm', { value: confirm, configurable: true, writable: true })
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    expect(await askDialog('Sure?')).toBe(true)
    expect(confirm).toHaveBeenCalledWith('Sure?')
    expect(await openFileDialog()).toBeNull()
    await shellOpen('https://example.com')
    expect(open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener,noreferrer')
    expect(osInfo().family).toMatch(/^(unix|windows)$/)
  })
})
