// Sign-in in the real app: WebKitWebDriver drives build/torvex-automation under Xvfb, on a private
// session bus with a test secret store (gnome-keyring), against the devserver at the address the
// build was configured with. Signs in with "Remember me", quits, starts again and must land in the
// workspace without the sign-in screen; then the token must appear nowhere in plain text under the
// app's data and cache folders. Without a secret store (a bus that activates none), a remembered
// sign-in lasts for the session only, and the workspace says so once.
//
// The devserver listens on the port the build embeds in the app (TORVEX_SITE_URL): the UI and
// the host carry that address, so this file cannot move it to a free port. It waits until
// the port is free rather than sharing it with another devserver.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync } from 'node:fs'
import { readdir, readFile } from 'node:fs/promises'
import path from 'node:path'
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import { killGroup, startApp, startEnvironment, waitUntil } from './harness.mjs'
import { busNames, gdbusCall, startHelper } from './presence-support.mjs'
import { builtSiteUrl, click, css, DEMO, signInThroughScreens, startSiteDevserver, waitForPath } from './site-support.mjs'

const run = (cmd, args, env) =>
  new Promise((resolve, reject) =>
    execFile(cmd, args, { env }, (err, stdout) => (err ? reject(err) : resolve(stdout.trim()))),
  )

/** gnome-keyring's secret service on the test bus, its login keyring unlocked with a test password. */
async function startKeyring(env) {
  const child = await startHelper(env, 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdin: 'pipe',
  })
  child.stdin.end('test-keyring-password')
  try {
    await waitUntil(async () => (await busNames(env)).includes('org.freedesktop.secrets'), { what: 'the test secret store' })
  } catch (err) {
    await child.stop()
    throw err
  }
  return child
}

/** Every file under `dir` that holds `needle` as UTF-8 or UTF-16LE text (how WebKit keeps storage). */
async function filesContaining(dir, needle) {
  if (!existsSync(dir)) return []
  const forms = [Buffer.from(needle, 'utf8'), Buffer.from(needle, 'utf16le')]
  const hits = []
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue
    const file = path.join(entry.parentPath ?? entry.path, entry.name)
    const bytes = await readFile(file).catch(() => null)
    if (bytes && forms.some((form) => bytes.includes(form))) hits.push(path.relative(dir, file))
  }
  return hits
}

