#!/usr/bin/env node
// The log console in WebKitGTK, the engine of the app's web view (Chromium figures come from
// bench/logconsole.mjs). WebKitWebDriver drives WebKitGTK's MiniBrowser under a private Xvfb,
// showing the component gallery's bench page:
//   - a deployment's log streamed in batches of 500 up to 20,000 lines, one batch every 2 s:
//     time for each append until the rows are updated and laid out ("work"), and until the next
//     frame after that ("to frame");
//   - then real keystrokes in the filter field (sent by WebDriver as key events) over the 20,000
//     lines: keydown until the rows are laid out, and until the next frame.
// Targets: a keystroke repaints within one frame (16 ms); an append of 500 lines takes at most 8 ms.
// WebKit has no trace of the main thread's CPU time here, so these are wall-clock times, which
// include waiting for the CPU when the machine is busy.
// --no-compositing runs MiniBrowser with WEBKIT_DISABLE_COMPOSITING_MODE=1, WebKitGTK's switch for
// the same rendering as the app's hardware acceleration policy NEVER (MiniBrowser has no command-line
// option for the policy); without it MiniBrowser keeps its default policy.
// Usage: node bench/logconsole-webkit.mjs [--lines 20000] [--batch 500] [--interval-ms 2000]
//        [--no-compositing]
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { resolveGalleryDist, serveUi } from '../e2e/browser/support/index.mjs'
import { Session, freePort, killGroup, sleep, startEnvironment } from '../e2e/host/harness.mjs'

const { values } = parseArgs({
  options: {
    lines: { type: 'string', default: '20000' },
    batch: { type: 'string', default: '500' },
    'interval-ms': { type: 'string', default: '2000' },
    'no-compositing': { type: 'boolean', default: false },
  },
})
const LINES = Number(values.lines)
const BATCH = Number(values.batch)
const INTERVAL = Number(values['interval-ms'])
const MINI_BROWSER = process.env.TORVEX_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
if (!existsSync(MINI_BROWSER)) {
  console.error(`WebKitGTK's MiniBrowser is not at ${MINI_BROWSER} (package libwebkit2gtk-4.1-0 ships it); set TORVEX_MINIBROWSER`)
  process.exit(2)
}

function summary(label, samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  const fmt = (n) => n.toFixed(2).padStart(7)
  console.log(`${label.padEnd(34)} median ${fmt(pick(0.5))} ms   p95 ${fmt(pick(0.95))} ms   max ${fmt(sorted.at(-1))} ms   (n=${sorted.length})`)
  return pick(0.5)
}

const ui = await serveUi({ dist: await resolveGalleryDist() })
const env = await startEnvironment()
const port = await freePort()
const driverEnv = values['no-compositing'] ? { ...env.vars, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } : env.vars
const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { detached: true, env: driverEnv, stdio: 'ignore' })
const base = `http://127.0.0.1:${port}`
let session = null
try {
  for (let tries = 0; ; tries++) {
    try {
      if ((await fetch(`${base}/status`)).ok) break
    } catch {}
    if (tries > 150) throw new Error('WebKitWebDriver did not start')
    await sleep(100)
  }
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: MINI_BROWSER, args: ['--automation', '--geometry=1100x800'] },
          timeouts: { script: 120000 },
        },
      },
    }),
  })
  const json = await res.json()
  if (!res.ok) throw new Error(`new session: ${JSON.stringify(json.value)}`)
  session = new Session(base, json.value.sessionId)
  await session.command('POST', '/url', { url: `${ui.url}/gallery/logbench.html` })
  await session.waitFor('return "logbench" in window')
  const engine = await session.execute('return navigator.userAgent')
  console.log(`engine: ${engine}`)

  const call = (expr, ...args) =>
    session.executeAsync(`const done = arguments[arguments.length - 1]; Promise.resolve(${expr}).then(done, (e) => done({ error: String(e) }))`, args)

  // Streaming: batches of BATCH lines every INTERVAL ms until LINES.
  await call('window.logbench.fill(0)')
  const appends = []
  let last = null
  while ((last?.total ?? 0) < LINES) {
    last = await call('window.logbench.append(arguments[0])', BATCH)
    appends.push(last)
    await sleep(INTERVAL)
  }
  console.log(`streamed ${last.total} lines in ${appends.length} batches of ${BATCH}, one every ${INTERVAL} ms`)

  // Keystrokes in the filter over the whole log.
  const field = (await session.command('POST', '/element', { using: 'css selector', value: '.tx-log__filter' }))['element-6066-11e4-a52e-4f735466cecf']
  for (let round = 0; round < 3; round++) {
    for (const text of ['chunk 1', 'error']) {
      for (const ch of text) {
        await session.command('POST', `/element/${field}/value`, { text: ch })
        await sleep(40)
      }
      for (let i = 0; i < text.length; i++) {
        await session.command('POST', `/element/${field}/value`, { text: '\uE003' })
        await sleep(40)
      }
    }
  }
  await sleep(200)
  const strokes = await call('window.logbench.keystrokes()')

  console.log('')
  const appendWork = summary(`append ${BATCH}: set -> laid out`, appends.map((a) => a.work))
  summary(`append ${BATCH}: set -> next frame`, appends.map((a) => a.frame))
  const strokeWork = summary('keystroke: keydown -> laid out', strokes.map((s) => s.work))
  summary('keystroke: keydown -> next frame', strokes.map((s) => s.frame))
  const tailAppends = appends.slice(-10)
  summary(`last 10 appends (near ${LINES} lines)`, tailAppends.map((a) => a.work))
  console.log('')
  console.log(`following the tail after the last append: ${last.atBottom ? 'at the bottom' : 'NOT at the bottom'}; last row shown: "${last.lastShown}"`)
  console.log(`targets (wall clock, medians): keystroke <= 16 ms ${strokeWork <= 16 ? 'met' : 'missed'}, append <= 8 ms ${appendWork <= 8 ? 'met' : 'missed'}`)
} finally {
  if (session) await Promise.race([fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {}), sleep(5000)])
  await killGroup(driver)
  await env.stop()
  await ui.close()
}
