// Alt+D pressed before the workspace listens for it, in the real app with real X input: xdotool
// presses the keys in the X server, where the host holds the system-wide shortcut. The workspace
// subscribes to the host's "global-quick-deploy" when its shell is mounted, a moment after the
// address changed on sign-in; here that moment is stretched by holding the devserver's
// /bootstrap reply while the connecting screen is shown. A press then is kept by the host and
// opens quick deploy once the workspace is shown; one kept longer than 5 s opens nothing.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { killGroup, sleep, startApp, startEnvironment } from './harness.mjs'
import { mainWindowId, startHelper, waitUntil, xdotool } from './presence-support.mjs'
import { DEMO, builtSiteUrl, button, click, css, startSiteDevserver, type, waitForPath } from './site-support.mjs'

const QUICK_DEPLOY_OPEN = `return [...document.querySelectorAll('[role="dialog"]')]
  .filter((d) => d.querySelector('h2')?.textContent === 'Quick deploy').length`

describe('Alt+D before the workspace listens', () => {
  let devserver, env, app, windowId
  const helpers = []

  before(async () => {
    devserver = await startSiteDevserver(builtSiteUrl())
    env = await startEnvironment()
    helpers.push(await startHelper(env, 'openbox', ['--sm-disable']))
    app = await startApp({ env })
    windowId = await mainWindowId(env)
    await waitForPath(app.session, '/welcome')
    await click(app.session, await button(app.session, 'Skip'))
  })
  after(async () => {
    await app?.quit()
    for (const helper of helpers.reverse()) await helper.stop()
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  /**
   * Signs in with /bootstrap held for `holdMs` and presses Alt+D while the connecting screen is
   * shown; resolves once the workspace's rail is there.
   */
  async function signInPressingAltD(holdMs) {
    await devserver.admin('POST', '/faults', { kind: 'delay', delay_ms: holdMs, path: '/backend/api/bootstrap', method: 'GET', times: 1 })
    await waitForPath(app.session, '/login')
    await type(app.session, await css(app.session, 'input[type=email]'), DEMO.email)
    await type(app.session, await css(app.session, 'input[name=password]'), DEMO.password)
    await click(app.session, await css(app.session, 'button[type=submit]'))
    await waitForPath(app.session, '/connecting', 15000)
    assert.equal(await app.session.execute('return !!document.querySelector("nav.rail")'), false)
    await xdotool(env, 'windowactivate', '--sync', windowId)
    await xdotool(env, 'key', 'alt+d')
    const pressed = Date.now()
    // Still the connecting screen: the press reached no listener of the page.
    assert.equal(await app.session.execute('return location.pathname'), '/connecting')
    await app.session.waitFor('return !!document.querySelector("nav.rail")', { timeoutMs: holdMs + 20000 })
    return pressed
  }

  it('a press while the workspace is being opened opens quick deploy once it is shown, once', async () => {
    const pressed = await signInPressingAltD(2000)
    await waitUntil(async () => (await app.session.execute(QUICK_DEPLOY_OPEN)) === 1, {
      timeoutMs: Math.max(1000, pressed + 5000 - Date.now()) + 2000,
      what: 'quick deploy to open',
    })
    // Closed, it stays closed: the kept press was delivered once.
    await click(app.session, await button(app.session, 'Cancel'))
    await waitUntil(async () => (await app.session.execute(QUICK_DEPLOY_OPEN)) === 0, { what: 'quick deploy to close' })
    await sleep(1500)
    assert.equal(await app.session.execute(QUICK_DEPLOY_OPEN), 0)
  })

  it('a press kept longer than five seconds opens nothing', async () => {
    await click(app.session, await css(app.session, '.account__avatar'))
    await click(app.session, await button(app.session, 'Sign out'))
    const pressed = await signInPressingAltD(7000)
    assert.ok(Date.now() - pressed > 5000, 'the workspace was shown more than 5 s after the press')
    await sleep(2000)
    assert.equal(await app.session.execute(QUICK_DEPLOY_OPEN), 0)
    // The shortcut itself still opens it.
    await xdotool(env, 'windowactivate', '--sync', windowId)
    await xdotool(env, 'key', 'alt+d')
    await waitUntil(async () => (await app.session.execute(QUICK_DEPLOY_OPEN)) === 1, { what: 'quick deploy to open' })
  })
})
