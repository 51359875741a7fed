// A day of use in half an hour: the shipped app (build/torvex, no WebDriver) under a private Xvfb
// and session bus, with a real StatusNotifierWatcher and a stand-in notification service, signed in
// with real X input; the devserver (at the build's Torvex site) answers with its random fault
// profile (chaos) on; a new deploy every 10 s through the devserver's API; the user moves between
// the workspace's screens every few seconds through the command palette (Ctrl+K), with a pause of
// half a minute every twenty steps, and opens quick deploy (Alt+D, then its "Cancel"). Then the
// faults stop and the checks run. It prints:
//   - the app alive at the end, and crashes (the UI process's exit and signal, web process restarts);
//   - page errors and unhandled promise rejections: the app writes the page's console to its
//     standard error (WebKitGTK prints "CONSOLE JS ERROR …" for uncaught errors and unhandled
//     rejections, "CONSOLE ERROR …" for console.error, where Vue reports the errors it caught);
//   - "Deployment live" / "Deployment failed" notifications against the finishes the devserver
//     recorded: none twice, none missing for a deploy the watcher saw running, none unmatched;
//   - the tray's count (StatusNotifierItem ToolTip) against the devserver's truth, two watcher ticks
//     after the faults stopped: with two deploys held in progress, then with none;
//   - PSS of the app's processes (UI, web, network process and the rest) every minute, as a table
//     and as a picture (SVG) with the phases marked; growth from minute 1 to the end and over the
//     second half of the run; idle CPU over the last minute with the faults stopped;
//   - with --https, the connections the app opened, in all and in the idle minute.
// The exit status is non-zero when a correctness line fails (crash, page error, duplicate, missing
// or unmatched notification, tray mismatch); the figures are printed, never judged.
//
//   node bench/soak.mjs [minutes=30] [seed=2026] [--skip-idle] [--https] [--curve=FILE]
// `minutes` is the use under faults; the checks after it take about two and a half minutes more
// (one less with --skip-idle, which leaves out the idle CPU minute). --https runs the
// production-shaped build (build-https/, scripts/build-https.sh) against the devserver serving TLS
// with a test authority that only the app's processes trust (e2e/tls/authority.mjs). The picture
// goes to FILE (default build/bench/soak-pss.svg).
import { execFile } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'

import { makeTestAuthority, trusting } from '../e2e/tls/authority.mjs'
import { buildDir, GiveUp, killGroup, repoRoot, sleep, spawnHost, startEnvironment, waitUntil } from '../e2e/host/harness.mjs'
import {
  itemProperty,
  startNotificationService,
  startWatcher,
  waitForTrayItem,
} from '../e2e/host/presence-support.mjs'
import { builtSiteUrl, signInWithKeys, startSiteDevserver } from '../e2e/host/site-support.mjs'
import { CLK_TCK, cpuTicks, describeProcesses, processTable, pss, tree } from './procstats.mjs'
import { curveSvg, curveTable, samplePss } from './pss-curve.mjs'

const run = promisify(execFile)
const flags = process.argv.slice(2).filter((a) => a.startsWith('--'))
const [minutesArg, seedArg] = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const minutes = Number(minutesArg ?? 30)
const seed = Number(seedArg ?? 2026)
const skipIdle = flags.includes('--skip-idle')
const https = flags.includes('--https')
const curveFile = flags.find((f) => f.startsWith('--curve='))?.slice('--curve='.length) ?? path.join(buildDir, 'bench', 'soak-pss.svg')
const known = (f) => ['--skip-idle', '--https'].includes(f) || f.startsWith('--curve=')
if (!(minutes > 0) || !Number.isSafeInteger(seed) || seed < 0 || !flags.every(known)) {
  console.error('usage: node bench/soak.mjs [minutes=30] [seed=2026] [--skip-idle] [--https] [--curve=FILE]')
  process.exit(2)
}

const STEP_MS = 1200 // a deploy takes about 12 s
const FAIL_EVERY = 4 // every 4th deploy fails: both notifications are exercised
const DEPLOY_EVERY_MS = 10000
const SOAK_PROJECTS = 8 // deploys go round them, so a notification names its deployment
const WATCH_PATH = '/backend/api/deployments'
const WATCH_QUERY = 'limit=20' // the app's deploy watcher, and nothing else, asks for this
const SCREENS = ['Overview', 'Projects', 'Deployments', 'Servers', 'Metrics', 'Logs', 'Settings']
const MARGIN_MS = 300 // around the devserver's times, for the time a reply takes to be made

