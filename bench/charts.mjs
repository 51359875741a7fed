#!/usr/bin/env node
// Line chart data replacement, in Chromium: a 30-day chart of 720 points in two series has its
// labels and series replaced whole, round after round. Prints the wall-clock time from the change
// until the chart has redrawn ("work") and until the next frame, and, from Chromium's trace, the
// main thread's own CPU time for the task that did it (wall-clock includes waiting for a busy CPU).
// The measured task also builds the new data in the page, so its CPU time is an upper bound.
// Target: one replacement costs at most one frame (16 ms) of main-thread time.
// Usage: node bench/charts.mjs [--rounds 40]
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { REPO_ROOT, launchBrowser, serveUi } from '../e2e/browser/support/index.mjs'

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '40' } } })
const ROUNDS = Number(values.rounds)

const frontend = join(REPO_ROOT, 'src-frontend')
execFileSync('npx', ['vite', 'build', '--logLevel', 'warn', '--config', 'vite.gallery.config.ts'], { cwd: frontend, stdio: 'inherit' })

function summary(label, samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  const fmt = (n) => n.toFixed(2).padStart(7)
  console.log(`${label.padEnd(36)} median ${fmt(pick(0.5))} ms   p95 ${fmt(pick(0.95))} ms   max ${fmt(sorted.at(-1))} ms   (n=${sorted.length})`)
  return pick(0.5)
}

const server = await serveUi({ dist: join(frontend, 'dist-gallery') })
const browser = await launchBrowser({ viewport: { width: 1100, height: 600 } })
const { page } = browser
try {
  await page.goto(`${server.url}/gallery/chartbench.html`)
  await page.waitForFunction(() => 'chartbench' in window)
  // A few rounds first so the measured ones run on compiled code.
  for (let i = 1; i <= 5; i++) await page.evaluate((r) => window.chartbench.replace(r), i)

  const cdp = await page.context().newCDPSession(page)
  const events = []
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value))
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['toplevel', 'blink.user_timing', 'disabled-by-default-devtools.timeline'] } })
  const rounds = []
  for (let i = 0; i < ROUNDS; i++) rounds.push(await page.evaluate((r) => window.chartbench.replace(r), 100 + i))
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
  await cdp.send('Tracing.end')
  await done

  const points = await page.evaluate(() => window.chartbench.points)
  console.log(`line chart, 2 series of ${points} points, data replaced ${ROUNDS} times`)
  const work = summary('replace: set -> redrawn', rounds.map((r) => r.work))
  summary('replace: set -> next frame', rounds.map((r) => r.frame))
  console.log(`chart kept in place (same canvas every round): ${rounds.every((r) => r.sameCanvas) ? 'yes' : 'NO'}`)

  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
  const onMain = (e) => main && e.pid === main.pid && e.tid === main.tid
  const tasks = events.filter((e) => onMain(e) && e.ph === 'X' && e.name === 'RunTask' && typeof e.tdur === 'number')
  const marks = events.filter((e) => e.name === 'chartbench-replace' && e.cat?.includes('blink.user_timing'))
  const cpu = marks.map((m) => tasks.find((t) => t.ts <= m.ts && m.ts <= t.ts + t.dur)).filter(Boolean).map((t) => t.tdur / 1000)
  let cpuMedian = null
  if (cpu.length) cpuMedian = summary('replace: main-thread CPU of the task', cpu)
  else console.log('(no thread times in the trace)')
  const measure = cpuMedian ?? work
  console.log(`target: at most 16 ms per replacement (${measure <= 16 ? 'met' : 'missed'} by the median ${cpuMedian === null ? 'wall-clock' : 'CPU'} time)`)
} finally {
  await browser.close()
  await server.close()
}