describe('sign-in in the real app', () => {
  let devserver
  let site
  const cleanups = []

  const admin = async (method, route) => {
    const res = await fetch(`${site.origin}/__admin${route}`, { method })
    assert.ok(res.ok, `admin ${method} ${route}: HTTP ${res.status}`)
    return res.status === 204 ? null : res.json()
  }
  const requestsTo = async (p) => (await admin('GET', `/requests?path=${encodeURIComponent(p)}`)).requests

  /**
   * A fresh X server, bus and home; with `keyring`, a test secret store on that bus. Without it
   * the bus activates no service, so no secret store can appear on demand either.
   */
  async function environment({ keyring }) {
    const env = await startEnvironment({ activation: keyring })
    cleanups.push(() => env.stop())
    if (keyring) await startKeyring(env)
    return env
  }
  async function launch(env) {
    const app = await startApp({ env })
    cleanups.push(() => app.quit())
    return app
  }

  async function signIn(session, { remember }) {
    await signInThroughScreens(session, { remember })
    const [bootstrap] = await requestsTo('/backend/api/bootstrap')
    return bootstrap.headers.authorization.replace(/^Bearer /, '')
  }

  before(async () => {
    site = builtSiteUrl()
    devserver = await startSiteDevserver(site)
  })
  beforeEach(() => admin('POST', '/reset'))
  afterEach(async () => {
    // newest first: apps, then the secret store, then the X server and bus
    while (cleanups.length) await cleanups.pop()().catch(() => {})
  })
  after(async () => {
    await killGroup(devserver)
  })

  it('remembered sign-in survives a restart, kept in the secret store only', async () => {
    const env = await environment({ keyring: true })
    // First start: welcome, sign-in with "Remember me", into the workspace.
    const first = await launch(env)
    const s1 = first.session
    const token = await signIn(s1, { remember: true })
    assert.match(token, /^bt_/)
    assert.equal(await s1.execute('return document.querySelector(".unsaved-banner")'), null, 'kept: nothing to say')
    // The sign-in screen's check went out from the page itself (cookies, CORS from the app's
    // origin); the sign-in and the backend calls went through the host's native fetch, which
    // carries no page origin.
    const checks = (await requestsTo('/bralen/api/auth/me')).filter((r) => !r.headers.authorization)
    assert.deepEqual(checks.map((r) => r.headers.origin), ['torvex://localhost'])
    const [login] = await requestsTo('/bralen/api/auth/login')
    const [firstBootstrap] = await requestsTo('/backend/api/bootstrap')
    assert.equal(login.headers.origin, undefined)
    assert.equal(firstBootstrap.headers.origin, undefined)
    assert.equal(await run('secret-tool', ['lookup', 'name', 'torvex_access_token'], env.vars), token)
    const storage = await s1.execute(
      'return { token: localStorage.getItem("torvex_access_token"), user: localStorage.getItem("torvex_user"), window: sessionStorage.getItem("torvex_access_token") }',
    )
    assert.equal(storage.token, null, 'the remembered token is not in local storage')
    assert.equal(storage.window, null)
    assert.equal(JSON.parse(storage.user).email, DEMO.email)
    await first.quit()

    // Second start: straight through connecting into the workspace.
    await admin('DELETE', '/requests')
    const second = await launch(env)
    await waitForPath(second.session, '/app/overview')
    const whoAmI = await requestsTo('/bralen/api/auth/me')
    assert.deepEqual(
      whoAmI.map((r) => r.headers.authorization ?? 'no token (the sign-in screen\'s check)'),
      [`Bearer ${token}`],
      'only the remembered token was checked; the sign-in screen never opened',
    )
    assert.deepEqual(await requestsTo('/bralen/api/auth/login'), [])
    const [again] = await requestsTo('/backend/api/bootstrap')
    assert.equal(again.headers.authorization, `Bearer ${token}`)
    await second.quit()

    // Nothing under the app's data and cache folders holds the token in the clear. The user
    // record, stored beside it in local storage, shows the search does reach the web storage.
    const dataHome = env.vars.XDG_DATA_HOME
    const cacheHome = env.vars.XDG_CACHE_HOME
    assert.deepEqual(await filesContaining(dataHome, token), [], 'token in the data folder')
    assert.deepEqual(await filesContaining(cacheHome, token), [], 'token in the cache folder')
    const withUser = await filesContaining(dataHome, DEMO.email)
    assert.ok(withUser.length > 0, 'the web storage holding the user record was found under the data folder')
  })

  it('without a reachable secret store, a remembered sign-in works for the session only', async () => {
    const env = await environment({ keyring: false })
    const activatable = await gdbusCall(env, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListActivatableNames')
    assert.doesNotMatch(activatable, /org\.freedesktop\.secrets/, 'the bus could start a secret store on demand')
    const first = await launch(env)
    const token = await signIn(first.session, { remember: true })
    assert.equal(
      await first.session.execute('return localStorage.getItem("torvex_access_token")'),
      null,
      'no fallback to local storage inside the app',
    )
    // The workspace says so, in words, with the host's reason; the sign-in works meanwhile.
    await css(first.session, '.unsaved-banner')
    const said = await first.session.execute('return document.querySelector(".unsaved-banner").innerText')
    assert.match(said, /Torvex could not save your sign-in in the system keyring\. You stay signed in until you close Torvex; next time you will be asked to sign in again\./)
    assert.match(said, /No secret store is available \(no keyring service answers on this desktop\)\./)
    await click(first.session, await css(first.session, '.unsaved-banner button[aria-label="Dismiss"]'))
    await waitUntil(async () => first.session.execute('return document.querySelector(".unsaved-banner") === null'), {
      what: 'the notice to go once dismissed',
    })
    await first.quit()

    const second = await launch(env)
    await waitForPath(second.session, '/login')
    await css(second.session, 'form input[type=email]')
    // The app asked for the store and nothing answered: no secret store came up on this bus.
    assert.ok(!(await busNames(env)).includes('org.freedesktop.secrets'), 'a secret store is on the bus')
    await second.quit()
    assert.deepEqual(await filesContaining(env.vars.XDG_DATA_HOME, token), [], 'token in the data folder')
    assert.deepEqual(await filesContaining(env.vars.XDG_CACHE_HOME, token), [], 'token in the cache folder')
  })
})
