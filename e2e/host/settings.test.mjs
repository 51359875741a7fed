// Settings in the real app: WebKitWebDriver drives build/torvex-automation under Xvfb.
// Launch at login from the settings screen: turning the switch on writes the desktop's autostart
// entry, turning it off removes it, a reopened screen reads the entry's state, and a change the
// desktop refuses leaves the switch as it was. A change made just before the process is ended
// by a signal is written to config.json.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs'
import { readFile, rm, stat, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { groupMembers } from '../children.mjs'
import { automationBinary, invokeInPage, killGroup, startApp, startEnvironment, waitUntil } from './harness.mjs'
import { DEBIAN_PYTHON, fixtures, startHelper } from './presence-support.mjs'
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

// A change is written 100 ms after it is made; ending the process inside that time must not lose
// it. The page changes a setting and the process gets the signal at once, while config.json does
// not hold the change yet (on a loaded machine the save may come first: the page then makes
// another change).
describe('a change made just before the process is ended', () => {
  const alive = (pid) => {
    try {
      return !readFileSync(`/proc/${pid}/stat`, 'utf8').match(/^\d+ \(.*\) Z/)
    } catch {
      return false
    }
  }
  const appPid = (app) =>
    groupMembers(app.driver.pid).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === automationBinary
      } catch {
        return false
      }
    })
  const stored = async (file) => {
    try {
      return JSON.parse(await readFile(file, 'utf8'))
    } catch {
      return {}
    }
  }

  for (const signal of ['SIGTERM', 'SIGINT']) {
    it(`${signal}: the change is in config.json`, async () => {
      const env = await startEnvironment()
      const file = path.join(env.dataDir, 'config.json')
      let app
      try {
        app = await startApp({ env })
        const pid = appPid(app)
        assert.ok(pid, 'the app process under the driver')
        let value
        for (let change = 1; ; change++) {
          value = `${signal}, change ${change}`
          assert.deepEqual(
            await invokeInPage(app.session, 'plugin:store|set', { path: 'config.json', key: 'last_change', value }),
            { value: null },
          )
          if ((await stored(file)).last_change !== value) break
          assert.ok(change < 50, 'the deferred save always came before the signal could')
        }
        process.kill(pid, signal)
        await waitUntil(() => !alive(pid), { what: `the app to end on ${signal}` })
        assert.equal((await stored(file)).last_change, value)
        assert.deepEqual(readdirSync(env.dataDir).filter((f) => f.startsWith('config.json.')), [])
      } finally {
        await app?.quit()
        await env.stop()
      }
    })
  }

  // The desktop's session manager (a stand-in on the bus) asks before the session ends, then
  // ends it; the app answers only once the change is written.
  it('the end of the session: written when the desktop asks, and again when it ends the session', async () => {
    const env = await startEnvironment()
    const file = path.join(env.dataDir, 'config.json')
    let app
    try {
      const manager = await startHelper(env, DEBIAN_PYTHON, [path.join(fixtures, 'session_manager.py')], {
        readyText: 'ready',
        stdin: 'pipe',
      })
      const calls = (name) =>
        manager.lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)).filter((r) => r.call === name)
      app = await startApp({ env })
      const pid = appPid(app)
      const [registered] = await waitUntil(() => calls('RegisterClient').length > 0 && calls('RegisterClient'), {
        what: 'the app to register with the session manager',
      })
      assert.equal(registered.app_id, 'dev.torvex.Desktop')

      for (let attempt = 1; ; attempt++) {
        const value = `before the end of the session, attempt ${attempt}`
        await invokeInPage(app.session, 'plugin:store|set', { path: 'config.json', key: 'last_change', value })
        const before = await stored(file)
        const answered = calls('EndSessionResponse').length
        manager.stdin.write('query-end\n')
        await waitUntil(() => calls('EndSessionResponse').length > answered, { what: 'the answer to QueryEndSession' })
        assert.equal(calls('EndSessionResponse').at(-1).ok, true)
        assert.equal((await stored(file)).last_change, value)
        if (before.last_change !== value) break
        // The save waits 100 ms; on a loaded machine the steps above may take as long, now and then.
        assert.ok(attempt < 30, 'the deferred save always came before the question')
      }

      const last = 'just before EndSession'
      await invokeInPage(app.session, 'plugin:store|set', { path: 'config.json', key: 'last_change', value: last })
      manager.stdin.write('end-session\n')
      await waitUntil(() => !alive(pid), { what: 'the app to end with the session' })
      assert.equal((await stored(file)).last_change, last)
    } finally {
      await app?.quit()
      await env.stop()
    }
  })
})
