// The app minimised for a while, as it spends most of the day: the shipped app (build/torvex, no
// WebDriver) under a private Xvfb with a window manager (openbox), session bus, tray watcher,
// stand-in notification service and secret store, started with a remembered sign-in straight into
// the overview. Prints, in one run:
//   - the bare WebKitGTK window's PSS (bench/bare-window.c, the same UI files), before and after
//     the app, since PSS shares library pages with every other process on the machine;
//   - the app shown at rest on the overview;
//   - the app after `minutes` minimised, during which a deploy made on the server finishes: the
//     deployment watcher's polls in that time, the notification for the deploy and the tray's
//     tooltip against the server's truth;
//   - the time from the request to restore the window to its picture back on screen (first paint,
//     and the picture complete: the last change before it held still for a second).
// Each PSS figure is split into its anonymous part (heaps, code, buffers: what the app itself
// holds) and the file-backed rest (its share of the libraries, which falls when other programs on
// the machine map the same ones). Nothing is judged: the figures are printed.
// With several binaries (e.g. today's build beside another build folder's), each runs in turn on
// a desktop of its own, the bare window measured before and after it.
//   node bench/minimised.mjs [minutes=5] [binary=build/torvex ...]
// Beside other runs on the machine, in a network of its own (the devserver takes the build's port):
//   bash scripts/own-network.sh node bench/minimised.mjs
import { execFile, execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'

import { buildDir, killGroup, shippedBinary, sleep, spawnChild, spawnHost, startApp, startEnvironment, waitUntil } from '../e2e/host/harness.mjs'
import {
  mapState,
  startHelper,
  startNotificationService,
  startSecretStore,
  startWatcher,
  tooltip,
  waitForTrayItem,
  xdotool,
} from '../e2e/host/presence-support.mjs'
import { builtSiteUrl, serverDeployer, signInThroughScreens, startSiteDevserver } from '../e2e/host/site-support.mjs'
import { samplePss } from './pss-curve.mjs'

const run = promisify(execFile)
const minutes = Number(process.argv[2] ?? 5)
const binaries = process.argv.length > 3 ? process.argv.slice(3).map((b) => path.resolve(b)) : [shippedBinary]
const here = path.dirname(new URL(import.meta.url).pathname)
const out = path.join(buildDir, 'bench')
mkdirSync(out, { recursive: true })
const webkit = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/)
execFileSync('cc', ['-O2', path.join(here, 'bare-window.c'), '-o', path.join(out, 'bare-window'), ...webkit])
execFileSync('cc', ['-O2', path.join(here, 'restorewatch.c'), '-o', path.join(out, 'restorewatch'), '-lX11'])

const WATCH_PATH = '/backend/api/deployments'
const WATCH_QUERY = 'limit=20' // the deployment watcher, and nothing else, asks for this
const STEP_MS = 4000 // a deploy takes about 40 s: the watcher (every 15 s) sees it in progress

const figure = (s) => `${s.total.toFixed(0)} MB (anonymous ${s.anon.toFixed(0)}, files ${(s.total - s.anon).toFixed(0)})`
const parts = (s) => `UI ${s.ui.toFixed(0)}, web ${s.web.toFixed(0)}, network ${s.network.toFixed(0)}, other ${s.other.toFixed(0)}`
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ')

async function barePss(env) {
  const child = spawnChild(path.join(out, 'bare-window'), [path.join(buildDir, 'ui-dist')], { env: env.vars, stdio: 'ignore' })
  await sleep(10000)
  const sample = samplePss(child.pid)
  await killGroup(child)
  return sample
}

