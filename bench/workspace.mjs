// The signed-in workspace at rest and under a stream of deploys, in the real app: WebKitWebDriver
// drives build/torvex-automation under a private Xvfb and session bus, against the devserver on
// the build's Torvex site with fast pipeline steps. Prints:
//   idle    CPU of all the app's processes over a quiet period in the workspace (watcher and
//           connectivity probe running, nothing deploying), and total PSS beside the bare
//           WebKitGTK window (bench/bare-window.c) showing the same UI files;
//   growth  total PSS after one minute and at the end of a run with a new deploy every 10 s.
// With --https the app is the production-shaped build (build-https/, scripts/build-https.sh)
// against the devserver serving TLS with a test authority that only the app's processes trust
// (e2e/tls/authority.mjs); idle then also prints the connections the app opened during the quiet
// period (each one a TLS handshake), from the devserver's request log (its client ports).
//   node bench/workspace.mjs [idle|growth|all=all] [idle-seconds=60] [growth-minutes=10] [--https]
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import path from 'node:path'

import { makeTestAuthority, trusting } from '../e2e/tls/authority.mjs'
import { buildDir, killGroup, repoRoot, sleep, startApp, startEnvironment } from '../e2e/host/harness.mjs'
import { startNotificationService, startWatcher } from '../e2e/host/presence-support.mjs'
import { builtSiteUrl, serverDeployer, signInThroughScreens, startSiteDevserver } from '../e2e/host/site-support.mjs'
import { CLK_TCK, cpuTicks, describeProcesses, processTable, pss, tree } from './procstats.mjs'

const https = process.argv.includes('--https')
const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const mode = positional[0] ?? 'all'
const idleSeconds = Number(positional[1] ?? 60)
const growthMinutes = Number(positional[2] ?? 10)
const here = path.dirname(new URL(import.meta.url).pathname)

/** The app's UI process (started by the WebDriver), found under the driver's process. */
function appRoot(driverPid) {
  const table = processTable()
  const pid = tree(driverPid, table).find((p) => table.get(p)?.comm.startsWith('torvex'))
  if (!pid) throw new Error('the app process was not found under WebKitWebDriver')
  return pid
}

async function bareWindowPss(env) {
  const out = path.join(buildDir, 'bench')
  mkdirSync(out, { recursive: true })
  const webkit = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/)
  execFileSync('cc', ['-O2', path.join(here, 'bare-window.c'), '-o', path.join(out, 'bare-window'), ...webkit])
  const child = spawn(path.join(out, 'bare-window'), [path.join(buildDir, 'ui-dist')], {
    detached: true,
    env: env.vars,
    stdio: 'ignore',
  })
  await sleep(8000)
  const figure = pss(tree(child.pid))
  await killGroup(child)
  return figure
}

const appBuild = https ? path.join(repoRoot, 'build-https') : buildDir
const site = builtSiteUrl(appBuild)
if (https !== (site.protocol === 'https:')) throw new Error(`${appBuild} is built for ${site.origin}`)
const tls = https ? await makeTestAuthority() : null
const devserver = await startSiteDevserver(site, ['--step-ms', '50'], { tls: tls && { ...tls.server, ca: tls.ca } })
const startBuiltApp = (env) =>
  startApp({
    env,
    binary: path.join(appBuild, 'torvex-automation'),
    ...(tls && { wrap: (command, args) => trusting(tls.bundle, command, args) }),
  })
/** The devserver's request log (its admin API is not in it): in idle, the app's requests alone. */
const appRequests = async () => (await devserver.admin('GET', '/requests?since=0')).requests
/**
 * A private display and session bus with the tray watcher and the notification service, and a
 * fresh home: each phase starts as a first run (welcome, then sign-in).
 */
async function openEnvironment() {
  const env = await startEnvironment()
  const helpers = [await startWatcher(env), await startNotificationService(env)]
  return {
    env,
    async stop() {
      for (const helper of helpers.reverse()) await helper.stop()
      await env.stop()
    },
  }
}

