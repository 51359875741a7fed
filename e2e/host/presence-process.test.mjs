// The host's presence as a process: the tray item registers with a watcher that comes later,
// "Quit" ends the app with status 0 and takes the item with it, a competing Alt+D grab gives the
// warning line and nothing else breaks, and a desktop without a secret store or notification
// service gives clear errors.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { promisify } from 'node:util'

import { invokeInPage, killGroup, sleep, spawnHost, startApp, startEnvironment } from './harness.mjs'
import {
  busNames,
  gdbusCall,
  clickMenuItem,
  countQuickDeploysInPage,
  DEBIAN_PYTHON,
  fixtures,
  menuItems,
  registeredItems,
  startHelper,
  startWatcher,
  tooltip,
  waitForTrayItem,
  waitUntil,
  xdotool,
} from './presence-support.mjs'

const run = promisify(execFile)
const WARNING = 'Warning: failed to register global shortcut Alt+D: BadAccess (attempt to access private resource denied)'

describe('tray item lifetime', () => {
  let env, host, watcher
  before(async () => {
    env = await startEnvironment()
  })
  after(async () => {
    await killGroup(host)
    await watcher?.stop()
    await env?.stop()
  })

  test('registers with a watcher that starts after the app', async () => {
    host = spawnHost({ env })
    const item = await waitForTrayItem(env)
    assert.equal(await tooltip(env, item), 'Torvex')
    watcher = await startWatcher(env)
    await waitUntil(async () => (await registeredItems(env)).includes(item), { what: 'the late registration' })
  })

  test('"Quit" ends the process with status 0 and the item goes with it', async () => {
    const item = await waitForTrayItem(env)
    const quit = (await menuItems(env, item)).find((i) => i.label === 'Quit')
    await clickMenuItem(env, item, quit.id)
    const exit = await Promise.race([host.exited, sleep(15000).then(() => 'still running')])
    assert.deepEqual(exit, { code: 0, signal: null })
    await waitUntil(async () => !(await busNames(env)).includes(item), { what: 'the item to leave the bus' })
    await waitUntil(async () => !(await registeredItems(env)).includes(item), { what: 'the watcher to drop it' })
  })
})

describe('another client holds Alt+D', () => {
  let env, grabber, watcher
  before(async () => {
    env = await startEnvironment()
    grabber = await startHelper(env, DEBIAN_PYTHON, [path.join(fixtures, 'x11_grab_alt_d.py')], { readyText: 'grabbed' })
    watcher = await startWatcher(env)
  })
  after(async () => {
    await watcher?.stop()
    await grabber?.stop()
    await env?.stop()
  })

  test('the app writes the warning line with the X error and runs on; "Quit" still exits 0', async () => {
    const host = spawnHost({ env })
    try {
      const item = await waitForTrayItem(env)
      // Standard error also carries the page's console lines; wait for the warning itself.
      await waitUntil(() => host.output.stderr.split('\n').some((l) => l.startsWith('Warning:')) || null, {
        what: 'the warning line',
      })
      assert.ok(host.output.stderr.split('\n').includes(WARNING), host.output.stderr)
      assert.equal(host.output.stderr.split('\n').filter((l) => l.startsWith('Warning:')).length, 1)
      const quit = (await menuItems(env, item)).find((i) => i.label === 'Quit')
      await clickMenuItem(env, item, quit.id)
      assert.deepEqual(await Promise.race([host.exited, sleep(15000).then(() => 'still running')]), {
        code: 0,
        signal: null,
      })
    } finally {
      await killGroup(host)
    }
  })

  test('the tray item and "Deploy…" work; Alt+D now belongs to the other client', async () => {
    const app = await startApp({ env })
    try {
      await countQuickDeploysInPage(app.session)
      const item = await waitForTrayItem(env)
      assert.deepEqual(await invokeInPage(app.session, 'update_tray_status', { buildingCount: 3 }), { value: null })
      assert.equal(await tooltip(env, item), 'Torvex \u2014 3 deployments in progress')
      // The X server hands Alt+D to the client holding the grab, and to that client only.
      await xdotool(env, 'key', 'alt+d')
      await waitUntil(() => grabber.lines.includes('pressed'), { what: 'the other client to receive Alt+D' })
      const deploy = (await menuItems(env, item)).find((i) => i.label === 'Deploy\u2026')
      await clickMenuItem(env, item, deploy.id)
      await app.session.waitFor('return window.__quickDeploys >= 1')
      assert.equal(await app.session.execute('return window.__quickDeploys'), 1)
    } finally {
      await app.quit()
    }
  })
})