/** One app run: shown at rest, minimised for `minutes` with a deploy finishing, then restored. */
async function minimisedRun(env, binary, notifications) {
  const app = spawnHost({ env, binary })
  try {
    const requests = async (since = 0) => (await devserver.admin('GET', `/requests?since=${since}`)).requests
    const { last_id: started } = await devserver.admin('GET', '/requests?since=0')
    const overviewLoaded = async () =>
      (await requests(started)).some((r) => r.path === WATCH_PATH && r.query === 'limit=100' && r.status === 200)
    await waitUntil(overviewLoaded, { timeoutMs: 60000, what: 'the overview to load its deployments' }).catch(async (err) => {
      const seen = (await requests(started)).map((r) => `${r.method} ${r.path}?${r.query} ${r.status}`)
      throw new Error(`${err.message}\nrequests: ${seen.join(', ')}\napp: ${app.exitCode ?? 'running'} ${app.output.stderr}`)
    })
    const windowId = await waitUntil(async () => (await xdotool(env, 'search', '--onlyvisible', '--name', '^Torvex$')).split('\n')[0], {
      what: 'the main window on screen',
    })
    const item = await waitForTrayItem(env)
    await sleep(15000) // past start-up work: chunks loaded, the first ticks done
    const shown = samplePss(app.pid)
    console.log(`app shown at rest:       ${figure(shown)}  [${parts(shown)}]`)

    await waitUntil(
      async () => {
        await xdotool(env, 'windowminimize', '--sync', windowId)
        await sleep(500)
        return (await mapState(env, windowId)) === 'IsUnMapped'
      },
      { what: 'the window to stay minimised' },
    )
    const { last_id: cursor } = await devserver.admin('GET', '/requests?since=0')
    const notifiedBefore = notifications.records().length
    const deploy = await serverDeployer(site, devserver)
    const deployAfter = Math.min(60000, (minutes * 60000) / 4)
    await sleep(deployAfter)
    const deployment = await deploy()
    await sleep(minutes * 60000 - deployAfter)
    const minimised = samplePss(app.pid)
    console.log(`app minimised ${minutes} min:    ${figure(minimised)}  [${parts(minimised)}]`)

    const polls = (await requests(cursor)).filter((r) => r.path === WATCH_PATH && r.query === WATCH_QUERY)
    const { token } = await devserver.admin('POST', '/tokens', {})
    const backend = async (route) =>
      (await devserver.fetch(`${devserver.origin}/backend/api${route}`, { headers: { authorization: `Bearer ${token}` } })).json()
    const finished = (await backend(`/deployments/${deployment.id}`)).deployment
    const inProgress = (await backend('/deployments?limit=20')).deployments.filter((d) => ['queued', 'building'].includes(d.status))
    const notified = notifications.records().slice(notifiedBefore)
    console.log(
      `while minimised: ${polls.length} watcher polls; deploy ${deployment.id} ${finished.status}; ` +
        `notifications: ${notified.map((n) => `"${n.summary}: ${n.body}"`).join(', ') || 'none'}; ` +
        `tray: "${await tooltip(env, item)}" (server: ${inProgress.length} in progress)`,
    )

    const { stdout } = await run(path.join(out, 'restorewatch'), [windowId, '10000', '1000'], { env: env.vars, timeout: 20000 })
    const [firstPaint, complete] = stdout.trim().split(/\s+/)
    console.log(`restore to paint: first paint ${firstPaint} ms, picture complete ${complete} ms`)
    return { shown, minimised, restore: complete }
  } finally {
    await killGroup(app)
  }
}

const site = builtSiteUrl()
const devserver = await startSiteDevserver(site, ['--step-ms', String(STEP_MS)])
/**
 * A private display with a window manager, session bus, tray watcher, notification service and
 * secret store, where the app was signed in once with "remember me": the shipped app then starts
 * straight into the overview. Each binary gets one of its own (a second app started on the same
 * display after the first was ended had its web process refused the display).
 */
async function openDesktop() {
  const env = await startEnvironment()
  try {
    await startHelper(env, 'openbox', ['--sm-disable'])
    await startWatcher(env)
    const notifications = await startNotificationService(env)
    await startSecretStore(env)
    const first = await startApp({ env })
    try {
      await signInThroughScreens(first.session, { remember: true })
    } finally {
      await first.quit()
    }
    return { env, notifications }
  } catch (err) {
    await env.stop()
    throw err
  }
}

let desktop = null
try {
  console.log(`load average at start: ${load()}`)
  const bares = []
  const results = []
  for (const binary of binaries) {
    desktop = await openDesktop()
    bares.push(await barePss(desktop.env))
    console.log(`bare window:             ${figure(bares.at(-1))}  [${parts(bares.at(-1))}]`)
    console.log(`-- ${binary}`)
    results.push({ binary, ...(await minimisedRun(desktop.env, binary, desktop.notifications)) })
    bares.push(await barePss(desktop.env))
    console.log(`bare window:             ${figure(bares.at(-1))}  [${parts(bares.at(-1))}]`)
    await desktop.env.stop()
    desktop = null
  }
  const bare = bares.reduce((sum, b) => sum + b.total, 0) / bares.length
  const bareAnon = bares.reduce((sum, b) => sum + b.anon, 0) / bares.length
  console.log(`\nbare window mean ${bare.toFixed(0)} MB (anonymous ${bareAnon.toFixed(0)}); ratios to it:`)
  for (const { binary, shown, minimised, restore } of results) {
    console.log(
      `${binary}: shown ${(shown.total / bare).toFixed(2)} (anonymous ${(shown.anon / bareAnon).toFixed(2)}), ` +
        `minimised ${(minimised.total / bare).toFixed(2)} (anonymous ${(minimised.anon / bareAnon).toFixed(2)}), ` +
        `restore to painted picture ${restore} ms`,
    )
  }
  console.log(`load average at end: ${load()}`)
} finally {
  await desktop?.env.stop()
  await killGroup(devserver)
}
