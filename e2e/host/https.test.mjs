// The shipped app of the production shape over HTTPS: build-https/torvex (built for
// https://localhost:8443 by scripts/build-https.sh) against the devserver serving TLS with a
// certificate of a test authority that only the app's processes trust (e2e/tls/authority.mjs),
// driven with real X input (xdotool) under a private Xvfb and session bus with a tray watcher and
// a stand-in notification service. Nothing is evaluated in the page: what the app did is read
// from the devserver's request log, which names each request's TLS version and connection, from
// the tray and from the notifications. The sign-in screen's own check for a browser sign-in (the
// web view's fetch, so WebKit's network process) comes first; then the sign-in (the native
// fetch), the overview with its data, a quick deploy (Alt+D) followed in its live log, and its
// "Deployment live" notification.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, it } from 'node:test'

import { makeTestAuthority, trusting, trustUnavailable } from '../tls/authority.mjs'
import { buildDir, killGroup, repoRoot, sleep, spawnHost, startEnvironment, waitUntil } from './harness.mjs'
import { startNotificationService, startWatcher, tooltip, waitForTrayItem } from './presence-support.mjs'
import { DEMO, builtSiteUrl, startSiteDevserver } from './site-support.mjs'

const run = promisify(execFile)
const httpsBuild = process.env.TORVEX_HTTPS_BUILD_DIR ?? path.join(repoRoot, 'build-https')
const binary = path.join(httpsBuild, 'torvex')
const shotsDir = path.join(buildDir, 'test-screens', 'https')
const ONE_RUNNING = 'Torvex — 1 deployment in progress'
const WATCH_TICK_MS = 15000

// Screen coordinates of the app's own layout: the window is 1280 × 800, centred on the 1920 × 1080
// screen (no window manager). Rectangles are checked for enough pixels of the accent colour.
const AT = {
  welcomeNext: { x: 1113, y: 678, w: 57, h: 34, min: 600 }, // the welcome's "Next" button
  welcomeSkip: [778, 695],
  signInButton: { x: 1013, y: 648, w: 353, h: 33, min: 4000 }, // the "Sign in" button
  logo: { x: 338, y: 188, w: 24, h: 22, min: 30 }, // the workspace's "//" in the side bar
  firstCommit: [847, 530],
  deployEnabled: { x: 1108, y: 766, w: 69, h: 30, min: 600 }, // quick deploy's "Deploy", enabled
  deploy: [1142, 781],
}

