// A dialog of the host's own dialog service left open for 60 s answers, and the app lives on.
//
// The UI has no control that opens a host dialog, and the shipped binary takes no script from
// outside, so this runs build/torvex-pagescript: the shipped app built with one more page script
// read from the file TORVEX_TEST_PAGE_SCRIPT names (never installed). No WebDriver: a script
// evaluated through the UI process keeps WebKit's script context in use, which hid the crash of
// late replies. The page script opens the dialog when the page has loaded and, once answered,
// writes what it got into the tray count, which the test reads over D-Bus; the dialog is closed
// with a real key press after 60 s.
//
//   TORVEX_SLOW_PAGESCRIPT_BINARY=/path/to/torvex-pagescript runs it against another build.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, test } from 'node:test'

import { buildDir, killGroup, sleep, spawnHost, startEnvironment, waitUntil } from '../../../e2e/host/harness.mjs'
import { tooltip, waitForTrayItem } from '../../../e2e/host/presence-support.mjs'

const run = promisify(execFile)
const binary = process.env.TORVEX_SLOW_PAGESCRIPT_BINARY || path.join(buildDir, 'torvex-pagescript')
const OPEN_MS = 60000
// Without bridge traffic WebKit lets go of a message's script context after about 10 s; a reply
// built in it afterwards used to crash the app 10 to 16 s after it was sent.
const QUIET_AFTER_MS = 25000

// Tray counts the page script reports: 7 for the message dialog's answer (null), 8 for an error,
// 9 for any other answer.
const PAGE_SCRIPT = `window.addEventListener('load', () => {
  const bridge = window.__TORVEX__;
  const report = (n) => bridge.invoke('update_tray_status', { buildingCount: n });
  bridge.invoke('plugin:dialog|message', { message: 'A dialog left open for a minute', title: 'Slow dialog' })
    .then((value) => report(value === null ? 7 : 9), () => report(8));
});`

let env, app, scriptDir, ended

before(async () => {
  scriptDir = await mkdtemp(path.join(tmpdir(), 'torvex-pagescript-'))
  const script = path.join(scriptDir, 'page.js')
  await writeFile(script, PAGE_SCRIPT)
  env = await startEnvironment()
  app = spawnHost({ env, binary, extraEnv: { TORVEX_TEST_PAGE_SCRIPT: script } })
  app.exited.then((end) => (ended = end))
})

after(async () => {
  if (app) await killGroup(app)
  await env?.stop()
  if (scriptDir) await rm(scriptDir, { recursive: true, force: true })
})

function alive() {
  if (ended) {
    throw new Error(`the app died (${ended.signal ?? `exit status ${ended.code}`})\n${app.output.stderr.slice(-2000)}`)
  }
  return true
}

async function watch(ms) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    alive()
    await sleep(250)
  }
  alive()
}

const dialogWindow = () =>
  run('xdotool', ['search', '--onlyvisible', '--name', '^Slow dialog$'], { env: env.vars, timeout: 15000 }).then(
    ({ stdout }) => stdout.trim().split('\n')[0],
    () => null, // xdotool exits 1 when nothing matches
  )

test('a message dialog open for 60 s answers the page and the app keeps running', async () => {
  const item = await waitForTrayItem(env, { timeoutMs: 60000 })
  const dialog = await waitUntil(async () => alive() && (await dialogWindow()), {
    timeoutMs: 60000,
    what: 'the dialog window',
  })
  await watch(OPEN_MS)
  assert.doesNotMatch(await tooltip(env, item), /in progress/, 'no answer while the dialog is open')
  await run('xdotool', ['windowfocus', '--sync', dialog], { env: env.vars, timeout: 15000 })
  await run('xdotool', ['key', '--window', dialog, 'Return'], { env: env.vars, timeout: 15000 })
  await waitUntil(async () => alive() && (await dialogWindow()) === null, { what: 'the dialog to close' })
  await waitUntil(async () => alive() && (await tooltip(env, item)) === 'Torvex — 7 deployments in progress', {
    timeoutMs: 15000,
    what: 'the answer to reach the page',
  })
  await watch(QUIET_AFTER_MS)
})
