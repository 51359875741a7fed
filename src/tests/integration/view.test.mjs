// Runs build/torvex_view_tests, GoogleTest cases of the host's parts that need a real web view
// (src/tests/view/), under a private X server and session bus.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { buildDir, killGroup, spawnHost, startEnvironment } from '../../../e2e/host/harness.mjs'

let env, run

before(async () => {
  env = await startEnvironment({ activation: false })
})

after(async () => {
  if (run) await killGroup(run)
  await env?.stop()
})

test('the bridge transport in a real web view', { timeout: 240000 }, async () => {
  run = spawnHost({ env, binary: path.join(buildDir, 'torvex_view_tests') })
  const end = await run.exited
  process.stdout.write(run.output.stdout)
  assert.deepEqual(end, { code: 0, signal: null }, `torvex_view_tests failed:\n${run.output.stdout}\n${run.output.stderr.slice(-4000)}`)
  assert.match(run.output.stdout, /\[  PASSED  \] \d+ tests?\./)
})
