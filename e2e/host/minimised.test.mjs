// The shipped app (build/torvex, no WebDriver) with its window minimised, as it spends most of the
// day: under Xvfb with a window manager (openbox), a private session bus with a tray watcher, the
// stand-in notification service and a secret store, started with a remembered sign-in straight
// into the overview. Minimised with real X requests, the deployment watcher goes on polling, a
// deploy that finishes meanwhile is notified once and the tray's count follows the server; restored,
// the window paints the page it left, which kept its state (no new start-up requests).
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { killGroup, sleep, spawnHost, startApp, startEnvironment, windowPicture } from './harness.mjs'
import {
  mapState,
  startHelper,
  startNotificationService,
  startSecretStore,
  startWatcher,
  tooltip,
  waitForTrayItem,
  waitUntil,
  xdotool,
} from './presence-support.mjs'
import { builtSiteUrl, serverDeployer, signInThroughScreens, startSiteDevserver } from './site-support.mjs'

const WATCH_TICK_MS = 15000
const WATCH = (r) => r.method === 'GET' && r.path === '/backend/api/deployments' && r.query === 'limit=20'
const START_UP = (r) => r.path === '/backend/api/bootstrap'

describe('the shipped app minimised', () => {
  let site, devserver, env, app, item, notifications, windowId, deployer
  let cursor = 0

  const requests = async () => (await devserver.admin('GET', `/requests?since=${cursor}`)).requests

  before(async () => {
    site = builtSiteUrl()
    // Slow steps, so a deploy stays in progress across a watcher tick.
    devserver = await startSiteDevserver(site, ['--step-ms', '4000'])
    env = await startEnvironment()
    await startHelper(env, 'openbox', ['--sm-disable'])
    await startWatcher(env)
    notifications = await startNotificationService(env)
    await startSecretStore(env)
    // Signed in once with "remember me", so the shipped app starts straight into the overview.
    const first = await startApp({ env })
    try {
      await signInThroughScreens(first.session, { remember: true })
    } finally {
      await first.quit()
    }
    deployer = await serverDeployer(site, devserver)
    cursor = (await devserver.admin('GET', '/requests?since=0')).last_id
    app = spawnHost({ env })
    windowId = await waitUntil(async () => (await xdotool(env, 'search', '--onlyvisible', '--name', '^Torvex$')).split('\n')[0], {
      timeoutMs: 60000,
      what: 'the main window on screen',
    })
    item = await waitForTrayItem(env)
    await waitUntil(async () => (await requests()).some((r) => WATCH(r) && r.status === 200), {
      timeoutMs: 60000,
      what: 'the workspace and its deployment watcher',
    })
  })
  after(async () => {
    if (app) await killGroup(app)
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  it('goes on watching: polls, a finished deploy notified once, the tray following the server', async () => {
    await waitUntil(
      async () => {
        await xdotool(env, 'windowminimize', '--sync', windowId)
        await sleep(500)
        return (await mapState(env, windowId)) === 'IsUnMapped'
      },
      { what: 'the window to stay minimised' },
    )
    cursor = (await devserver.admin('GET', '/requests?since=0')).last_id
    const notifiedBefore = notifications.records().length
    const deployment = await deployer()
    await waitUntil(async () => (await tooltip(env, item)) === 'Torvex — 1 deployment in progress', {
      timeoutMs: 3 * WATCH_TICK_MS,
      what: 'the tray to count the deploy in progress',
    })
    const finished = await waitUntil(() => notifications.records().slice(notifiedBefore).find((n) => /^Deployment (live|failed)$/.test(n.summary)), {
      timeoutMs: 90000,
      what: 'the notification of the finished deploy',
    })
    await waitUntil(async () => (await tooltip(env, item)) === 'Torvex — all deployments live', {
      timeoutMs: 3 * WATCH_TICK_MS,
      what: 'the tray to count none in progress',
    })
    // One more tick: no second notification for the same deploy.
    await sleep(WATCH_TICK_MS + 2000)
    const notified = notifications.records().slice(notifiedBefore)
    assert.deepEqual(notified.map((n) => n.summary), [finished.summary], JSON.stringify(notified))
    assert.ok(finished.body.startsWith(deployment.project_name || `${deployment.github_owner}/${deployment.github_repo}`), finished.body)
    // The watcher kept its pace while nobody could see the page.
    const polls = (await requests()).filter(WATCH)
    assert.ok(polls.length >= 4, `${polls.length} watcher polls while minimised`)
    assert.equal(await mapState(env, windowId), 'IsUnMapped')
  })

  it('restored, paints the page it left, which kept its state', async () => {
    await xdotool(env, 'windowactivate', '--sync', windowId)
    await waitUntil(async () => (await mapState(env, windowId)) === 'IsViewable', { what: 'the window to be restored' })
    await waitUntil(async () => !(await windowPicture(env, windowId)).plain, { timeoutMs: 5000, what: 'the restored window to be painted' })
    // The page was not started again: no start-up request since the window was minimised.
    assert.deepEqual((await requests()).filter(START_UP), [])
    assert.equal(app.exitCode, null, app.output.stderr)
  })
})
