// The lanes runner (lanes.mjs) on small files of its own (lanes-fixtures/): files side by side on
// one fixed port, the counts and the failing files, the order by the last run's times.
import assert from 'node:assert/strict'
import { execFile, spawnSync } from 'node:child_process'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'

import { recordTempDir, repoRoot } from './children.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const fixture = (name) => path.join('lanes-fixtures', `${name}.fixture.mjs`)
const namespaces = spawnSync(path.join(repoRoot, 'scripts/own-network.sh'), ['--check']).status === 0

describe('the lanes runner', () => {
  let dir
  before(async () => {
    dir = recordTempDir(await mkdtemp(path.join(tmpdir(), 'torvex-lanes-test-')))
  })
  after(() => rm(dir, { recursive: true, force: true }))

  /** Runs lanes.mjs from e2e/ with a build folder, a port folder and a counts file of its own. */
  async function lanes(args, { port = 0, peers = 1, durations } = {}) {
    const run = await mkdtemp(path.join(dir, 'run-'))
    const counts = path.join(run, 'counts')
    if (durations) await writeFile(path.join(run, 'e2e-durations.json'), JSON.stringify(durations))
    const env = { ...process.env, TORVEX_BUILD_DIR: run, LANES_DIR: run, LANES_PORT: String(port), LANES_PEERS: String(peers) }
    const { code, stdout } = await new Promise((resolve) =>
      execFile(process.execPath, ['lanes.mjs', '--counts', counts, ...args], { cwd: here, env, timeout: 90000 }, (err, stdout) =>
        resolve({ code: err ? err.code : 0, stdout }),
      ),
    )
    const read = (file) => readFile(path.join(run, file), 'utf8').catch(() => null)
    return { code, stdout, counts: (await read('counts'))?.trim(), durations: JSON.parse((await read('e2e-durations.json')) ?? '{}') }
  }

  test('two files listen on the same fixed port at the same time, each in its own network', { skip: !namespaces && 'no network namespace can be made here' }, async () => {
    const file = fixture('same-port')
    const { code, stdout, counts } = await lanes(['--lanes', '2', file, file], { port: 18787, peers: 2 })
    assert.equal(counts, '2 0', stdout)
    assert.equal(code, 0)
  })

  test('failed tests, and a file that ends without any, are counted and named; a passing file is not', async () => {
    const files = ['one-fails', 'crashes', 'same-port'].map(fixture)
    const { code, stdout, counts } = await lanes(['--lanes', '3', ...files])
    assert.equal(counts, '2 2', stdout)
    assert.equal(code, 1)
    const failing = stdout.slice(stdout.indexOf('failing files:')).split('\n').slice(1).map((l) => l.trim()).filter(Boolean)
    assert.deepEqual(failing.sort(), [fixture('crashes'), fixture('one-fails')])
    // A file's output is printed in one piece under its own header.
    const block = stdout.slice(stdout.indexOf(`━━ ${fixture('one-fails')}:`)).split('\n━━ ')[0]
    assert.match(block, /FAILED, 1 passed, 1 failed/)
    assert.match(block, /✔ passes/)
    assert.match(block, /✖ fails/)
  })

  test('the longest file of the last run goes first, and this run\'s times are kept', async () => {
    const [short, long] = [fixture('one-fails'), fixture('same-port')]
    const { stdout, durations } = await lanes(['--lanes', '1', short, long], { durations: { [short]: 5, [long]: 50 } })
    assert.ok(stdout.indexOf(`━━ ${long}:`) >= 0 && stdout.indexOf(`━━ ${long}:`) < stdout.indexOf(`━━ ${short}:`), stdout)
    assert.deepEqual(Object.keys(durations).sort(), [short, long].sort())
    assert.ok(durations[long] < 50, 'the new time replaces the old one')
  })
})
