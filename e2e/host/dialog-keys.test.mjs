// The keyboard inside a dialog of the real app, with real key presses: xdotool types into the X
// server, so the keys reach the page the way a user's do, through GTK's own key translation
// (Shift+Tab arrives as GTK's ISO_Left_Tab, which WebKitGTK reports with key "Unidentified").
// WebKitWebDriver only watches the page; a window manager gives the window the keyboard focus.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { killGroup, startApp, startEnvironment } from './harness.mjs'
import { mainWindowId, startHelper, waitUntil, xdotool } from './presence-support.mjs'
import { builtSiteUrl, signInThroughScreens, startSiteDevserver } from './site-support.mjs'

// Which element of the open dialog has the focus: its place among the dialog's tab stops, the
// number of stops, and whether the focus is inside the dialog at all.
const FOCUS_IN_DIALOG = `
  const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector('h2')?.textContent === 'Quick deploy')
  if (!dialog) return null
  const stops = [...dialog.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]')]
    .filter((el) => el.getAttribute('tabindex') !== '-1' && el.checkVisibility())
  return { index: stops.indexOf(document.activeElement), count: stops.length, inside: dialog.contains(document.activeElement) }
`

describe('keyboard in a dialog of the real app', () => {
  let devserver, env, app, windowId
  const helpers = []

  before(async () => {
    devserver = await startSiteDevserver(builtSiteUrl())
    env = await startEnvironment()
    helpers.push(await startHelper(env, 'openbox', ['--sm-disable']))
    app = await startApp({ env })
    await signInThroughScreens(app.session)
    windowId = await mainWindowId(env)
    await xdotool(env, 'windowactivate', '--sync', windowId)
  })
  after(async () => {
    await app?.quit()
    for (const helper of helpers.reverse()) await helper.stop()
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  const focus = () => app.session.execute(FOCUS_IN_DIALOG)

  it('Shift+Tab on the first stop of quick deploy wraps to the last, Tab on the last back to the first', async () => {
    await app.session.execute(`
      window.__keys = []
      addEventListener('keydown', (e) => window.__keys.push({ key: e.key, code: e.code, shift: e.shiftKey }), true)
    `)
    // The shell listens for Alt+D from when it is mounted, a moment after the address changed on
    // sign-in; a press before that is kept by the host and delivered then, so one press will do.
    await app.session.waitFor('return document.querySelector("nav.rail")')
    await xdotool(env, 'key', 'alt+d')
    await waitUntil(async () => (await focus()) !== null, { timeoutMs: 5000, what: 'Alt+D to open quick deploy' })
    // The dialog is open and its projects are loaded (the project list is a tab stop once filled).
    await waitUntil(async () => (await focus())?.inside && (await focus()).count >= 3, { what: 'quick deploy with its fields' })

    // The first stop takes the focus; from here on only real key presses move it.
    await xdotool(env, 'windowactivate', '--sync', windowId)
    await app.session.execute(FOCUS_IN_DIALOG.replace('return {', 'stops[0].focus(); return {'))
    await waitUntil(async () => (await focus()).index === 0, { what: 'the focus on the first stop' })

    await xdotool(env, 'key', 'shift+Tab')
    const wrapped = await waitUntil(
      async () => {
        const now = await focus()
        return now.index === now.count - 1 ? now : null
      },
      { timeoutMs: 5000, what: 'Shift+Tab to wrap to the last stop' },
    ).catch(async (err) => {
      const keys = await app.session.execute('return window.__keys')
      throw new Error(`${err.message}; focus ${JSON.stringify(await focus())}, keys seen ${JSON.stringify(keys)}`)
    })
    assert.equal(wrapped.inside, true)
    const shiftTab = (await app.session.execute('return window.__keys')).at(-1)
    assert.equal(shiftTab.shift, true, 'the page saw Shift+Tab from the real keyboard')

    await xdotool(env, 'key', 'Tab')
    await waitUntil(async () => (await focus()).index === 0, { timeoutMs: 5000, what: 'Tab to wrap to the first stop' })
  })
})