const t0 = Date.now()
const clock = (t = Date.now()) => {
  const s = Math.round((t - t0) / 1000)
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}
const note = (text) => console.log(`[${clock()}] ${text}`)

// A small seeded generator for the user's pace, so a run can be repeated.
let rngState = seed >>> 0 || 1
const random = () => {
  rngState ^= rngState << 13
  rngState ^= rngState >>> 17
  rngState ^= rngState << 5
  return (rngState >>> 0) / 2 ** 32
}

// ---- the devserver --------------------------------------------------------------------------

const appBuild = https ? path.join(repoRoot, 'build-https') : buildDir
const site = builtSiteUrl(appBuild)
if (https !== (site.protocol === 'https:')) throw new Error(`${appBuild} is built for ${site.origin}`)
const tls = https ? await makeTestAuthority() : null
const devserver = await startSiteDevserver(site, ['--step-ms', String(STEP_MS), '--fail-every', String(FAIL_EVERY)], {
  tls: tls && { ...tls.server, ca: tls.ca },
})
const { token } = await devserver.admin('POST', '/tokens', {})

/** A call of the platform backend with the soak's own token; no timeout short of the slowest fault. */
async function backend(method, route, body) {
  const res = await devserver.fetch(`${site.origin}/backend/api${route}`, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body && JSON.stringify(body),
    ...(tls ? { timeoutMs: 60000 } : { signal: AbortSignal.timeout(60000) }),
  })
  const text = await res.text()
  if (!res.ok) throw new Error(`${method} ${route}: HTTP ${res.status} ${text.slice(0, 80)}`)
  return JSON.parse(text)
}

// The request log, read every two seconds (it keeps the last 2000 entries); entries still in
// flight (no status yet) are read again until they have one.
const requests = new Map()
let logCursor = 0
async function readRequestLog() {
  // (A reply still missing after a minute is given up on: the fetch limit is 30 s.)
  const pending = [...requests.values()]
    .filter((r) => r.status === null && Date.now() - Date.parse(r.at) < 60000)
    .map((r) => r.id)
  const since = pending.length ? Math.min(...pending) - 1 : logCursor
  const { requests: list, last_id } = await devserver.admin('GET', `/requests?since=${since}`)
  for (const r of list) requests.set(r.id, r)
  logCursor = Math.max(logCursor, last_id)
}
const fromApp = (r) => r.headers.authorization !== `Bearer ${token}`
const isWatcherPoll = (r) => r.method === 'GET' && r.path === WATCH_PATH && r.query === WATCH_QUERY && fromApp(r)
/** Watcher polls answered at once with the data: their reply shows the server as it was at `at`. */
const cleanWatcherPolls = () =>
  [...requests.values()].filter((r) => isWatcherPoll(r) && r.status === 200 && !r.fault).map((r) => Date.parse(r.at))

// Soak projects, created before the app starts so the workspace lists them from its first load.
const projects = []
for (let i = 1; i <= SOAK_PROJECTS; i++) {
  const created = await backend('POST', '/projects', {
    github_owner: 'acme',
    github_repo: 'storefront',
    name: `Soak ${i}`,
    default_branch: 'main',
  })
  const { commits } = await backend('GET', `/github/commits?project_id=${created.project.id}&branch=main`)
  // The newest commit that does not fail by its hash: failures come from --fail-every alone.
  const commit = commits.find((c) => !c.sha.startsWith('fa11'))
  projects.push({
    name: created.project.name,
    request: { project_id: created.project.id, domain_id: created.domains[0].id, branch: 'main', commit_sha: commit.sha },
  })
}

// ---- the desktop ----------------------------------------------------------------------------

const env = await startEnvironment()
const helpers = [await startWatcher(env), await startNotificationService(env)]
const notificationService = helpers[1]
const notifications = [] // { at, summary, body }
let notificationLines = 0
const collectNotifications = () => {
  for (; notificationLines < notificationService.lines.length; notificationLines++) {
    const line = notificationService.lines[notificationLines]
    if (line.startsWith('{')) notifications.push({ at: Date.now(), ...JSON.parse(line) })
  }
}
notificationService.stdout.on('data', () => setImmediate(collectNotifications))

