// Launch at login from the settings screen of the real app: WebKitWebDriver drives
// build/torvex-automation under Xvfb. Turning the switch on writes the desktop's autostart entry,
// turning it off removes it, a reopened screen reads the entry's state, and a change the desktop
// refuses leaves the switch as it was.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { readFile, rm, stat, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { automationBinary, invokeInPage, killGroup, startApp, startEnvironment } from './harness.mjs'
import { builtSiteUrl, click, css, element, signInThroughScreens, startSiteDevserver, waitForPath } from './site-support.mjs'

const SWITCH = '[role="switch"][aria-label="Launch at login"]'
const switchState = (session) =>
  session.execute(`const s = document.querySelector(${JSON.stringify(SWITCH)});
    return s && { checked: s.getAttribute('aria-checked'), disabled: s.disabled }`)

describe('launch at login in the real app', () => {
  let devserver
  let env
  let app
  let entry

  async function openAppearance() {
    const { session } = app
    await click(session, await css(session, 'a[href="/app/settings"]'))
    await waitForPath(session, '/app/settings')
    await click(session, await element(session, 'xpath', "//button[@role='tab'][normalize-space()='Appearance']"))
    await css(session, SWITCH)
  }

  async function leaveSettings() {
    await click(app.session, await css(app.session, 'a[href="/app/overview"]'))
    await waitForPath(app.session, '/app/overview')
  }

  /** Clicks the switch and waits until the change it started has finished. */
  async function flip() {
    await click(app.session, await css(app.session, SWITCH))
    await app.session.waitFor(`return document.querySelector(${JSON.stringify(SWITCH)})?.disabled === false`)
  }

  before(async () => {
    devserver = await startSiteDevserver(builtSiteUrl())
    await devserver.admin('POST', '/reset')
    env = await startEnvironment()
    entry = path.join(env.vars.XDG_CONFIG_HOME, 'autostart', 'Torvex.desktop')
    app = await startApp({ env })
    await signInThroughScreens(app.session)
  })
  after(async () => {
    await app?.quit().catch(() => {})
    await env?.stop().catch(() => {})
    if (devserver) await killGroup(devserver)
  })

  it('turning it on writes the autostart entry, a new visit reads it, turning it off removes it', async () => {
    await openAppearance()
    assert.deepEqual(await switchState(app.session), { checked: 'false', disabled: false })
    await flip()
    assert.deepEqual(await switchState(app.session), { checked: 'true', disabled: false })
    const text = await readFile(entry, 'utf8')
    assert.match(text, /\nName=Torvex\n/)
    assert.ok(text.includes(`\nExec=${automationBinary}\n`), text)

    if (process.env.TORVEX_SHOTS) {
      mkdirSync(process.env.TORVEX_SHOTS, { recursive: true })
      // The picture only: let the screen's fade finish and two frames be drawn.
      await app.session.waitFor('return document.getAnimations().length === 0')
      await app.session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))')
      writeFileSync(path.join(process.env.TORVEX_SHOTS, 'host-settings-launch-on.png'), await app.session.screenshot())
    }

    await leaveSettings()
    await openAppearance()
    await app.session.waitFor(`return document.querySelector(${JSON.stringify(SWITCH)})?.getAttribute('aria-checked') === 'true'`)

    await flip()
    assert.deepEqual(await switchState(app.session), { checked: 'false', disabled: false })
    await assert.rejects(stat(entry), { code: 'ENOENT' })
    await leaveSettings()
  })

  it('a change the desktop refuses leaves the switch off and writes nothing', async () => {
    // A plain file where the autostart folder belongs: the entry cannot be written.
    const folder = path.dirname(entry)
    await rm(folder, { recursive: true, force: true })
    await writeFile(folder, 'not a folder\n')
    try {
      await openAppearance()
      await flip()
      assert.deepEqual(await switchState(app.session), { checked: 'false', disabled: false })
      assert.ok((await stat(folder)).isFile(), 'the autostart folder was left alone')
      // The desktop does refuse it: the same request from the page fails with the host's words.
      const refused = await invokeInPage(app.session, 'plugin:autostart|enable')
      assert.match(refused.error ?? '', /Not a directory/, JSON.stringify(refused))
    } finally {
      await rm(folder, { force: true })
    }
  })
})
