// X displays of test environments in network namespaces of their own, as the lanes runner
// (e2e/lanes.mjs) and CTest (scripts/own-network.sh) start them. Inside a namespace a client
// reaches its X server through the abstract socket, which only that namespace sees; WebKit's
// sandboxed web process, with a network of its own, only through the socket file in
// /tmp/.X11-unix, which all namespaces share. Each environment must have a display number of its
// own, or one server's socket file leads to another server (or to none).
import assert from 'node:assert/strict'
import { execFile, spawnSync } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, test } from 'node:test'

import { repoRoot, spawnChild, stopChild, waitUntil } from './harness.mjs'

const run = promisify(execFile)
const ownNetwork = path.join(repoRoot, 'scripts/own-network.sh')
const namespaces = spawnSync(ownNetwork, ['--check']).status === 0

// Starts an environment, marks its X server's root window with `mark`, prints the display and
// keeps it until its standard input closes.
const HOLDER = `
import { execFileSync } from 'node:child_process'
import { startEnvironment } from ${JSON.stringify(path.join(repoRoot, 'e2e/host/harness.mjs'))}
const env = await startEnvironment()
execFileSync('xprop', ['-root', '-f', 'TORVEX_MARK', '8s', '-set', 'TORVEX_MARK', process.argv[1]], { env: env.vars })
console.log(env.display)
process.stdin.resume()
process.stdin.on('end', async () => { await env.stop(); process.exit(0) })
`

const holders = []
after(async () => {
  for (const h of holders) await stopChild(h)
})

function holdEnvironment(mark) {
  const child = spawnChild(ownNetwork, [process.execPath, '--input-type=module', '-e', HOLDER, mark], {
    env: process.env,
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  holders.push(child)
  let out = ''
  child.stdout.on('data', (d) => (out += d))
  child.stderr.on('data', (d) => (out += d))
  return waitUntil(() => /^:\d+$/m.exec(out)?.[0], { timeoutMs: 30000, what: `the environment marked ${mark} (${out})` })
}

test('environments in separate network namespaces each keep a display whose socket file leads to their own server', { skip: !namespaces && 'no network namespace can be made here' }, async () => {
  const marks = ['first', 'second', 'third']
  const displays = await Promise.all(marks.map(holdEnvironment))
  assert.equal(new Set(displays).size, marks.length, `display numbers ${displays.join(', ')}`)
  // From yet another namespace no abstract socket of theirs is seen: only the socket files.
  for (const [i, display] of displays.entries()) {
    const { stdout } = await run(ownNetwork, ['xprop', '-display', display, '-root', 'TORVEX_MARK'], { timeout: 15000 })
    assert.equal(stdout.trim(), `TORVEX_MARK(STRING) = "${marks[i]}"`, `the socket file of ${display}`)
  }
})
