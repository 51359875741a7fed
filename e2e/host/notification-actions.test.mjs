// Deployment notifications that open the deployment, in the real app: WebKitWebDriver drives
// build/torvex-automation under Xvfb on a private session bus whose stand-in notification server
// advertises actions, against the devserver at the build's Torvex site. A deploy started on the
// server ends with "Deployment live" carrying the default and "View deployment" actions; invoking
// it from another screen, with the window minimised, brings the window back on that deployment.
// Actions of notifications the app did not send, or sent before the user signed out, do nothing.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { invokeInPage, killGroup, startApp, startEnvironment } from './harness.mjs'
import {
  clickMenuItem,
  mapState,
  minimiseMainWindow,
  menuItems,
  startHelper,
  startNotificationService,
  startWatcher,
  tooltip,
  waitForTrayItem,
  waitUntil,
} from './presence-support.mjs'
import { builtSiteUrl, button, click, css, serverDeployer, signInThroughScreens, startSiteDevserver, waitForPath } from './site-support.mjs'

const WATCH_TICK_MS = 15000
const ONE_RUNNING = 'Torvex — 1 deployment in progress'

describe('deployment notifications with actions', () => {
  let site, devserver, env, app, item, server
  const helpers = []

  before(async () => {
    site = builtSiteUrl()
    // Slow steps, so a deploy stays in progress across a watcher tick; sped up once it was seen.
    devserver = await startSiteDevserver(site, ['--step-ms', '4000'])
    env = await startEnvironment()
    helpers.push(await startWatcher(env))
    // A window manager, so the window can be minimised and restored.
    helpers.push(await startHelper(env, 'openbox', ['--sm-disable']))
    helpers.push((server = await startNotificationService(env, { actions: true })))
    app = await startApp({ env })
    item = await waitForTrayItem(env)
    await signInThroughScreens(app.session)
    // Counts the host events the page receives, beside the app's own listeners.
    await app.session.execute(`
      window.__opened = []
      window.__quickDeploys = 0
      window.__TORVEX__.listen('open-deployment', (e) => window.__opened.push(e.payload))
      window.__TORVEX__.listen('global-quick-deploy', () => window.__quickDeploys++)
      return true`)
  })
  after(async () => {
    await app?.quit()
    for (const helper of helpers.reverse()) await helper.stop()
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  let deployment, notice

  it('"Deployment live" carries the default and "View deployment" actions, the app icon and the desktop entry', async () => {
    const deploy = await serverDeployer(site, devserver)
    deployment = await deploy()
    await waitUntil(async () => (await tooltip(env, item)) === ONE_RUNNING, {
      timeoutMs: 2 * WATCH_TICK_MS + 2000,
      what: ONE_RUNNING,
    })
    await devserver.admin('POST', '/state', { step_ms: 50 })
    notice = await waitUntil(() => server.records().find((n) => n.summary === 'Deployment live'), {
      timeoutMs: 3 * WATCH_TICK_MS,
      what: 'the "Deployment live" notification',
    })
    assert.deepEqual(notice.actions, ['default', 'View deployment', 'view', 'View deployment'])
    assert.equal(notice.hints['desktop-entry'], 'dev.torvex.Desktop')
    // Run from the build folder, where no icon theme has the app's icon: the image itself.
    assert.equal(notice.app_icon, '')
    assert.deepEqual(notice.hints['image-data'], {
      width: 128,
      height: 128,
      rowstride: 512,
      has_alpha: true,
      bits_per_sample: 8,
      channels: 4,
      bytes: 128 * 128 * 4,
    })
  })

  it('"View deployment" on another screen, with the window minimised, restores the window on that deployment', async () => {
    await click(app.session, await css(app.session, 'a[href="/app/servers"]'))
    await waitForPath(app.session, '/app/servers')
    const windowId = await minimiseMainWindow(env, app.session)

    // An action for a notification this app never sent comes first and does nothing.
    await server.send(`invoke ${notice.id + 100} default`)
    await server.send(`invoke ${notice.id} view activation-token-1`)
    await waitForPath(app.session, `/app/deployments/${deployment.id}`)
    await waitUntil(async () => (await mapState(env, windowId)) === 'IsViewable', { what: 'the window to be restored' })
    assert.deepEqual(await app.session.execute('return window.__opened'), [{ deploymentId: String(deployment.id) }])
    await app.session.waitFor(`return document.querySelector('.deploy-header__status')?.textContent === 'success'`)
  })

  it('after sign-out the app closes its notifications and their actions do nothing', async () => {
    const sentBefore = server.records().length
    await click(app.session, await css(app.session, '.account__avatar'))
    await click(app.session, await button(app.session, 'Sign out'))
    await waitForPath(app.session, '/login')
    await waitUntil(() => server.closed().includes(notice.id), { what: 'the notification to be closed' })

    await server.send(`invoke ${notice.id} default`)
    // A marker after it: the tray's "Deploy…" event reaches the page, and the action did not.
    const deploy = (await menuItems(env, item)).find((i) => i.label === 'Deploy\u2026')
    await clickMenuItem(env, item, deploy.id)
    await app.session.waitFor('return window.__quickDeploys === 1')
    assert.equal((await app.session.execute('return window.__opened')).length, 1)
    assert.equal(await app.session.execute('return location.pathname'), '/login')
    assert.equal(server.records().length, sentBefore)
  })

  it('a deployment id of another shape than the backend\'s makes a plain notification whose actions open nothing', async () => {
    // [deployment id, sent with actions]
    const rows = [
      ['42', true],
      ['dep_01HZ-x9aB', true],
      ['z'.repeat(128), true],
      ['z'.repeat(129), false],
      ['', false],
      ['../settings', false],
      ['42?tab=log', false],
      ['42/../../login', false],
      ['<b>42</b>', false],
      ['42 43', false],
      ['d\u00e9p', false],
      ['42\u202e', false],
    ]
    const sentBefore = server.records().length
    for (const [i, [deploymentId]] of rows.entries()) {
      const reply = await invokeInPage(app.session, 'plugin:notification|notify', { title: `Row ${i}`, body: 'about a deployment', deploymentId })
      assert.deepEqual(reply, { value: null }, `row ${i}`)
    }
    const sent = await waitUntil(() => {
      const mine = server.records().slice(sentBefore)
      return mine.length === rows.length && mine
    }, { what: 'one notification per row' })
    assert.deepEqual(
      sent.map((n) => [n.summary, n.actions]),
      rows.map(([, actions], i) => [`Row ${i}`, actions ? ['default', 'View deployment', 'view', 'View deployment'] : []]),
    )

    // Invoked (as a server might, actions or not), the plain ones send the page nothing. The
    // signals are handled in order, so once the last one, a deployment's, has opened it, the
    // others have been handled.
    const openedBefore = (await app.session.execute('return window.__opened')).length
    for (const [i, [, actions]] of rows.entries()) if (!actions) await server.send(`invoke ${sent[i].id} default`)
    await server.send(`invoke ${sent[0].id} default`)
    await app.session.waitFor(`return window.__opened.length > ${openedBefore}`)
    assert.deepEqual((await app.session.execute('return window.__opened')).slice(openedBefore), [{ deploymentId: '42' }])
  })
})
