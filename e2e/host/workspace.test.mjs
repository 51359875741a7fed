// The workspace in the real app: WebKitWebDriver drives build/torvex-automation under Xvfb on a
// private session bus with a real StatusNotifierWatcher and a test notification service, against
// the devserver at the build's Torvex site. A deploy started on the server while the workspace is
// open shows in the tray's tooltip and ends with a "Deployment live" notification; the tray's
// "Deploy…" item opens quick deploy in the page, where a deploy is started and followed to the end,
// and the system-wide Alt+D opens it too.
import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { killGroup, startApp, startEnvironment } from './harness.mjs'
import {
  clickMenuItem,
  menuItems,
  startNotificationService,
  startWatcher,
  tooltip,
  waitForTrayItem,
  waitUntil,
  xdotool,
} from './presence-support.mjs'
import { builtSiteUrl, serverDeployer, signInThroughScreens, startSiteDevserver } from './site-support.mjs'

const WATCH_TICK_MS = 15000
const ALL_LIVE = 'Torvex — all deployments live'
const ONE_RUNNING = 'Torvex — 1 deployment in progress'

describe('workspace in the real app', () => {
  let site, devserver, env, app, item, notifications
  const helpers = []

  before(async () => {
    site = builtSiteUrl()
    // Slow steps, so a deploy stays in progress across a watcher tick; sped up once it was seen.
    devserver = await startSiteDevserver(site, ['--step-ms', '4000'])
    env = await startEnvironment()
    helpers.push(await startWatcher(env))
    helpers.push((notifications = await startNotificationService(env)))
    app = await startApp({ env })
    item = await waitForTrayItem(env)
    await signInThroughScreens(app.session)
  })
  after(async () => {
    await app?.quit()
    for (const helper of helpers.reverse()) await helper.stop()
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  /** The notifications the test service captured, as records. */
  const notices = () => notifications.records()

  const quickDeployShown = () =>
    app.session.execute(
      `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.querySelector('h2')?.textContent === 'Quick deploy')`,
    )

  it('a deploy shows in the tray tooltip and ends with a "Deployment live" notification', async () => {
    // The watcher's first tick at the workspace's start: nothing is running.
    await waitUntil(async () => (await tooltip(env, item)) === ALL_LIVE, { timeoutMs: WATCH_TICK_MS, what: ALL_LIVE })

    const deploy = await serverDeployer(site, devserver)
    const deployment = await deploy()
    assert.equal(deployment.status, 'queued')
    const name = deployment.project_name || `${deployment.github_owner}/${deployment.github_repo}`
    await waitUntil(async () => (await tooltip(env, item)) === ONE_RUNNING, {
      timeoutMs: 2 * WATCH_TICK_MS + 2000,
      what: ONE_RUNNING,
    })
    assert.deepEqual(notices(), [], 'no notification while it runs')

    await devserver.admin('POST', '/state', { step_ms: 50 })
    const notice = await waitUntil(() => notices().find((n) => n.summary === 'Deployment live'), {
      timeoutMs: 3 * WATCH_TICK_MS,
      what: 'the "Deployment live" notification',
    })
    assert.equal(notice.body, `${name} deployed successfully.`)
    await waitUntil(async () => (await tooltip(env, item)) === ALL_LIVE, { timeoutMs: 2 * WATCH_TICK_MS, what: ALL_LIVE })

    // One more tick with the deployment still live raises nothing further.
    const ticks = async () =>
      (await devserver.admin('GET', '/requests?path=/backend/api/deployments')).requests.length
    const seen = await ticks()
    await waitUntil(async () => (await ticks()) > seen, { timeoutMs: WATCH_TICK_MS + 3000, what: 'another watcher tick' })
    assert.deepEqual(
      notices().map((n) => n.summary),
      ['Deployment live'],
    )
  })

  it('the connectivity probe runs from the page and the offline banner follows its answers', async () => {
    // The probe is the web view's own request: from the app's origin, with no sign-in headers.
    const probes = (await devserver.admin('GET', '/requests?path=/backend/api/version')).requests
    assert.ok(probes.length >= 1, 'the workspace probed the server')
    assert.ok(probes.every((r) => r.method === 'GET' && r.headers.origin === 'torvex://localhost' && !r.headers.authorization))
    const bannerShown = 'return !!document.querySelector(".offline-banner")'
    assert.equal(await app.session.execute(bannerShown), false)
    if (process.env.TORVEX_SHOTS) await writeFile(path.join(process.env.TORVEX_SHOTS, 'app-shell.png'), await app.session.screenshot())

    await devserver.admin('POST', '/faults', { kind: 'status', status: 500, path: '/backend/api/version' })
    await app.session.waitFor(bannerShown, { timeoutMs: WATCH_TICK_MS + 3000 })
    if (process.env.TORVEX_SHOTS) await writeFile(path.join(process.env.TORVEX_SHOTS, 'app-offline.png'), await app.session.screenshot())
    await devserver.admin('DELETE', '/faults')
    await app.session.waitFor(`return !document.querySelector(".offline-banner")`, { timeoutMs: WATCH_TICK_MS + 3000 })
  })

  it('the tray\'s "Deploy…" opens quick deploy, a deploy started there is followed to the end; Alt+D opens it too', async () => {
    assert.equal(await quickDeployShown(), false)
    await devserver.admin('POST', '/state', { step_ms: 50 })
    const deploy = (await menuItems(env, item)).find((i) => i.label === 'Deploy…')
    await clickMenuItem(env, item, deploy.id)
    await app.session.waitFor(`return [...document.querySelectorAll('[role="dialog"] h2')].some((h) => h.textContent === 'Quick deploy')`)

    // Storefront, its newest commit, Deploy: the page lands on the new deployment and follows it to "success".
    const sentBefore = (await devserver.admin('GET', '/requests?method=POST&path=/backend/api/deployments/deploy-commit')).requests.length
    await app.session.execute(`
      const select = document.querySelector('[role="dialog"] select')
      select.value = [...select.options].find((o) => o.textContent === 'Storefront').value
      select.dispatchEvent(new Event('change', { bubbles: true }))
      return true`)
    await app.session.waitFor(`return !!document.querySelector('[role="dialog"] .pick')`)
    await app.session.execute(`document.querySelector('[role="dialog"] .pick').click(); return true`)
    await app.session.waitFor(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === 'Deploy' && !b.disabled)`)
    await app.session.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Deploy').click(); return true`,
    )
    await app.session.waitFor(`return /\\/app\\/deployments\\/[^/]+$/.test(location.pathname)`)
    await app.session.waitFor(`return document.querySelector('.deploy-header__status')?.textContent === 'success'`, { timeoutMs: 30000 })
    const sent = (await devserver.admin('GET', '/requests?method=POST&path=/backend/api/deployments/deploy-commit')).requests.slice(sentBefore)
    assert.equal(sent.length, 1)
    // Sent by the signed-in app (through the host's native fetch, so without a page origin).
    assert.match(sent[0].headers.authorization ?? '', /^Bearer bt_/)
    assert.equal(JSON.parse(sent[0].body).project_id, '1')
    await app.session.waitFor(`return !document.querySelector('[role="dialog"]')`)

    await xdotool(env, 'key', 'alt+d')
    await app.session.waitFor(`return [...document.querySelectorAll('[role="dialog"] h2')].some((h) => h.textContent === 'Quick deploy')`)
    // Reopened empty: no project chosen.
    assert.equal(await app.session.execute(`return document.querySelector('[role="dialog"] select').value`), '')
  })
})