describe('a desktop without a secret store or notification service', () => {
  let env, app
  before(async () => {
    // A bus that activates nothing: no secret store or notification service can start on demand.
    env = await startEnvironment({ activation: false })
    const activatable = await gdbusCall(env, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListActivatableNames')
    assert.doesNotMatch(activatable, /org\.freedesktop\.(secrets|Notifications)/)
    app = await startApp({ env })
  })
  after(async () => {
    await app?.quit()
    await env?.stop()
  })

  test('secrets fail with a clear error and nothing is written anywhere else', async () => {
    const value = 'tok-never-written-7f3a'
    const set = await invokeInPage(app.session, 'plugin:secrets|set', { name: 'torvex_access_token', value })
    assert.equal(set.error, 'No secret store is available (no keyring service answers on this desktop).')
    const get = await invokeInPage(app.session, 'plugin:secrets|get', { name: 'torvex_access_token' })
    assert.match(get.error ?? '', /^No secret store is available/)
    // The UI module passes the failure on as an Error; the page falls back to nothing. The
    // settings are saved a moment after a change: once a change made now is on disk, anything
    // the failed calls had written through the host would be on disk too.
    assert.equal((await invokeInPage(app.session, 'switch_environment', { env: 'production' })).value?.env, 'production')
    const configFile = path.join(env.dataDir, 'config.json')
    await waitUntil(async () => JSON.parse(await readFile(configFile, 'utf8')).app_config_v2.env === 'production', {
      what: 'the settings change to be saved',
    })
    const found = await run('grep', ['-r', '-l', '--binary-files=text', value, env.home]).then(
      (r) => r.stdout,
      (err) => (err.code === 1 ? '' : Promise.reject(err)),
    )
    assert.equal(found, '')
  })

  test('notifications are denied and sending one fails cleanly', async () => {
    assert.deepEqual(await invokeInPage(app.session, 'plugin:notification|permission_state'), { value: 'denied' })
    assert.deepEqual(await invokeInPage(app.session, 'plugin:notification|request_permission'), { value: 'denied' })
    const sent = await invokeInPage(app.session, 'plugin:notification|notify', { title: 'Deployment live', body: 'x' })
    assert.equal(sent.error, 'No notification service is reachable: this desktop shows no notifications.')
    await app.session.waitFor("return Notification.permission === 'denied'")
  })
})

test('restart from the page starts the app afresh in place of the running one', async () => {
  const env = await startEnvironment()
  const app = await startApp({ env })
  try {
    const item = await waitForTrayItem(env)
    const owner = () =>
      gdbusCall(env, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetNameOwner', item).catch(() => null)
    const first = await owner()
    assert.ok(first)
    // The reply comes before the app goes; the session ends with it.
    await invokeInPage(app.session, 'plugin:process|restart').catch(() => {})
    // Same process id (it replaced itself), so the same item name, on a new connection.
    const second = await waitUntil(async () => {
      const now = await owner()
      return now && now !== first ? now : null
    }, { timeoutMs: 30000, what: 'the restarted app to export its tray item again' })
    assert.notEqual(second, first)
    assert.equal(await tooltip(env, item), 'Torvex')
  } finally {
    await app.quit()
    await env.stop()
  }
})
