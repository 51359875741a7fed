// A normal start of the shipped app (build/torvex, no WebDriver) under Xvfb writes no page console
// lines to its standard error: no warning about modules preloaded and left unused, which WebKit
// writes a few seconds after the page's load event, and no other warning or error of the page.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { promisify } from 'node:util'

import { killGroup, shippedBinary, sleep, spawnHost, startEnvironment } from './harness.mjs'

const run = promisify(execFile)
// WebKit reports unused preloads 3 s after the load event; the first screen has long loaded by the
// time the window maps, so this leaves the report ample room to appear.
const AFTER_MAP_MS = 10_000

describe('a start of the shipped app', () => {
  let env
  let child

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await killGroup(child)
    await env?.stop()
  })

  it('writes no page console line to standard error: no unused preload, no warning', async () => {
    child = spawnHost({ env, binary: shippedBinary })
    let id = ''
    for (const end = Date.now() + 20000; !id; ) {
      if (Date.now() > end) throw new Error(`the window never mapped:\n${child.output.stderr}`)
      id = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Torvex$'], { env: env.vars }).catch(() => ({ stdout: '' })))
        .stdout.trim()
    }
    await sleep(AFTER_MAP_MS)
    assert.equal(child.exitCode, null, `the app is still running:\n${child.output.stderr}`)
    const lines = child.output.stderr.split('\n').filter(Boolean)
    assert.deepEqual(lines.filter((line) => /preload/i.test(line)), [], 'no preload warning')
    assert.deepEqual(lines.filter((line) => line.startsWith('CONSOLE ')), [], 'no page console line')
  })
})