const app = tls
  ? spawnHost({ env, ...(({ command, args }) => ({ binary: command, args }))(trusting(tls.bundle, path.join(appBuild, 'torvex'))) })
  : spawnHost({ env })
let appExit = null
app.exited.then((how) => {
  appExit = { ...how, at: Date.now() }
  note(`the app exited: ${how.signal ?? `status ${how.code}`}`)
})
const consoleLines = () => `${app.output.stdout}\n${app.output.stderr}`.split('\n').filter((l) => /\bCONSOLE [A-Z]/.test(l))
const alive = () => appExit === null

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args, { env: env.vars, timeout: 15000 })
  return stdout.trim()
}
const windowId = await waitUntil(
  async () => {
    if (!alive()) throw new GiveUp(`the app exited at start-up: ${app.output.stderr}`)
    return (await xdotool('search', '--onlyvisible', '--name', '^Torvex$').catch(() => '')).split('\n')[0]
  },
  { timeoutMs: 120000, what: 'the app window' },
)
const item = await waitForTrayItem(env, { timeoutMs: 60000 })

/** With TORVEX_SHOTS set, a PNG of the window into that folder (to see where a sign-in stopped). */
async function saveShot(name) {
  if (!process.env.TORVEX_SHOTS) return
  await run('import', ['-silent', '-window', windowId, path.join(process.env.TORVEX_SHOTS, `soak-${name}.png`)], {
    env: env.vars,
    timeout: 15000,
  }).catch(() => {})
}
// First start: the welcome, then the sign-in form, with real keys.
await signInWithKeys(env, windowId, devserver.admin, { shot: saveShot })
note(`signed in through the screens (app pid ${app.pid})`)
const webProcesses = () => {
  const table = processTable()
  return tree(app.pid, table).filter((p) => table.get(p)?.comm.startsWith('WebKitWebProces'))
}
const firstWebProcesses = new Set(webProcesses())

// ---- use under faults -----------------------------------------------------------------------

await devserver.admin('POST', '/chaos', { seed })
const chaosFrom = Date.now()

// PSS every minute from here to the end, with the phase it fell in; the user's reading pauses are
// kept too, for the picture.
let phase = 'chaos'
const samples = []
const readingPauses = []
const takeSample = () => {
  if (alive()) samples.push({ minute: (Date.now() - chaosFrom) / 60000, phase, ...samplePss(app.pid) })
}
takeSample()
const sampler = setInterval(takeSample, 60000)
note(`chaos on, seed ${seed}; ${minutes} min of use`)

const deploys = { sent: 0, created: [], refused: 0 }
const inFlight = new Set()
function deployNext() {
  const project = projects[deploys.sent % projects.length]
  deploys.sent++
  const call = backend('POST', '/deployments/deploy-commit', project.request)
    .then((reply) => deploys.created.push(String(reply.deployment_id)))
    .catch(() => deploys.refused++)
    .finally(() => inFlight.delete(call))
  inFlight.add(call)
}

const use = { screens: 0, quickDeploys: 0 }
let screenIndex = 0
async function userStep() {
  if (use.screens > 0 && use.screens % 4 === 0 && use.quickDeploys < use.screens / 4) {
    // The dialog ignores Escape (a half-filled dialog is left by an explicit click): Tab from the
    // project field to "Cancel", then Enter.
    await xdotool('key', 'alt+d')
    await sleep(1000 + random() * 1500)
    if (use.quickDeploys === 0) await saveShot('quick-deploy')
    await xdotool('key', 'Tab')
    await xdotool('key', 'Return')
    if (use.quickDeploys === 0) sleep(1000).then(() => saveShot('quick-deploy-closed'))
    use.quickDeploys++
    return
  }
  const screen = SCREENS[screenIndex++ % SCREENS.length]
  await goTo(screen)
  if (use.screens < SCREENS.length) sleep(1500).then(() => saveShot(`screen-${screen}`))
  use.screens++
}
async function goTo(screen) {
  await xdotool('key', 'ctrl+k')
  await sleep(300)
  await xdotool('type', '--delay', '20', `Go to ${screen}`)
  await xdotool('key', 'Return')
}

