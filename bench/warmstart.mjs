// Warm start into data: with a remembered sign-in, from the launch of the app's process to the
// overview showing its four counters filled from the devserver, beside the bare WebKitGTK window's
// first paint (bench/bare-window.c showing the same UI files), alternating, in one run, under a
// private Xvfb and session bus. Prints each run and the medians.
// The app is build/torvex-automation (the shipped app with WebDriver automation allowed), since
// the moment of the filled counters is read from the page: the overview marks it with
// performance.mark('torvex-overview-filled'); the launch is the process's start time in /proc.
// Target: at most 400 ms more than the bare window's first paint.
// With --trace, each app run also prints the page's start-up timeline (ms from the page's start):
// the start-up marks, route changes, screen fades and every file or request the page loaded.
//   node bench/warmstart.mjs [runs=10] [--trace]
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'

import { buildDir, killGroup, sleep, startApp, startEnvironment } from '../e2e/host/harness.mjs'
import { startSecretStore } from '../e2e/host/presence-support.mjs'
import { builtSiteUrl, signInThroughScreens, startSiteDevserver } from '../e2e/host/site-support.mjs'

const args = process.argv.slice(2)
const trace = args.includes('--trace')
const runs = Number(args.find((a) => /^\d+$/.test(a)) ?? 10)
const here = path.dirname(new URL(import.meta.url).pathname)
const out = path.join(buildDir, 'bench')
mkdirSync(out, { recursive: true })
const webkit = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/)
execFileSync('cc', ['-O2', path.join(here, 'bare-window.c'), '-o', path.join(out, 'bare-window'), ...webkit])
execFileSync('cc', ['-O2', path.join(here, 'paintwatch.c'), '-o', path.join(out, 'paintwatch'), '-lX11'])

const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim())
// The boot's wall-clock time, to turn a process's start (clock ticks since boot) into epoch ms.
// /proc/stat's btime is whole seconds, which would shift every launch by up to a second; the
// clock minus /proc/uptime (centiseconds) is exact to a few ms, and its smallest value over many
// samples is the closest (both readings are truncated, the uptime by up to 10 ms).
async function bootEpoch() {
  let best = Infinity
  for (let i = 0; i < 100; i++) {
    const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0])
    best = Math.min(best, Date.now() - uptime * 1000)
    await new Promise((r) => setTimeout(r, 2))
  }
  return best
}
const bootEpochMs = await bootEpoch()

/** Epoch ms at which the first process named like `comm` below `root` started (resolution 1/CLK_TCK s). */
function startOfDescendant(root, comm) {
  const procs = []
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(/\s+/)
      procs.push({ pid: Number(p), name, ppid: Number(fields[1]), start: Number(fields[19]) })
    } catch {}
  }
  const below = new Set([root])
  for (let grew = true; grew; ) {
    grew = false
    for (const p of procs) if (below.has(p.ppid) && !below.has(p.pid)) (below.add(p.pid), (grew = true))
  }
  const app = procs.find((p) => below.has(p.pid) && comm.startsWith(p.name))
  if (!app) throw new Error(`no ${comm} process under ${root}`)
  return bootEpochMs + (app.start / CLK_TCK) * 1000
}

async function bareFirstPaint(env) {
  const watcher = spawn(path.join(out, 'paintwatch'), ['30000', path.join(out, 'bare-window'), path.join(buildDir, 'ui-dist')], {
    env: env.vars,
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  let text = ''
  watcher.stdout.on('data', (d) => (text += d))
  await new Promise((r) => watcher.on('exit', r))
  const [first, pidText] = text.trim().split(/\s+/)
  for (const sig of ['SIGTERM', 'SIGKILL']) {
    try {
      process.kill(-Number(pidText), sig)
    } catch {}
    await sleep(300)
  }
  return first === 'timeout' ? NaN : Number(first)
}

async function appIntoData(env) {
  const app = await startApp({ env })
  try {
    const launched = startOfDescendant(app.driver.pid, 'torvex-automation')
    const filled = await app.session.waitFor(
      `const mark = performance.getEntriesByName('torvex-overview-filled')[0]
       return mark && document.querySelectorAll('[data-counter]').length === 4 ? performance.timeOrigin + mark.startTime : 0`,
      { timeoutMs: 30000, intervalMs: 50 },
    )
    if (trace) {
      const origin = await app.session.execute('return performance.timeOrigin')
      console.log(`     page started ${(origin - launched).toFixed(0)} ms after launch; overview filled at ${(filled - origin).toFixed(0)} ms`)
      printTimeline(await app.session.execute(TIMELINE))
    }
    return filled - launched
  } finally {
    await app.quit()
  }
}

const TIMELINE = `return performance.getEntries()
  .filter((e) => e.entryType === 'mark' || e.entryType === 'resource' || e.entryType === 'navigation')
  .map((e) => ({ name: e.name, type: e.entryType, start: e.startTime, end: e.startTime + e.duration }))`

function printTimeline(entries) {
  const short = (name) => name.replace(/^[a-z-]+:\/\/[^/]+/, '')
  for (const e of entries.sort((a, b) => a.start - b.start)) {
    const span = e.end > e.start ? `-${e.end.toFixed(0).padStart(5)}` : '      '
    console.log(`     ${e.start.toFixed(0).padStart(6)}${span}  ${e.type.padEnd(10)} ${short(e.name)}`)
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

const env = await startEnvironment()
// The remembered sign-in lives in the secret store, so the session bus needs one.
const secrets = await startSecretStore(env)
const devserver = await startSiteDevserver(builtSiteUrl())
try {
  // First start: sign in with "remember me", so every timed start goes straight to the overview.
  const first = await startApp({ env })
  try {
    await signInThroughScreens(first.session, { remember: true })
  } finally {
    await first.quit()
  }
  await bareFirstPaint(env) // warm-up: page cache
  await appIntoData(env)
  const results = { bare: [], torvex: [] }
  console.log('run  bare first paint   torvex into data')
  for (let i = 1; i <= runs; i++) {
    results.bare.push(await bareFirstPaint(env))
    results.torvex.push(await appIntoData(env))
    console.log(`${String(i).padEnd(4)} ${results.bare.at(-1).toFixed(0).padStart(10)} ms ${results.torvex.at(-1).toFixed(0).padStart(14)} ms`)
  }
  const bare = median(results.bare)
  const torvex = median(results.torvex)
  console.log()
  console.log(`median: bare first paint ${bare.toFixed(0)} ms, torvex overview filled ${torvex.toFixed(0)} ms, difference ${(torvex - bare).toFixed(0)} ms (target <= 400 ms)`)
} finally {
  try {
    process.kill(-devserver.pid, 'SIGTERM')
  } catch {}
  await killGroup(secrets)
  await env.stop()
}