let app
let place
try {
  if (mode === 'idle' || mode === 'all') {
    place = await openEnvironment()
    const { env } = place
    // PSS shares pages with every other process mapping them (other WebKit processes on the
    // machine included), so the bare window is measured before and after the app and both shown.
    const bareBefore = await bareWindowPss(env)
    app = await startBuiltApp(env)
    await signInThroughScreens(app.session)
    const root = appRoot(app.driver.pid)
    // Past start-up work (chunks loaded, first ticks done); over HTTPS past the first minute, in
    // which the app's connections are opened.
    await sleep(https ? 60000 : 10000)
    const quietFrom = (await devserver.admin('GET', '/requests?since=0')).last_id
    const startTable = processTable()
    const pids = tree(root, startTable)
    const before = cpuTicks(pids, startTable)
    await sleep(idleSeconds * 1000)
    const after = processTable()
    const used = (cpuTicks(pids, after) - before) / CLK_TCK
    if (https) {
      const all = await appRequests()
      const earlier = new Set(all.filter((r) => r.id <= quietFrom).map((r) => r.client_port))
      const quiet = all.filter((r) => r.id > quietFrom)
      const opened = new Set(quiet.map((r) => r.client_port).filter((port) => !earlier.has(port)))
      const byPath = {}
      for (const r of quiet) byPath[r.path] = (byPath[r.path] ?? 0) + 1
      console.log(
        `connections over ${idleSeconds} s at rest, after the first minute: ${quiet.length} requests` +
          ` (${Object.entries(byPath).map(([p, n]) => `${p} ${n}`).join(', ')}) over ${new Set(quiet.map((r) => r.client_port)).size}` +
          ` connections, ${opened.size} of them new (each a TLS handshake; target 0); ${earlier.size} connections in the first minute`,
      )
    }
    const workspace = pss(tree(root, after))
    console.log(`processes measured: ${describeProcesses(pids, after)}`)
    const shares = pids
      .map((pid) => [after.get(pid)?.comm ?? '?', ((after.get(pid)?.ticks ?? 0) - (startTable.get(pid)?.ticks ?? 0)) / CLK_TCK])
      .filter(([, seconds]) => seconds > 0)
      .map(([comm, seconds]) => `${comm} ${seconds.toFixed(2)} s`)
    console.log(
      `idle CPU over ${idleSeconds} s: ${used.toFixed(2)} s of CPU = ${((100 * used) / idleSeconds).toFixed(2)} % of one core` +
        ` (target <= ${https ? '0.3' : '0.5'} %)${shares.length ? `: ${shares.join(', ')}` : ''}`,
    )
    await app.quit()
    app = null
    const bareAfter = await bareWindowPss(env)
    const bare = (bareBefore + bareAfter) / 2
    console.log(
      `idle PSS: workspace ${workspace.toFixed(0)} MB, bare window ${bareBefore.toFixed(0)} / ${bareAfter.toFixed(0)} MB (before / after), ratio to their mean ${(workspace / bare).toFixed(2)} (target <= 0.90)`,
    )
    await place.stop()
    place = null
  }
  if (mode === 'growth' || mode === 'all') {
    place = await openEnvironment()
    const { env } = place
    await devserver.admin('POST', '/reset')
    await devserver.admin('POST', '/state', { step_ms: 50 })
    app = await startBuiltApp(env)
    await signInThroughScreens(app.session)
    const root = appRoot(app.driver.pid)
    const deploy = await serverDeployer(site, devserver)
    const started = Date.now()
    let atOneMinute = null
    let deploys = 0
    while (Date.now() - started < growthMinutes * 60000) {
      await deploy()
      deploys++
      await sleep(10000)
      if (atOneMinute === null && Date.now() - started >= 60000) {
        atOneMinute = pss(tree(root))
        console.log(`PSS after 1 min: ${atOneMinute.toFixed(0)} MB`)
      }
    }
    const end = pss(tree(root))
    console.log(
      `PSS after ${growthMinutes} min and ${deploys} deploys: ${end.toFixed(0)} MB, ${(((end - atOneMinute) / atOneMinute) * 100).toFixed(1)} % over the 1-minute figure (target <= 10 %)`,
    )
  }
} finally {
  await app?.quit()
  await place?.stop()
  await killGroup(devserver)
  await tls?.remove()
}