let pssAtMinute1 = null
let lastDeployAt = 0
let nextStepAt = Date.now()
let lastLogReadAt = 0
while (alive() && Date.now() - chaosFrom < minutes * 60000) {
  const now = Date.now()
  if (now - lastDeployAt >= DEPLOY_EVERY_MS) {
    lastDeployAt = now
    deployNext()
  }
  if (now >= nextStepAt) {
    await userStep().catch((err) => note(`user step failed: ${err.message}`))
    // Every twenty steps the user reads for half a minute: the page is left to its own timers,
    // as in a real day (a slow reply then meets a bridge that is otherwise quiet).
    const reading = (use.screens + use.quickDeploys) % 20 === 0
    nextStepAt = Date.now() + (reading ? 30000 + random() * 15000 : 2500 + random() * 3500)
    if (reading) readingPauses.push({ from: Date.now(), to: nextStepAt })
  }
  if (now - lastLogReadAt >= 2000) {
    lastLogReadAt = now
    await readRequestLog()
  }
  if (pssAtMinute1 === null && samples.length > 1) {
    pssAtMinute1 = samples[1].total
    note(`PSS at minute 1: ${pssAtMinute1.toFixed(0)} MB over ${describeProcesses(tree(app.pid))}`)
  }
  await sleep(200)
}
const chaosState = await devserver.admin('DELETE', '/chaos')
phase = 'checks'
// The checks and the idle minute on the first screen.
if (alive()) {
  await sleep(3000)
  await goTo('Overview').catch(() => {})
}
const chaosUntil = Date.now()
note(`chaos off after ${((chaosUntil - chaosFrom) / 60000).toFixed(1)} min; waiting for ${inFlight.size} deploy calls in flight`)
await Promise.allSettled([...inFlight])

// ---- checks with the faults stopped -----------------------------------------------------------

const failures = []
const trayCount = async () => {
  const out = await itemProperty(env, item, 'ToolTip')
  const text = out.match(/'Torvex — ([^']*)'/)?.[1] ?? out
  if (text === 'all deployments live') return { text, count: 0 }
  const n = text.match(/^(\d+) deployments? in progress$/)
  return { text, count: n ? Number(n[1]) : NaN }
}
const truth = async () =>
  (await backend('GET', '/deployments?limit=20')).deployments.filter((d) => d.status === 'queued' || d.status === 'building')

/** Waits for two watcher polls answered cleanly after `from`, then a moment for the page to act. */
async function twoTicksAfter(from) {
  await waitUntil(
    async () => {
      if (!alive()) throw new Error('the app is gone')
      await readRequestLog()
      return cleanWatcherPolls().filter((at) => at > from).length >= 2
    },
    { timeoutMs: 60000, intervalMs: 1000, what: 'two watcher ticks' },
  )
  await sleep(1500)
}

const trayLines = []
if (alive()) {
  try {
    // The deploys of the run left to finish, then two held in progress (steps of ten minutes; a new
    // step time reaches the deploys under way too, so it is set only once they are done).
    await waitUntil(async () => (await truth()).length === 0, {
      timeoutMs: 60000,
      intervalMs: 1000,
      what: 'the earlier deploys to finish',
    })
    await devserver.admin('POST', '/state', { step_ms: 600000 })
    const held = []
    for (const project of projects.slice(0, 2)) {
      held.push(String((await backend('POST', '/deployments/deploy-commit', project.request)).deployment_id))
    }
    await waitUntil(async () => (await truth()).length === held.length, {
      timeoutMs: 10000,
      intervalMs: 500,
      what: 'the held deploys, and only they, in progress',
    })
    const stableFrom = Date.now()
    await twoTicksAfter(stableFrom)
    const heldTray = await trayCount()
    const heldTruth = (await truth()).length
    trayLines.push(`tray with ${heldTruth} held in progress: "${heldTray.text}" (devserver: ${heldTruth})`)
    if (heldTray.count !== heldTruth) failures.push(`tray shows ${heldTray.count}, the devserver ${heldTruth}`)

    for (const id of held) await backend('POST', `/deployments/${id}/cancel`)
    await devserver.admin('POST', '/state', { step_ms: STEP_MS })
    const cancelledAt = Date.now()
    await twoTicksAfter(cancelledAt)
    const idleTray = await trayCount()
    const idleTruth = (await truth()).length
    trayLines.push(`tray after cancelling them: "${idleTray.text}" (devserver: ${idleTruth})`)
    if (idleTray.count !== idleTruth) failures.push(`tray shows ${idleTray.count}, the devserver ${idleTruth}`)
  } catch (err) {
    trayLines.push(`tray check not finished: ${err.message}`)
    failures.push(`tray check: ${err.message}`)
  }
}

