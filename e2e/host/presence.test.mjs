// The host's presence with the real app, driven through WebKitWebDriver on a private X server
// and bus: the tray item and its menu as a tray host sees them over D-Bus, Alt+D, external
// links through a stand-in opener, notifications to a test notification service and secrets in
// a real Secret Service (gnome-keyring-daemon).
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFile, rm } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { promisify } from 'node:util'

import { automationBinary, invokeInPage, sleep, startApp, startEnvironment } from './harness.mjs'
import {
  clickMenuItem,
  countQuickDeploysInPage,
  mapState,
  minimiseMainWindow,
  menuItems,
  itemProperty,
  registeredItems,
  standInOpener,
  startHelper,
  startNotificationService,
  startSecretStore,
  startToolTipListener,
  startWatcher,
  tooltip,
  waitForTrayItem,
  waitUntil,
  xdotool,
} from './presence-support.mjs'

const run = promisify(execFile)

let env, app, item, opener
const helpers = []

before(async () => {
  env = await startEnvironment()
  // A window manager, so the window can be minimised and raised as on a desktop.
  helpers.push(await startHelper(env, 'openbox', ['--sm-disable']))
  helpers.push(await startWatcher(env))
  helpers.push((env.notifications = await startNotificationService(env)))
  helpers.push(await startSecretStore(env))
  opener = await standInOpener()
  app = await startApp({ env, extraEnv: opener.extraEnv })
  item = await waitForTrayItem(env)
  await countQuickDeploysInPage(app.session)
})

after(async () => {
  await app?.quit()
  for (const helper of helpers.reverse()) await helper.stop()
  await env?.stop()
  if (opener) await rm(opener.dir, { recursive: true, force: true })
})

const quickDeploys = () => app.session.execute('return window.__quickDeploys')

