#!/usr/bin/env node
// Log console under a long log, in Chromium: 50,000 lines, then
//   - real keystrokes in the filter field: time from keydown until the rows are updated and laid
//     out ("work"), and until the next frame after that ("to frame");
//   - appending batches of 500 lines while following the tail: time until the rows are updated,
//     scrolled to the bottom and laid out ("work"), and until the next frame ("to frame").
// Targets: a keystroke repaints within one frame (16 ms); an append of 500 lines takes at most 8 ms.
// Wall-clock times include waiting for the CPU when the machine is busy, so the bench also reads
// Chromium's trace and prints the main thread's own CPU time for the same work: the task that
// handled the keystroke or the append, and that plus the task that painted the next frame.
// Usage: node bench/logconsole.mjs [--lines 50000] [--batch 500] [--rounds 30] [--max-height 240px]
// (--max-height is the console's body height; its default is the console's own, 240px.)
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { REPO_ROOT, launchBrowser, serveUi } from '../e2e/browser/support/index.mjs'

const { values } = parseArgs({
  options: {
    lines: { type: 'string', default: '50000' },
    batch: { type: 'string', default: '500' },
    rounds: { type: 'string', default: '30' },
    'max-height': { type: 'string', default: '' },
  },
})
const LINES = Number(values.lines)
const BATCH = Number(values.batch)
const ROUNDS = Number(values.rounds)

const frontend = join(REPO_ROOT, 'src-frontend')
execFileSync('npx', ['vite', 'build', '--logLevel', 'warn', '--config', 'vite.gallery.config.ts'], {
  cwd: frontend,
  stdio: 'inherit',
})

function summary(label, samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  const fmt = (n) => n.toFixed(2).padStart(7)
  console.log(`${label.padEnd(34)} median ${fmt(pick(0.5))} ms   p95 ${fmt(pick(0.95))} ms   max ${fmt(sorted.at(-1))} ms   (n=${sorted.length})`)
  return pick(0.5)
}

// Records a Chromium trace of the page; forMark(name) returns, for each user-timing mark of that
// name, the thread (CPU) time of the main-thread task holding it and of the next task that painted.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page)
  const events = []
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value))
  await cdp.send('Tracing.start', {
    traceConfig: {
      includedCategories: ['toplevel', 'devtools.timeline', 'blink.user_timing', 'disabled-by-default-devtools.timeline'],
    },
  })
  return {
    async stop() {
      const done = new Promise((resolvePromise) => cdp.once('Tracing.tracingComplete', resolvePromise))
      await cdp.send('Tracing.end')
      await done
      const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      const onMain = (e) => main && e.pid === main.pid && e.tid === main.tid
      const tasks = events
        .filter((e) => onMain(e) && e.ph === 'X' && e.name === 'RunTask' && typeof e.tdur === 'number')
        .sort((a, b) => a.ts - b.ts)
      const paints = events.filter((e) => onMain(e) && e.name === 'Paint').map((e) => e.ts).sort((a, b) => a - b)
      const taskAt = (ts) => tasks.find((t) => t.ts <= ts && ts <= t.ts + t.dur)
      return {
        forMark(name) {
          const marks = events.filter((e) => e.name === name && e.cat?.includes('blink.user_timing'))
          const seen = new Set()
          const result = []
          for (const mark of marks) {
            const task = taskAt(mark.ts)
            if (!task || seen.has(task)) continue
            seen.add(task)
            const paintTs = paints.find((ts) => ts > task.ts + task.dur)
            const paintTask = paintTs === undefined ? null : taskAt(paintTs)
            result.push({ task: task.tdur / 1000, paint: paintTask ? paintTask.tdur / 1000 : 0 })
          }
          return result
        },
      }
    },
  }
}

const server = await serveUi({ dist: join(frontend, 'dist-gallery') })
const browser = await launchBrowser({ viewport: { width: 1100, height: 800 } })
const { page } = browser
try {
  const query = values['max-height'] ? `?maxHeight=${encodeURIComponent(values['max-height'])}` : ''
  await page.goto(`${server.url}/gallery/logbench.html${query}`)
  await page.waitForFunction(() => 'logbench' in window)
  const filled = await page.evaluate((n) => window.logbench.fill(n), LINES)
  console.log(`log console with ${filled.lines} lines, body height ${values['max-height'] || '240px (default)'}; ${filled.rows} rows in the page`)

  const tracer = await startTrace(page)

  // Keystrokes: type a filter and take it back, several times.
  await page.click('.tx-log__filter')
  for (let round = 0; round < 4; round++) {
    await page.keyboard.type('chunk 1', { delay: 40 })
    for (let i = 0; i < 'chunk 1'.length; i++) await page.keyboard.press('Backspace', { delay: 40 })
    await page.keyboard.type('error', { delay: 40 })
    for (let i = 0; i < 'error'.length; i++) await page.keyboard.press('Backspace', { delay: 40 })
  }
  await page.waitForTimeout(200)
  const strokes = await page.evaluate(() => window.logbench.keystrokes())

  // Appends while following the tail.
  const appends = []
  for (let i = 0; i < ROUNDS; i++) {
    appends.push(await page.evaluate((n) => window.logbench.append(n), BATCH))
    await page.waitForTimeout(30)
  }
  const last = appends.at(-1)
  const trace = await tracer.stop()

  console.log('')
  const strokeWork = summary('keystroke: keydown -> laid out', strokes.map((s) => s.work))
  summary('keystroke: keydown -> next frame', strokes.map((s) => s.frame))
  const appendWork = summary(`append ${BATCH}: set -> laid out`, appends.map((a) => a.work))
  summary(`append ${BATCH}: set -> next frame`, appends.map((a) => a.frame))
  const cpuStroke = trace.forMark('logbench-keystroke')
  const cpuAppend = trace.forMark('logbench-append')
  if (cpuStroke.length && cpuAppend.length) {
    console.log('')
    console.log('main-thread CPU time (from the trace):')
    const strokeCpu = summary('keystroke: handling task', cpuStroke.map((t) => t.task))
    summary('keystroke: handling + painting', cpuStroke.map((t) => t.task + t.paint))
    const appendCpu = summary(`append ${BATCH}: handling task`, cpuAppend.map((t) => t.task))
    summary(`append ${BATCH}: handling + painting`, cpuAppend.map((t) => t.task + t.paint))
    console.log(`targets by CPU time: keystroke <= 16 ms ${strokeCpu <= 16 ? 'met' : 'missed'}, append <= 8 ms ${appendCpu <= 8 ? 'met' : 'missed'} (medians)`)
  } else {
    console.log('(no thread times in the trace)')
  }
  console.log('')
  console.log(`following the tail after the last append: ${last.atBottom ? 'at the bottom' : 'NOT at the bottom'}; last row shown: "${last.lastShown}"; ${last.total} lines`)
  console.log(`targets: keystroke <= 16 ms (${strokeWork <= 16 ? 'met' : 'missed'} by the median), append <= 8 ms (${appendWork <= 8 ? 'met' : 'missed'} by the median)`)
} finally {
  await browser.close()
  await server.close()
}
