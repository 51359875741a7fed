// The shipped binary as a process: first start, settings file, main window geometry, single
// instance. Runs build/torvex directly under a private X server and session bus.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { killGroup, spawnHost, startEnvironment, waitUntil } from '../../../e2e/host/harness.mjs'
import { itemProperty, waitForTrayItem } from '../../../e2e/host/presence-support.mjs'

let env
let app

function x(cmd, args) {
  return execFileSync(cmd, args, { env: env.vars, encoding: 'utf8' })
}

// Visible top-level windows titled exactly "Torvex".
function torvexWindows() {
  try {
    return x('xdotool', ['search', '--onlyvisible', '--name', '^Torvex$']).trim().split('\n').filter(Boolean)
  } catch {
    return [] // xdotool exits 1 when nothing matches
  }
}

const waitFor = (check, what, timeoutMs = 30000) => waitUntil(check, { timeoutMs, what })

function geometry(id) {
  const info = x('xwininfo', ['-id', id])
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1])
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') }
}

before(async () => {
  env = await startEnvironment()
  app = spawnHost({ env })
})

after(async () => {
  await killGroup(app)
  await env?.stop()
})

test('first start creates config.json holding only the local development record', async () => {
  const file = path.join(env.dataDir, 'config.json')
  await waitFor(() => existsSync(file), 'config.json')
  const stored = JSON.parse(readFileSync(file, 'utf8'))
  assert.deepEqual(Object.keys(stored), ['app_config_v2'])
  assert.equal(stored.app_config_v2.env, 'local')
  assert.equal(stored.app_config_v2.torvex_url, 'http://localhost/torvex')
  assert.equal(stored.app_config_v2.bralen_api_url, `${stored.app_config_v2.bralen_url}/api`)
  assert.match(readFileSync(file, 'utf8'), /^\{\n  "app_config_v2": \{\n    "/)
})

test('the main window opens centred at 1280 × 800 with a 960 × 600 minimum', async () => {
  const [id] = await waitFor(() => torvexWindows().length > 0 && torvexWindows(), 'the main window')
  const g = geometry(id)
  assert.equal(g.width, 1280)
  assert.equal(g.height, 800)
  assert.equal(g.x, (1920 - 1280) / 2)
  assert.equal(g.y, (1080 - 800) / 2)
  // The minimum travels to the window manager as a size hint; GTK itself lays the content out
  // at no less than the minimum whatever the X window is resized to.
  assert.match(x('xprop', ['-id', id, 'WM_NORMAL_HINTS']), /program specified minimum size: 960 by 600/)
})

test('a second launch exits 0 without a second window and the first keeps running', async () => {
  await waitFor(() => torvexWindows().length === 1, 'the main window')
  const second = spawnHost({ env })
  const { code } = await second.exited
  await killGroup(second)
  assert.equal(code, 0, second.output.stderr)
  // The second launch's request reached the first instance before it exited. A call the first
  // instance answers from its main loop, made now, is answered after that request was handled,
  // so a window it opened for it would be on screen by then.
  const item = await waitForTrayItem(env)
  assert.match(await itemProperty(env, item, 'Title'), /Torvex/)
  assert.equal(torvexWindows().length, 1)
  assert.equal(app.exitCode, null, 'first instance still running')
})