let idleLine = 'idle CPU: not measured (--skip-idle)'
let idleWindow = null
if (alive() && !skipIdle) {
  phase = 'idle'
  const table = processTable()
  const pids = tree(app.pid, table)
  const before = cpuTicks(pids, table)
  const from = Date.now()
  await sleep(60000)
  idleWindow = { from, to: Date.now() }
  const after = processTable()
  const used = (cpuTicks(pids, after) - before) / CLK_TCK
  const seconds = (Date.now() - from) / 1000
  // Which processes used it, for a figure over the target.
  const shares = pids
    .map((pid) => [table.get(pid)?.comm ?? '?', ((after.get(pid)?.ticks ?? 0) - (table.get(pid)?.ticks ?? 0)) / CLK_TCK])
    .filter(([, s]) => s > 0)
    .map(([comm, s]) => `${comm} ${s.toFixed(2)} s`)
  idleLine = `idle CPU over the last ${seconds.toFixed(0)} s with faults stopped: ${used.toFixed(2)} s = ${((100 * used) / seconds).toFixed(2)} % of one core (target <= 0.5 %)${shares.length ? `: ${shares.join(', ')}` : ''}`
}
clearInterval(sampler)
takeSample()
const pssAtEnd = alive() ? samples.at(-1).total : null
await readRequestLog()
collectNotifications()
const endedAt = Date.now()
const webNow = alive() ? webProcesses() : []
const webRestarts = webNow.filter((p) => !firstWebProcesses.has(p)).length

// ---- the accounting ---------------------------------------------------------------------------

// The devserver's record of every soak deployment, read per project with the faults stopped.
const recorded = []
for (const project of projects) {
  const { deployments } = await backend('GET', `/deployments?project_id=${project.request.project_id}&limit=100`)
  recorded.push(...deployments)
}
const finishes = recorded.filter((d) => d.status === 'success' || d.status === 'failed')
const polls = cleanWatcherPolls().sort((a, b) => a - b)
const createdAt = (d) => Date.parse(d.created_at)
const doneAt = (d) => Date.parse(d.build_completed_at)
const sawRunning = (d) => polls.some((at) => at > createdAt(d) + MARGIN_MS && at < doneAt(d) - MARGIN_MS)
// Once it finished, a clean poll came while it was still among the 20 newest: the watcher had its news.
const newerThan = (d, at) => recorded.filter((o) => createdAt(o) > createdAt(d) && createdAt(o) < at).length
const toldFinished = (d) => polls.some((at) => at > doneAt(d) + MARGIN_MS && newerThan(d, at) < 20)

// A notification names its project; it belongs to that project's last finish before it came.
const byProject = new Map(projects.map((p) => [p.name, []]))
const unmatched = []
for (const n of notifications) {
  const name = n.body.match(/^(.*) (deployed successfully|failed to deploy)\.$/)?.[1]
  const candidates = (byProject.has(name) ? finishes.filter((d) => d.project_name === name) : [])
    .filter((d) => doneAt(d) <= n.at + 1000)
    .sort((a, b) => doneAt(b) - doneAt(a))
  const d = candidates[0]
  const expectedTitle = d?.status === 'success' ? 'Deployment live' : 'Deployment failed'
  if (!d || n.summary !== expectedTitle) unmatched.push(n)
  else byProject.get(name).push(d.id)
}
const told = new Map()
for (const ids of byProject.values()) for (const id of ids) told.set(id, (told.get(id) ?? 0) + 1)
const duplicates = [...told].filter(([, count]) => count > 1)
const seenRunning = finishes.filter(sawRunning)
const missing = seenRunning.filter((d) => toldFinished(d) && !told.has(d.id))
const notSeenButTold = finishes.filter((d) => !sawRunning(d) && told.has(d.id)).length

// ---- the figures ------------------------------------------------------------------------------