describe('tray item', () => {
  test('registers with the watcher and shows the icon, the tooltip "Torvex" and the menu', async () => {
    await waitUntil(async () => (await registeredItems(env)).includes(item), { what: 'the item to register' })
    assert.equal(await tooltip(env, item), 'Torvex')
    assert.equal(await itemProperty(env, item, 'ItemIsMenu'), '(<true>,)')
    assert.match(await itemProperty(env, item, 'IconPixmap'), /^\(<\[\(32, 32, \[byte /)
    assert.deepEqual(
      (await menuItems(env, item)).map((i) => i.label),
      ['Open Torvex', 'Deploy\u2026', 'Quit'],
    )
  })

  test('update_tray_status sets the tooltip texts; refused counts leave it as it was', async () => {
    // Tray hosts learn of a change from the item's NewToolTip signal: one per change of the text,
    // none otherwise. After each call the listener reads the tooltip behind every signal the item
    // sent before it, so a signal counts towards the call that caused it, however late it arrives.
    const listener = await startToolTipListener(env, item)
    helpers.push(listener)
    const steps = [
      // [buildingCount, refused, the tooltip after it, NewToolTip signals it sends]
      [1, false, 'Torvex \u2014 1 deployment in progress', 1],
      [2, false, 'Torvex \u2014 2 deployments in progress', 1],
      [4294967295, false, 'Torvex \u2014 4294967295 deployments in progress', 1],
      [0, false, 'Torvex \u2014 all deployments live', 1],
      // Refused counts leave a non-zero count standing (a count clamped to 0 would show "all
      // deployments live") and send nothing; a good count after them still goes through.
      [7, false, 'Torvex \u2014 7 deployments in progress', 1],
      ...[-1, 2.5, 'three', 4294967296, -4294967296, null].map((bad) => [bad, true, 'Torvex \u2014 7 deployments in progress', 0]),
      [3, false, 'Torvex \u2014 3 deployments in progress', 1],
      // The watcher repeats its count every tick: the same text again sends no signal.
      [3, false, 'Torvex \u2014 3 deployments in progress', 0],
      [1, false, 'Torvex \u2014 1 deployment in progress', 1],
    ]
    for (const [count, refused, text, signals] of steps) {
      const reply = await invokeInPage(app.session, 'update_tray_status', { buildingCount: count })
      if (refused) assert.ok(reply.error, `buildingCount ${JSON.stringify(count)} should be refused`)
      else assert.deepEqual(reply, { value: null })
      assert.equal(await tooltip(env, item), text)
      assert.deepEqual(await listener.fence(), { signals, title: text }, `after buildingCount ${JSON.stringify(count)}`)
    }
  })

  test('"Deploy…" brings the window forward and the page gets one global-quick-deploy', async () => {
    const items = await menuItems(env, item)
    const before = await quickDeploys()
    await clickMenuItem(env, item, items.find((i) => i.label === 'Deploy\u2026').id)
    await app.session.waitFor(`return window.__quickDeploys === ${before + 1}`)
    // "Open Torvex" and ids that are not menu items do nothing visible to the page. Menu events
    // are handled in order: once a second "Deploy…" clicked after them has arrived, anything
    // they sent would have arrived too.
    await clickMenuItem(env, item, items.find((i) => i.label === 'Open Torvex').id)
    await clickMenuItem(env, item, 999).catch(() => {})
    await clickMenuItem(env, item, items.find((i) => i.label === 'Deploy\u2026').id)
    await app.session.waitFor(`return window.__quickDeploys >= ${before + 2}`)
    assert.equal(await quickDeploys(), before + 2)
  })
})

test('Alt+D raises the minimised window and emits global-quick-deploy exactly once', async () => {
  // Earlier tests asked for the window to come forward: the helper minimises until it stays so.
  const windowId = await minimiseMainWindow(env, app.session)
  const before = await quickDeploys()
  await xdotool(env, 'key', 'alt+d')
  await app.session.waitFor(`return window.__quickDeploys === ${before + 1}`)
  await waitUntil(async () => (await mapState(env, windowId)) === 'IsViewable', { what: 'the window to be restored' })
  // With NumLock or CapsLock on the grab still fires; a held key (auto-repeat) and the release
  // add nothing.
  let expected = before + 1
  for (const lock of ['Num_Lock', 'Caps_Lock']) {
    await xdotool(env, 'key', lock)
    await xdotool(env, 'key', 'alt+d')
    await xdotool(env, 'key', lock)
    expected += 1
    await app.session.waitFor(`return window.__quickDeploys === ${expected}`)
  }
  // Holding the keys is the input here (long enough for the X server's auto-repeat to start).
  await xdotool(env, 'keydown', 'alt+d')
  await sleep(1200)
  await xdotool(env, 'keyup', 'alt+d')
  // One more press after the release: key events arrive in order, so once its event is in,
  // whatever the held keys and their release were going to send is in too.
  await xdotool(env, 'key', 'alt+d')
  expected += 2
  await app.session.waitFor(`return window.__quickDeploys >= ${expected}`)
  assert.equal(await quickDeploys(), expected)
})

describe('open_external', () => {
  test('hands awkward URLs to the opener as one unchanged argument', async () => {
    await opener.setStatus(0)
    const urls = [
      'http://127.0.0.1:8787/dashboard/projects/a b',
      `https://example.com/?q="quoted"&r='single';rm -rf ~;$(id)`,
    ]
    for (const url of urls) {
      assert.deepEqual(await invokeInPage(app.session, 'open_external', { url }), { value: null })
    }
    assert.deepEqual(await opener.calls(), urls.map((u) => [u]))
  })

  test('reports a non-zero exit of the opener', async () => {
    await opener.setStatus(4)
    const url = 'https://example.com/fails'
    const reply = await invokeInPage(app.session, 'open_external', { url })
    assert.equal(reply.error, `Launcher ${opener.program} ${url} failed with 4`)
    await opener.setStatus(0)
  })

  test('refuses what is not an http or https URL without starting the opener', async () => {
    const before = (await opener.calls()).length
    for (const url of ['', 'dashboard/settings', '/etc/passwd', 'file:///etc/passwd', 'javascript:alert(1)']) {
      const reply = await invokeInPage(app.session, 'open_external', { url })
      assert.ok(reply.error, `${url} should be refused`)
    }
    assert.equal((await opener.calls()).length, before)
  })
})

test('a notification from the page reaches the notification service with its title and body', async () => {
  const permission = await app.session.executeAsync(`
    const done = arguments[0]
    Notification.requestPermission().then(done, (e) => done(String(e)))`)
  assert.equal(permission, 'granted')
  await app.session.execute(`new Notification('Deployment live', { body: 'shop <main> deployed successfully.' }); return true`)
  // About a deployment, but this server shows no actions: sent as a plain notification.
  const viaService = await invokeInPage(app.session, 'plugin:notification|notify', {
    title: 'Deployment failed',
    body: 'shop failed to deploy.',
    deploymentId: '17',
  })
  assert.deepEqual(viaService, { value: null })
  const received = () => env.notifications.records()
  await waitUntil(() => received().length >= 2, { what: 'two notifications' })
  assert.deepEqual(
    received().map((n) => [n.app_name, n.summary, n.body, n.actions]),
    [
      ['Torvex', 'Deployment live', 'shop <main> deployed successfully.', []],
      ['Torvex', 'Deployment failed', 'shop failed to deploy.', []],
    ],
  )
  // Each names the desktop entry and carries the app's icon: from the build folder, where no
  // icon theme has it, the image itself.
  for (const n of received()) {
    assert.equal(n.hints['desktop-entry'], 'dev.torvex.Desktop')
    assert.equal(n.app_icon, '')
    assert.deepEqual([n.hints['image-data'].width, n.hints['image-data'].height], [128, 128])
  }
})

test('a secret is stored in the system secret store, read back and deleted', async () => {
  const name = 'torvex_access_token'
  assert.deepEqual(await invokeInPage(app.session, 'plugin:secrets|get', { name }), { value: null })
  assert.deepEqual(await invokeInPage(app.session, 'plugin:secrets|set', { name, value: 'tok-\u00e9 1' }), { value: null })
  assert.deepEqual(await invokeInPage(app.session, 'plugin:secrets|get', { name }), { value: 'tok-\u00e9 1' })
  // The store itself holds it, as any other client sees it.
  const { stdout } = await run('secret-tool', ['lookup', 'name', name], { env: env.vars, timeout: 15000 })
  assert.equal(stdout, 'tok-\u00e9 1')
  assert.deepEqual(await invokeInPage(app.session, 'plugin:secrets|delete', { name }), { value: null })
  assert.deepEqual(await invokeInPage(app.session, 'plugin:secrets|get', { name }), { value: null })
  // Nothing of it in the page's own storage.
  const stored = await app.session.execute(
    'return Object.keys(localStorage).map((k) => localStorage.getItem(k)).concat(Object.keys(sessionStorage).map((k) => sessionStorage.getItem(k)))',
  )
  assert.ok(stored.every((v) => !v.includes('tok-')), JSON.stringify(stored))
})

describe('services for the page', () => {
  test('launch at login writes, reports and removes the autostart entry "Torvex"', async () => {
    const entry = path.join(env.vars.XDG_CONFIG_HOME, 'autostart', 'Torvex.desktop')
    assert.deepEqual(await invokeInPage(app.session, 'plugin:autostart|is_enabled'), { value: false })
    assert.deepEqual(await invokeInPage(app.session, 'plugin:autostart|enable'), { value: null })
    const text = await readFile(entry, 'utf8')
    assert.match(text, /^\[Desktop Entry\]\n/)
    assert.match(text, /\nName=Torvex\n/)
    assert.ok(text.includes(`\nExec=${automationBinary}\n`), text)
    assert.deepEqual(await invokeInPage(app.session, 'plugin:autostart|is_enabled'), { value: true })
    assert.deepEqual(await invokeInPage(app.session, 'plugin:autostart|disable'), { value: null })
    await assert.rejects(readFile(entry), { code: 'ENOENT' })
    assert.deepEqual(await invokeInPage(app.session, 'plugin:autostart|is_enabled'), { value: false })
  })

  test('the OS facts are in the page at load time and match this machine', async () => {
    const os = await app.session.execute('return window.__TORVEX_OS__')
    const { stdout: machine } = await run('uname', ['-m'])
    assert.deepEqual(
      { ...os, version: typeof os.version },
      { platform: 'linux', osType: 'linux', family: 'unix', version: 'string', arch: machine.trim(), exeExtension: '' },
    )
    assert.deepEqual(await invokeInPage(app.session, 'plugin:os|arch'), { value: machine.trim() })
  })

  test('shell open takes web and mail links to the opener and refuses files', async () => {
    await opener.setStatus(0)
    const before = (await opener.calls()).length
    assert.deepEqual(await invokeInPage(app.session, 'plugin:shell|open', { path: 'mailto:ops@example.com' }), { value: null })
    const refused = await invokeInPage(app.session, 'plugin:shell|open', { path: 'file:///etc/passwd' })
    assert.match(refused.error ?? '', /^Only http, https and mailto links can be opened/)
    assert.deepEqual((await opener.calls()).slice(before), [['mailto:ops@example.com']])
  })

  test('an ask dialog appears over the window and answers with the button chosen', async () => {
    const answer = app.session.executeAsync(`
      const done = arguments[0]
      window.__TORVEX__.invoke('plugin:dialog|ask', { message: 'Roll back shop?', title: 'Roll back' })
        .then((v) => done({ value: v }), (e) => done({ error: String(e) }))`)
    const dialog = await waitUntil(async () => (await xdotool(env, 'search', '--onlyvisible', '--name', '^Roll back$').catch(() => '')) || null, {
      what: 'the dialog',
    })
    await xdotool(env, 'windowactivate', '--sync', dialog.split('\n')[0])
    await xdotool(env, 'key', 'alt+y')
    assert.deepEqual(await answer, { value: true })
  })

  test('the page may not register global shortcuts', async () => {
    const reply = await invokeInPage(app.session, 'plugin:global-shortcut|register', { shortcuts: ['Alt+X'] })
    assert.match(reply.error ?? '', /not allowed/)
  })
})
