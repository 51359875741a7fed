// Alt+D on Wayland: the app on a headless weston display asks the desktop's GlobalShortcuts
// portal for the shortcut. A stand-in portal on the private bus answers the way the documented
// interface does (Request objects and their Response signal, then Activated per press).
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { invokeInPage, killGroup, sleep, spawnHost, startApp, startEnvironment } from './harness.mjs'
import {
  clickMenuItem,
  countQuickDeploysInPage,
  menuItems,
  startShortcutsPortal,
  startWaylandDisplay,
  waitForTrayItem,
  waitUntil,
} from './presence-support.mjs'

const WARNING_PREFIX = 'Warning: failed to register global shortcut Alt+D: '

// A portal of today answers on the Request path the caller predicts from its handle_token; an
// older one picks its own path (returned by the call) and sends the session as an object path.
const bindingCases = [
  { title: 'the portal binds Alt+D', portalArgs: [] },
  { title: 'a portal with request paths of its own binds Alt+D', portalArgs: ['--legacy-handles'] },
]
for (const { title, portalArgs } of bindingCases) {
  describe(title, () => {
    let env, wayland, portal, app, item
    before(async () => {
      env = await startEnvironment()
      wayland = await startWaylandDisplay(env)
      portal = await startShortcutsPortal(env, portalArgs)
      app = await startApp({ env, extraEnv: wayland.extraEnv })
      item = await waitForTrayItem(env)
      await countQuickDeploysInPage(app.session)
    })
    after(async () => {
      await app?.quit()
      await portal?.stop()
      await wayland?.stop()
      await env?.stop()
    })

    const calls = (name) => portal.records().filter((r) => r.call === name)
    const quickDeploys = () => app.session.execute('return window.__quickDeploys')

    test('at start-up the app opens one session and binds "quick-deploy" to Alt+D in it', async () => {
      await waitUntil(() => calls('BindShortcuts').length > 0, { what: 'BindShortcuts' })
      const [create] = calls('CreateSession')
      assert.equal(calls('CreateSession').length, 1)
      assert.deepEqual(create.options, ['handle_token', 'session_handle_token'])
      assert.deepEqual(calls('BindShortcuts'), [
        {
          call: 'BindShortcuts',
          session: create.session,
          shortcuts: [{ id: 'quick-deploy', description: 'Quick deploy', preferred_trigger: 'ALT+d' }],
          response: 0,
        },
      ])
    })

    test('each activation emits exactly one global-quick-deploy; other shortcut ids emit none', async () => {
      await waitUntil(() => calls('BindShortcuts').length > 0, { what: 'BindShortcuts' })
      const start = await quickDeploys()
      for (const n of [1, 2]) {
        portal.send('activate quick-deploy')
        await app.session.waitFor(`return window.__quickDeploys === ${start + n}`)
      }
      portal.send('activate some-other-shortcut')
      await waitUntil(() => portal.records().some((r) => r.activated === 'some-other-shortcut'), {
        what: 'the other activation',
      })
      // "Deploy…" emits one event after the ones that must not come; the count then shows them.
      const deploy = (await menuItems(env, item)).find((i) => i.label === 'Deploy\u2026')
      await clickMenuItem(env, item, deploy.id)
      await app.session.waitFor(`return window.__quickDeploys === ${start + 3}`)
      assert.equal(await quickDeploys(), start + 3)
    })

    test('an Activated signal of another shape is ignored; the next press still counts once', async () => {
      await waitUntil(() => calls('BindShortcuts').length > 0, { what: 'BindShortcuts' })
      const start = await quickDeploys()
      portal.send('activate-malformed quick-deploy')
      await waitUntil(() => portal.records().some((r) => r['activated-malformed'] === 'quick-deploy'), {
        what: 'the malformed activations',
      })
      // The signals are on the app's bus connection before the good one, so it handles them first.
      portal.send('activate quick-deploy')
      await app.session.waitFor(`return window.__quickDeploys === ${start + 1}`)
      assert.equal(await quickDeploys(), start + 1)
      assert.deepEqual(await invokeInPage(app.session, 'plugin:window|is_visible'), { value: true })
    })

    test('the page still may not register shortcuts of its own', async () => {
      const reply = await invokeInPage(app.session, 'plugin:global-shortcut|register', { shortcuts: ['Alt+X'] })
      assert.ok(reply.error, JSON.stringify(reply))
      assert.equal(calls('BindShortcuts').length, 1)
    })
  })
}