const pageLines = consoleLines()
const uncaught = pageLines.filter((l) => / CONSOLE JS ERROR /.test(l) && !/Unhandled Promise Rejection/.test(l))
const rejections = pageLines.filter((l) => /Unhandled Promise Rejection/.test(l))
const consoleErrors = pageLines.filter((l) => /\bCONSOLE ERROR /.test(l))
const otherConsole = pageLines.filter((l) => !uncaught.includes(l) && !rejections.includes(l) && !consoleErrors.includes(l))
const appRequests = [...requests.values()].filter(fromApp)
const faulted = appRequests.filter((r) => r.fault)
const crashed = appExit !== null

console.log('')
console.log(`soak: ${((chaosUntil - chaosFrom) / 60000).toFixed(1)} min of use under chaos (seed ${seed}), checks until ${clock(endedAt)}`)
console.log(
  `app alive at the end: ${alive() ? 'yes' : 'no'}; crashes: ${(crashed ? 1 : 0) + webRestarts}` +
    ` (UI process: ${crashed ? `${appExit.signal ?? `exit ${appExit.code}`} at ${clock(appExit.at)}` : 'running'};` +
    ` web process restarts: ${webRestarts})`,
)
console.log(
  `page errors: ${uncaught.length + consoleErrors.length}, unhandled rejections: ${rejections.length}` +
    ` (uncaught ${uncaught.length}, console.error ${consoleErrors.length}; other console lines ${otherConsole.length})`,
)
for (const l of [...new Set([...uncaught, ...rejections, ...consoleErrors])].slice(0, 12)) console.log(`  ${l}`)
for (const l of [...new Set(otherConsole)].slice(0, 5)) console.log(`  (other) ${l}`)
console.log(
  `notifications: ${notifications.length} (live ${notifications.filter((n) => n.summary === 'Deployment live').length},` +
    ` failed ${notifications.filter((n) => n.summary === 'Deployment failed').length}) for ${finishes.length} finishes` +
    ` the devserver recorded (${finishes.filter((d) => d.status === 'success').length} success,` +
    ` ${finishes.filter((d) => d.status === 'failed').length} failed); the watcher saw ${seenRunning.length} of them running;` +
    ` duplicates ${duplicates.length}, missing ${missing.length}, unmatched ${unmatched.length};` +
    ` told without a clean sighting ${notSeenButTold}`,
)
for (const [id, count] of duplicates) console.log(`  deployment ${id}: ${count} notifications`)
for (const d of missing) console.log(`  deployment ${d.id} (${d.project_name}, ${d.status} at ${d.build_completed_at}): no notification`)
for (const n of unmatched) console.log(`  unmatched at ${clock(n.at)}: ${n.summary} — ${n.body}`)
for (const line of trayLines) console.log(line)
console.log(
  `PSS: ${pssAtMinute1?.toFixed(0) ?? '-'} MB at minute 1, ${pssAtEnd?.toFixed(0) ?? '-'} MB at the end` +
    (pssAtMinute1 && pssAtEnd ? `: ${(((pssAtEnd - pssAtMinute1) / pssAtMinute1) * 100).toFixed(1)} % (target <= 10 %)` : ''),
)
console.log(idleLine)
printCurve()
if (tls) printConnections()
console.log(
  `chaos: ${chaosState.requests} requests drawn; faults status ${chaosState.faults.status}, drop ${chaosState.faults.drop},` +
    ` delay ${chaosState.faults.delay}, bad_json ${chaosState.faults.bad_json}`,
)
const byArea = {}
for (const r of appRequests) {
  const area = r.path.split('/').slice(0, 4).join('/')
  byArea[area] = (byArea[area] ?? 0) + 1
}
console.log(
  `use: ${use.screens} screen changes, ${use.quickDeploys} quick deploys opened; deploys sent ${deploys.sent},` +
    ` created ${deploys.created.length}, refused by faults ${deploys.refused}; app requests ${appRequests.length}` +
    ` (${faulted.length} faulted: ${['status', 'drop', 'delay', 'bad_json'].map((k) => `${k} ${faulted.filter((r) => r.fault === k).length}`).join(', ')}),` +
    ` clean watcher polls ${polls.length}`,
)
console.log(`  app requests by area: ${Object.entries(byArea).sort((a, b) => b[1] - a[1]).map(([a, n]) => `${a} ${n}`).join(', ')}`)