describe('the production-shaped app over HTTPS', { skip: trustUnavailable() ?? false }, () => {
  let tls, site, devserver, env, app, item, notifications
  const helpers = []
  let appExit = null

  const requests = async (query = {}) =>
    (await devserver.admin('GET', `/requests?${new URLSearchParams(query)}`)).requests
  const xdotool = async (...args) => (await run('xdotool', args, { env: env.vars, timeout: 15000 })).stdout.trim()
  const alive = () => {
    if (appExit) throw new Error(`the app exited (${appExit.signal ?? appExit.code}):\n${app.output.stderr.slice(-3000)}`)
    return true
  }
  /** Whether the screen rectangle holds at least `min` pixels of the app's accent colour. */
  const shows = async ({ x, y, w, h, min }) => {
    const { stdout } = await run('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'rgb:-'], {
      env: env.vars,
      encoding: 'buffer',
      maxBuffer: 1 << 22,
      timeout: 15000,
    })
    let n = 0
    for (let i = 0; i + 2 < stdout.length; i += 3) if (stdout[i] < 90 && stdout[i + 1] > 160 && stdout[i + 2] > 170) n++
    return n >= min
  }
  const waitToShow = (rect, what) =>
    waitUntil(async () => alive() && (await shows(rect)), { timeoutMs: 60000, intervalMs: 250, what }).catch(async (err) => {
      await screenshot(`failed-${what.replaceAll(' ', '-')}`).catch(() => {})
      throw err
    })
  const click = ([x, y]) => xdotool('mousemove', String(x), String(y), 'click', '1')
  const screenshot = async (name) => {
    await mkdir(shotsDir, { recursive: true })
    const { stdout } = await run('import', ['-window', 'root', 'png:-'], {
      env: env.vars,
      encoding: 'buffer',
      maxBuffer: 1 << 24,
      timeout: 15000,
    })
    await writeFile(path.join(shotsDir, `${name}.png`), stdout)
  }
  /** The first request of the log (after `since`) that `match` accepts, once it has its reply. */
  const answered = (what, match, { since = 0, timeoutMs = 30000 } = {}) =>
    waitUntil(async () => alive() && (await requests({ since })).find((r) => match(r) && r.status !== null), {
      timeoutMs,
      intervalMs: 250,
      what,
    })

  before(async () => {
    assert.ok(existsSync(binary), `${binary} is missing: bash scripts/build-https.sh makes it`)
    site = builtSiteUrl(httpsBuild)
    assert.equal(site.protocol, 'https:', `${httpsBuild} was built for ${site.origin}`)
    tls = await makeTestAuthority()
    // Slow steps, so the deploy is seen in progress; sped up once it was.
    devserver = await startSiteDevserver(site, ['--step-ms', '4000'], { tls: { ...tls.server, ca: tls.ca } })
    env = await startEnvironment()
    helpers.push(await startWatcher(env))
    helpers.push((notifications = await startNotificationService(env)))
    const { command, args } = trusting(tls.bundle, binary)
    app = spawnHost({ env, binary: command, args })
    app.exited.then((how) => (appExit = how))
    item = await waitForTrayItem(env, { timeoutMs: 60000 })
  })
  after(async () => {
    if (app) await killGroup(app)
    for (const helper of helpers.reverse()) await helper.stop().catch(() => {})
    await env?.stop()
    if (devserver) await killGroup(devserver)
    await tls?.remove()
  })

  it("the sign-in screen's check for a browser sign-in goes out from the web view over TLS", async () => {
    const windowId = await waitUntil(
      async () => alive() && (await xdotool('search', '--onlyvisible', '--name', '^Torvex$').catch(() => '')).split('\n')[0],
      { timeoutMs: 60000, what: 'the app window' },
    )
    // Keys go to the window under the pointer (no window manager); give it the focus as well.
    await xdotool('windowfocus', windowId).catch(() => {})
    // Past the welcome to the sign-in screen, which asks at once (GET auth/me).
    await waitToShow(AT.welcomeNext, 'the welcome screen')
    await click(AT.welcomeSkip)
    await waitToShow(AT.signInButton, 'the sign-in screen')
    const check = await answered('the sign-in check (GET auth/me)', (r) => r.path === '/bralen/api/auth/me')
    assert.equal(check.tls, 'TLSv1.3')
    // The page's own fetch, cross-origin from the app's page: it carries the page's origin.
    assert.equal(check.headers.origin, 'torvex://localhost')
    assert.equal(check.status, 401, 'no browser sign-in exists')
    await screenshot('1-sign-in')
  })

  let signedInAt
  it('sign-in and the overview with its data over HTTPS', async () => {
    const since = (await requests()).at(-1)?.id ?? 0
    // The e-mail field has the focus.
    await xdotool('type', '--delay', '30', DEMO.email)
    await xdotool('key', 'Tab')
    await xdotool('type', '--delay', '30', DEMO.password)
    await xdotool('key', 'Return')
    const login = await answered('POST auth/login', (r) => r.method === 'POST' && r.path === '/bralen/api/auth/login', { since })
    assert.equal(login.status, 200)
    signedInAt = login.id
    const boot = await answered('GET bootstrap', (r) => r.path === '/backend/api/bootstrap', { since })
    assert.equal(boot.status, 200)
    // The overview's list of recent deployments.
    const recent = await answered(
      'the overview to load its deployments',
      (r) => r.method === 'GET' && r.path === '/backend/api/deployments' && r.id > boot.id,
      { since },
    )
    assert.equal(recent.status, 200)
    await waitToShow(AT.logo, 'the workspace')
    await sleep(1500)
    await screenshot('2-overview')
    const fromApp = (await requests({ since })).filter((r) => r.headers.authorization !== undefined || r.path.startsWith('/bralen/'))
    assert.ok(fromApp.length >= 3)
    for (const r of fromApp) assert.equal(r.tls, 'TLSv1.3', `${r.method} ${r.path}`)
  })

  let deployment
  it('a quick deploy (Alt+D) over HTTPS, followed in its live log', async () => {
    const since = (await requests()).at(-1)?.id ?? 0
    // The shell listens for Alt+D from when it is mounted: pressed again until the dialog shows.
    // Its project list takes the focus; "S" picks Storefront, whose commits it then asks for.
    const commitsAsked = () =>
      requests({ since, path: '/backend/api/github/commits' }).then((list) =>
        list.find((r) => new URLSearchParams(r.query).get('project_id') === '1' && r.status === 200),
      )
    const asked = await waitUntil(
      async () => {
        alive()
        await xdotool('key', 'alt+d')
        await sleep(1500)
        await xdotool('type', '--delay', '20', 'S')
        return waitUntil(commitsAsked, { timeoutMs: 3000, intervalMs: 250 }).catch(() => false)
      },
      { timeoutMs: 40000, what: "Alt+D to open quick deploy and Storefront's commits to load" },
    ).catch(async (err) => {
      await screenshot('failed-quick-deploy-open').catch(() => {})
      throw err
    })
    assert.equal(asked.tls, 'TLSv1.3')
    await waitUntil(
      async () => {
        alive()
        await click(AT.firstCommit)
        return shows(AT.deployEnabled)
      },
      { timeoutMs: 30000, intervalMs: 500, what: 'a commit chosen in quick deploy' },
    ).catch(async (err) => {
      await screenshot('failed-quick-deploy').catch(() => {})
      throw err
    })
    await screenshot('3-quick-deploy')
    await click(AT.deploy)
    const created = await answered(
      'POST deploy-commit',
      (r) => r.method === 'POST' && r.path === '/backend/api/deployments/deploy-commit',
      { since },
    )
    assert.equal(created.status, 201)
    assert.equal(created.tls, 'TLSv1.3')
    deployment = (await (await devserver.fetch(`${devserver.origin}/backend/api/deployments?limit=1`, {
      headers: { authorization: created.headers.authorization },
    })).json()).deployments[0]
    assert.equal(deployment.project_name, 'Storefront')

    // The deployment's screen follows its events: each poll asks from the last event it has, so
    // a rising `since` shows the page took in the log lines of the replies before.
    const eventsPath = `/backend/api/deployments/${deployment.id}/events`
    const polls = await waitUntil(
      async () => {
        alive()
        const list = (await requests({ since: created.id, path: eventsPath })).filter((r) => r.status === 200)
        const cursors = new Set(list.map((r) => Number(new URLSearchParams(r.query).get('since') ?? 0)))
        return cursors.size >= 3 && list
      },
      { timeoutMs: 40000, intervalMs: 500, what: "the live log to take in the deployment's events" },
    )
    for (const r of polls) assert.equal(r.tls, 'TLSv1.3')
    await screenshot('4-live-log')
  })

  it('the deploy shows in the tray and ends with a "Deployment live" notification', async () => {
    await waitUntil(async () => alive() && (await tooltip(env, item)) === ONE_RUNNING, {
      timeoutMs: 2 * WATCH_TICK_MS + 2000,
      what: ONE_RUNNING,
    })
    await devserver.admin('POST', '/state', { step_ms: 50 })
    const notice = await waitUntil(() => alive() && notifications.records().find((n) => n.summary === 'Deployment live'), {
      timeoutMs: 3 * WATCH_TICK_MS,
      what: 'the "Deployment live" notification',
    })
    assert.equal(notice.body, `${deployment.project_name} deployed successfully.`)

    // Every request the app sent since the sign-in came over TLS; how many connections carried them.
    const sent = await requests({ since: signedInAt - 1 })
    for (const r of sent) assert.equal(r.tls, 'TLSv1.3', `${r.method} ${r.path}`)
    const connections = new Set(sent.map((r) => r.client_port)).size
    console.log(`# ${sent.length} requests from the sign-in on, over ${connections} TLS connections`)
  })
})