describe('the app as a process with the portal', () => {
  let env, wayland
  before(async () => {
    env = await startEnvironment()
    wayland = await startWaylandDisplay(env)
  })
  after(async () => {
    await wayland?.stop()
    await env?.stop()
  })

  // The warning line is the only line of ours; the rest of stderr is the toolkit's (weston's
  // headless output has no input seat, which GTK reports).
  const warnings = (host) => host.output.stderr.split('\n').filter((l) => l.startsWith('Warning:'))

  const cases = [
    { args: ['--refuse-bind'], error: 'the desktop refused the shortcut' },
    { args: ['--cancel-bind'], error: 'the request was cancelled' },
    { args: ['--bind-none'], error: 'the desktop did not bind the shortcut' },
    // A D-Bus error from the portal: its own sentence, without the GDBus prefix.
    { args: ['--deny-create'], error: 'Global shortcuts are not allowed for this application', noSession: true },
  ]
  for (const { args, error, noSession } of cases) {
    test(`portal answers ${args[0]}: one warning line, no session left open; the app runs on and quits with 0`, async () => {
      const portal = await startShortcutsPortal(env, args)
      const host = spawnHost({ env, extraEnv: wayland.extraEnv })
      try {
        const item = await waitForTrayItem(env)
        await waitUntil(() => warnings(host).length > 0 || null, { what: `the warning line (${host.output.stderr})` })
        assert.deepEqual(warnings(host), [WARNING_PREFIX + error])
        const [create] = portal.records().filter((r) => r.call === 'CreateSession')
        if (noSession) assert.equal(create.session, undefined)
        else {
          await waitUntil(() => portal.records().some((r) => r.call === 'Close' && r.session === create.session), {
            what: 'the session to be closed',
          })
        }
        const quit = (await menuItems(env, item)).find((i) => i.label === 'Quit')
        await clickMenuItem(env, item, quit.id)
        assert.deepEqual(await Promise.race([host.exited, sleep(15000).then(() => 'still running')]), {
          code: 0,
          signal: null,
        })
        assert.deepEqual(warnings(host), [WARNING_PREFIX + error])
      } finally {
        await killGroup(host)
        await portal.stop()
      }
    })
  }

  test('with Alt+D bound, "Quit" closes the portal session and exits 0 without a warning', async () => {
    const portal = await startShortcutsPortal(env)
    const host = spawnHost({ env, extraEnv: wayland.extraEnv })
    try {
      const item = await waitForTrayItem(env)
      await waitUntil(() => portal.records().some((r) => r.call === 'BindShortcuts'), { what: 'BindShortcuts' })
      const [create] = portal.records().filter((r) => r.call === 'CreateSession')
      const quit = (await menuItems(env, item)).find((i) => i.label === 'Quit')
      await clickMenuItem(env, item, quit.id)
      assert.deepEqual(await Promise.race([host.exited, sleep(15000).then(() => 'still running')]), {
        code: 0,
        signal: null,
      })
      await waitUntil(() => portal.records().some((r) => r.call === 'Close' && r.session === create.session), {
        what: 'the session to be closed',
      })
      assert.deepEqual(warnings(host), [])
    } finally {
      await killGroup(host)
      await portal.stop()
    }
  })

  test('no portal on the bus: the warning says so at start-up', async () => {
    const host = spawnHost({ env, extraEnv: wayland.extraEnv })
    try {
      await waitUntil(() => warnings(host).length > 0 || null, { what: `the warning line (${host.output.stderr})` })
      const [line, ...more] = warnings(host)
      assert.deepEqual(more, [])
      // The bus's own sentence, without the "GDBus.Error:<name>: " prefix.
      assert.equal(
        line,
        `${WARNING_PREFIX}the desktop offers no global shortcuts ` +
          '(The name org.freedesktop.portal.Desktop was not provided by any .service files)',
      )
    } finally {
      await killGroup(host)
    }
  })
})