function printCurve() {
  if (samples.length < 2) return
  const at = (minute) => samples.reduce((best, s) => (Math.abs(s.minute - minute) < Math.abs(best.minute - minute) ? s : best))
  const end = samples.at(-1)
  const half = at(end.minute / 2)
  const growth = (from, to, key) => `${(((to[key] - from[key]) / from[key]) * 100).toFixed(1)} %`
  console.log(`PSS samples (MB; phases: chaos = use under faults, checks = tray checks, idle = the idle minute;`)
  console.log(`anon = the anonymous part of the total, which other programs mapping the same libraries do not move;`)
  console.log(`anon_ui, anon_web, anon_network, anon_other = that part per process):`)
  console.log(curveTable(samples))
  for (const [key, what] of [['total', 'PSS'], ['anon', 'its anonymous part']]) {
    console.log(
      `${what} over the second half: ${half[key].toFixed(0)} MB at minute ${half.minute.toFixed(1)}, ${end[key].toFixed(0)} MB at` +
        ` minute ${end.minute.toFixed(1)}: ${growth(half, end, key)}; from minute 1: ${growth(samples[1], end, key)}` +
        ` (targets: <= 2 % over the second hour of a 2-hour run, <= 10 % from minute 1 over 30 minutes)`,
    )
  }
  const mb = (from, to, key) => `${to[key] - from[key] >= 0 ? '+' : ''}${(to[key] - from[key]).toFixed(1)}`
  console.log(
    `anonymous part per process, MB over the second half / from minute 1:` +
      ` ${['ui', 'web', 'network', 'other'].map((p) => `${p} ${mb(half, end, `anon_${p}`)} / ${mb(samples[1], end, `anon_${p}`)}`).join(', ')}`,
  )
  const minute = (t) => (t - chaosFrom) / 60000
  const phases = [
    ...readingPauses.map((p) => ({ from: minute(p.from), to: minute(Math.min(p.to, chaosUntil)), label: 'reading pause (faults on)', colour: '#fef3c7' })),
    { from: minute(chaosUntil), to: minute(idleWindow?.from ?? endedAt), label: 'faults off: tray checks', colour: '#e0f2fe' },
    ...(idleWindow ? [{ from: minute(idleWindow.from), to: minute(idleWindow.to), label: 'idle minute', colour: '#dcfce7' }] : []),
  ].filter((p) => p.to > p.from)
  const title = `PSS of the app, ${https ? 'HTTPS' : 'HTTP'} soak: ${minutes} min under faults (seed ${seed}), sampled each minute`
  mkdirSync(path.dirname(curveFile), { recursive: true })
  writeFileSync(curveFile, curveSvg(samples, phases, title))
  console.log(`PSS curve: ${curveFile}`)
}

/** Connections the app opened to the devserver (its request log's client ports), over TLS. */
function printConnections() {
  const ports = new Map() // client port → time of its first request
  for (const r of [...requests.values()].filter(fromApp).sort((a, b) => a.id - b.id)) {
    if (!ports.has(r.client_port)) ports.set(r.client_port, Date.parse(r.at))
  }
  const inIdle = idleWindow ? [...ports.values()].filter((t) => t >= idleWindow.from && t <= idleWindow.to).length : '-'
  const tlsVersions = new Set(appRequests.map((r) => r.tls))
  console.log(
    `connections: the app's ${appRequests.length} requests came over ${ports.size} connections (${[...tlsVersions].join(', ')});` +
      ` new in the idle minute: ${inIdle}`,
  )
}

if (crashed || webRestarts) failures.push('the app crashed')
if (uncaught.length + consoleErrors.length + rejections.length) failures.push('page errors')
if (duplicates.length) failures.push('duplicate notifications')
if (missing.length) failures.push('missing notifications')
if (unmatched.length) failures.push('unmatched notifications')
if (crashed) {
  console.log('last lines of the app:')
  for (const l of `${app.output.stdout}\n${app.output.stderr}`.trim().split('\n').slice(-15)) console.log(`  ${l}`)
}
console.log(failures.length ? `result: FAIL (${[...new Set(failures)].join('; ')})` : 'result: PASS')

await killGroup(app)
for (const helper of helpers.reverse()) await helper.stop()
await env.stop()
await killGroup(devserver)
await tls?.remove()
process.exit(failures.length ? 1 : 0)
