// Shared by the full-stack tests and benches that sign in to the real app: the devserver on the
// Torvex site the build embeds, a few WebDriver steps through the app's screens, and the sign-in
// of the shipped app with real keys.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { connect } from 'node:net'
import path from 'node:path'
import { tlsFetch } from '../tls/authority.mjs'
import { buildDir, killGroup, spawnChild, stillPicture, waitUntil } from './harness.mjs'
import { xdotool } from './presence-support.mjs'

export const DEMO = { email: 'demo@torvex.dev', password: 'torvex-demo' }
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

/**
 * The Torvex site a build embeds (CMake cache of `dir`, build/ by default), which must be a
 * devserver on loopback.
 */
export function builtSiteUrl(dir = buildDir) {
  const cache = readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8')
  const value = (name) => new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1]?.trim()
  const site = new URL(value('TORVEX_SITE_URL') || 'http://127.0.0.1:8787')
  const bralen = new URL(value('TORVEX_BRALEN_URL') || `${site.origin}/bralen`)
  assert.equal(bralen.origin, site.origin, 'the sign-in service must be served by the same devserver')
  assert.ok(['127.0.0.1', 'localhost'].includes(site.hostname), `the build points at ${site.origin}, not at loopback`)
  return site
}

export const portInUse = (port) =>
  new Promise((resolve) => {
    const socket = connect({ port, host: '127.0.0.1' })
    socket.once('connect', () => (socket.destroy(), resolve(true)))
    socket.once('error', () => resolve(false))
  })

