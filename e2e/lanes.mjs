// Runs end-to-end test files side by side. Most of an end-to-end file's time is waiting (an app
// starting, a retry's timer, a slow reply), so a few files at a time finish far sooner than one
// after another on the same cores.
//
//   node lanes.mjs [--lanes N] [--counts FILE] file…      (from e2e/, as scripts/suites/30-e2e.sh does)
//
// Each file is its own `node --test` process inside a network namespace of its own
// (../scripts/own-network.sh): the host tests put the devserver on the port the build embeds, and
// the apps they start talk to that port, so two files sharing one loopback would meet each other's
// servers. X displays are told apart by their lock files in /tmp and session buses live in the
// namespace, so nothing else is shared. N files run at once (--lanes, else $TORVEX_E2E_LANES,
// else 3), the longest first: the times of the last run are kept in <build>/e2e-durations.json;
// a fresh build folder starts from lane-durations.json beside this file (times of a full run, to
// be renewed now and then from the build folder's), and a file in neither counts as long (a new
// or renamed file starts early rather than last).
//
// A file's output is held until it ends and then printed whole, under a line with its counts and
// time. The counts come from each file's TAP report: passed and failed (failed and cancelled
// tests); a file that exits non-zero without a failed test (it crashed, or could not start) counts
// as one failure. At the end the failing files are listed, and `--counts FILE` receives
// "<passed> <failed>" over all files. The exit status is 0 only when every file passed.
//
// Where no network namespace can be made (not root), the files run one at a time, without one.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { spawnSync } from 'node:child_process'

import { buildDir, recordTempDir, repoRoot, spawnChild, stopChild } from './children.mjs'

const ownNetwork = path.join(repoRoot, 'scripts/own-network.sh')
const durationsFile = path.join(buildDir, 'e2e-durations.json')
const seedDurationsFile = path.join(repoRoot, 'e2e/lane-durations.json')
const UNKNOWN_SECONDS = 120

function parseArgs(argv) {
  const options = { lanes: Number(process.env.TORVEX_E2E_LANES || 3), counts: null, files: [] }
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--lanes') options.lanes = Number(argv[++i])
    else if (argv[i] === '--counts') options.counts = argv[++i]
    else options.files.push(path.normalize(argv[i]))
  }
  if (!(Number.isInteger(options.lanes) && options.lanes >= 1)) {
    console.error('lanes.mjs: --lanes takes a whole number of 1 or more')
    process.exit(2)
  }
  return options
}

function readDurations(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'))
  } catch {
    return {}
  }
}

/** "# pass N" and friends from a TAP report; missing lines read as 0. */
function tapCounts(tap) {
  const count = (name) => Number(new RegExp(`^# ${name} (\\d+)$`, 'm').exec(tap)?.[1] ?? 0)
  return { passed: count('pass'), failed: count('fail') + count('cancelled') }
}

/** The file's counts, with a non-zero exit that no failed test explains counted as one failure. */
function fileCounts(tap, exitCode) {
  const { passed, failed } = tapCounts(tap)
  return { passed, failed: exitCode !== 0 && failed === 0 ? 1 : failed }
}

function runFile(file, { isolated, tapDir, index }) {
  const tapFile = path.join(tapDir, `${index}.tap`)
  const line = [
    process.execPath,
    '--test',
    '--test-reporter=spec',
    '--test-reporter-destination=stdout',
    '--test-reporter=tap',
    `--test-reporter-destination=${tapFile}`,
    file,
  ]
  const [command, ...args] = isolated ? [ownNetwork, ...line] : line
  // Run from inside a test (lanes.test.mjs), node's test runner would take the file for a nested
  // run and skip it; each file here is a run of its own.
  const { NODE_TEST_CONTEXT, ...env } = process.env
  const started = Date.now()
  const child = spawnChild(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env })
  let output = ''
  child.stdout.on('data', (d) => (output += d))
  child.stderr.on('data', (d) => (output += d))
  const closed = new Promise((resolve) => child.once('close', resolve))
  return new Promise((resolve) => {
    child.once('exit', async (code, signal) => {
      // Whatever the file left running in its process group goes with it; then the rest of its
      // output is read (not waited for past a few seconds: a process that left the group may hold
      // the pipe).
      await stopChild(child)
      await Promise.race([closed, new Promise((r) => setTimeout(r, 3000))])
      finish(code, signal)
    })
    child.once('error', () => finish(null, null))
    let done = false
    function finish(code, signal) {
      if (done) return
      done = true
      let tap = ''
      try {
        tap = readFileSync(tapFile, 'utf8')
      } catch {}
      const exitCode = child.spawnError ? 1 : code ?? 1
      if (child.spawnError) output += `\n${command} could not start: ${child.spawnError.message}\n`
      else if (signal) output += `\nended by ${signal}\n`
      resolve({ file, output, seconds: (Date.now() - started) / 1000, exitCode, ...fileCounts(tap, exitCode) })
    }
  })
}

async function main() {
  const options = parseArgs(process.argv.slice(2))
  const isolated = spawnSync(ownNetwork, ['--check']).status === 0
  const lanes = isolated ? options.lanes : 1
  if (!isolated) console.log('lanes: no network namespace can be made here (needs root), so the files run one at a time')

  const measured = readDurations(durationsFile)
  const durations = { ...readDurations(seedDurationsFile), ...measured }
  const known = (file) => durations[file] ?? UNKNOWN_SECONDS
  const queue = [...options.files].sort((a, b) => known(b) - known(a) || a.localeCompare(b))
  console.log(`lanes: ${queue.length} files, ${lanes} at a time${isolated ? ', each in a network namespace of its own' : ''}`)

  const tapDir = recordTempDir(mkdtempSync(path.join(tmpdir(), 'torvex-lanes-')))
  const results = []
  let next = 0
  async function lane() {
    while (next < queue.length) {
      const index = next++
      const result = await runFile(queue[index], { isolated, tapDir, index })
      const verdict = result.failed ? 'FAILED' : 'passed'
      console.log(
        `\n━━ ${result.file}: ${verdict}, ${result.passed} passed, ${result.failed} failed, ${result.seconds.toFixed(0)} s\n` +
          result.output.trimEnd(),
      )
      results.push(result)
    }
  }
  await Promise.all(Array.from({ length: Math.min(lanes, queue.length) }, lane))
  rmSync(tapDir, { recursive: true, force: true })

  for (const r of results) measured[r.file] = Math.round(r.seconds)
  try {
    writeFileSync(durationsFile, `${JSON.stringify(measured, null, 2)}\n`)
  } catch {}

  const passed = results.reduce((n, r) => n + r.passed, 0)
  const failed = results.reduce((n, r) => n + r.failed, 0)
  const failing = results.filter((r) => r.failed).map((r) => r.file)
  console.log(`\nlanes: ${passed} passed, ${failed} failed in ${results.length} files`)
  if (failing.length) console.log(`failing files:\n${failing.map((f) => `  ${f}`).join('\n')}`)
  if (options.counts) writeFileSync(options.counts, `${passed} ${failed}\n`)
  process.exitCode = failed ? 1 : 0
}

await main()