function readyLine(child, pattern, what, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error(`${what} not ready:\n${out}`)), timeoutMs)
    const onData = (chunk) => {
      out += chunk
      if (pattern.test(out)) {
        clearTimeout(timer)
        resolve()
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', onData)
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${what} exited (${code}):\n${out}`))
    })
  })
}

/**
 * The devserver on the build's port, which must be free (another devserver there would share it).
 * Resolves with the child process, `admin(method, route, body)` for its admin API and
 * `fetch(url, init)` for other requests to it. For an https site give `tls: { cert, key, ca }`
 * (e2e/tls/authority.mjs): the devserver serves HTTPS with that certificate and this process's
 * requests trust `ca`. `port` puts it on another port than the site's (behind a proxy that
 * listens there); `child.origin` is where it answers.
 */
export async function startSiteDevserver(site, args = [], { tls, port = Number(site.port || 80) } = {}) {
  assert.equal(site.protocol === 'https:', !!tls, `${site.origin}: an https site needs a certificate, and only it`)
  if (tls) args = ['--tls-cert', tls.cert, '--tls-key', tls.key, ...args]
  const origin = `${site.protocol}//${site.hostname}:${port}`
  await waitUntil(async () => !(await portInUse(port)), {
    timeoutMs: 60000,
    intervalMs: 250,
    what: `port ${port} to be free (the app can only reach a devserver there)`,
  })
  const child = spawnChild(path.join(buildDir, 'torvex-devserver'), ['--port', String(port), '--quiet', '--no-live-seed', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  try {
    await readyLine(child, /listening/, 'devserver')
  } catch (err) {
    await killGroup(child)
    throw err
  }
  child.fetch = (url, init = {}) => (tls ? tlsFetch(url, { ...init, ca: tls.ca }) : fetch(url, init))
  child.origin = origin
  child.admin = async (method, route, body) => {
    const res = await child.fetch(`${origin}/__admin${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.ok(res.ok, `admin ${method} ${route}: HTTP ${res.status}`)
    return res.status === 204 ? null : res.json()
  }
  return child
}

/** Finds an element, waiting for it to appear: screens arrive as lazily loaded chunks after a fade. */
export async function element(session, using, value, timeoutMs = 20000) {
  const found = await waitUntil(() => session.command('POST', '/element', { using, value }), {
    timeoutMs,
    what: `the element ${value}`,
  })
  return found[ELEMENT]
}
export const css = (session, selector) => element(session, 'css selector', selector)
export const button = (session, text) => element(session, 'xpath', `//button[normalize-space()='${text}']`)
export const click = async (session, id) => session.command('POST', `/element/${id}/click`, {})
export const type = async (session, id, text) => session.command('POST', `/element/${id}/value`, { text })
export const waitForPath = (session, p, timeoutMs = 30000) =>
  session.waitFor(`return location.pathname === ${JSON.stringify(p)}`, { timeoutMs })

/** First start: past the welcome screen, signed in as the demo user, into the workspace. */
export async function signInThroughScreens(session, { remember = false } = {}) {
  await waitForPath(session, '/welcome')
  await click(session, await button(session, 'Skip'))
  await type(session, await css(session, 'input[type=email]'), DEMO.email)
  await type(session, await css(session, 'input[name=password]'), DEMO.password)
  if (remember) await click(session, await css(session, 'input[type=checkbox][name=remember]'))
  await click(session, await css(session, 'button[type=submit]'))
  await waitForPath(session, '/app/overview')
}

/**
 * First start of the shipped app (build/torvex, no WebDriver), signed in as the demo user with real
 * X input into its window: the welcome, then the sign-in form. `admin(method, route)` is the admin
 * API of the devserver at the build's site: its request log tells which screen the app reached.
 * `shot(name)`, when given, is called at each step and where the sign-in stopped (to take a
 * picture). Resolves once the sign-in and the workspace's first load were answered.
 */
export async function signInWithKeys(env, windowId, admin, { shot = async () => {} } = {}) {
  const keys = (...args) => xdotool(env, ...args)
  /** Whether the devserver has answered the app's `method` `route` (with a status `accepted` takes). */
  const answered = async (method, route, accepted = (status) => status === 200) => {
    const { requests } = await admin('GET', `/requests?method=${method}&path=${encodeURIComponent(route)}`)
    return requests.some((r) => r.status !== null && accepted(r.status))
  }
  // Keys go to the window under the pointer (no window manager); give it the focus as well.
  await keys('mousemove', '--window', windowId, '640', '12')
  await keys('windowfocus', windowId).catch(() => {})
  await stillPicture(env, windowId, { what: 'the welcome screen' })
  await shot('1-welcome')
  // Shift+Tab with nothing focused reaches the welcome's last control, "Next"; Enter on it goes
  // through the slides until "Get started" opens the sign-in screen, which asks the sign-in
  // service at once whether a browser sign-in exists (GET auth/me; 401: nobody is signed in).
  await keys('key', 'shift+Tab')
  const atSignIn = () => answered('GET', '/bralen/api/auth/me', () => true)
  for (let press = 0; press < 8 && !(await atSignIn()); press++) {
    await keys('key', 'Return')
    await waitUntil(atSignIn, { timeoutMs: 1500, intervalMs: 250 }).catch(() => {})
  }
  if (!(await atSignIn())) {
    await shot('2-not-at-sign-in')
    throw new Error('the welcome did not lead to the sign-in screen (the devserver answered no GET auth/me)')
  }
  // The form, with the e-mail field focused.
  await stillPicture(env, windowId, { what: 'the sign-in screen' })
  await shot('3-sign-in')
  await keys('type', '--delay', '30', DEMO.email)
  await keys('key', 'Tab')
  await keys('type', '--delay', '30', DEMO.password)
  await shot('4-filled')
  await keys('key', 'Return')
  await waitUntil(async () => (await answered('POST', '/bralen/api/auth/login')) && (await answered('GET', '/backend/api/bootstrap')), {
    timeoutMs: 60000,
    intervalMs: 500,
    what: 'the sign-in and the workspace load (POST auth/login, GET bootstrap)',
  }).catch(async (err) => {
    await shot('5-not-signed-in')
    throw err
  })
}

/**
 * Prepares deploys made straight on the server, as another client would: resolves with a function
 * that deploys the newest commit of the first project that has a domain and resolves with the new
 * deployment record.
 */
export async function serverDeployer(site, devserver) {
  const { token } = await devserver.admin('POST', '/tokens', {})
  const call = async (method, route, body) => {
    const res = await devserver.fetch(`${devserver.origin}/backend/api${route}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body && JSON.stringify(body),
    })
    if (!res.ok) throw new Error(`${method} ${route}: HTTP ${res.status}`)
    return res.json()
  }
  const { projects, domains } = await call('GET', '/bootstrap')
  const project = projects.find((p) => domains.some((d) => d.project_id === p.id))
  const ofProject = domains.filter((d) => d.project_id === project.id)
  const domain = ofProject.find((d) => d.is_primary) ?? ofProject[0]
  const branch = project.default_branch || 'main'
  const { commits } = await call('GET', `/github/commits?project_id=${project.id}&branch=${branch}`)
  const request = { project_id: project.id, domain_id: domain.id, branch, commit_sha: commits[0].sha }
  return async () => (await call('POST', '/deployments/deploy-commit', request)).deployment
}
