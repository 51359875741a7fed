// Start-up to first paint and idle memory: build/torvex against a bare WebKitGTK window showing
// the same UI files (bench/bare-window.c), side by side, alternating, under a private Xvfb and
// session bus. Prints each run and the medians.
//   node bench/startup.mjs [runs=10] [idle-seconds=5]
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'

import { buildDir, sleep, startEnvironment } from '../e2e/host/harness.mjs'

const runs = Number(process.argv[2] ?? 10)
const idleSeconds = Number(process.argv[3] ?? 5)
const here = path.dirname(new URL(import.meta.url).pathname)
const out = path.join(buildDir, 'bench')
mkdirSync(out, { recursive: true })
const webkit = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/)
execFileSync('cc', ['-O2', path.join(here, 'bare-window.c'), '-o', path.join(out, 'bare-window'), ...webkit])
execFileSync('cc', ['-O2', path.join(here, 'paintwatch.c'), '-o', path.join(out, 'paintwatch'), '-lX11'])

const programs = {
  bare: [path.join(out, 'bare-window'), path.join(buildDir, 'ui-dist')],
  torvex: [path.join(buildDir, 'torvex')],
}

// PSS in MB summed over a process and all its descendants (UI, web and network processes).
function pssTree(root) {
  const children = new Map()
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue
    try {
      const ppid = Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(')').pop().trim().split(/\s+/)[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(p))
    } catch {}
  }
  let kb = 0
  const todo = [root]
  while (todo.length) {
    const pid = todo.pop()
    todo.push(...(children.get(pid) ?? []))
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)
      if (m) kb += Number(m[1])
    } catch {}
  }
  return kb / 1024
}

async function runOnce(env, name) {
  const watcher = spawn(path.join(out, 'paintwatch'), ['30000', ...programs[name]], {
    env: env.vars,
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  let text = ''
  watcher.stdout.on('data', (d) => (text += d))
  await new Promise((r) => watcher.on('exit', r))
  const [first, pidText] = text.trim().split(/\s+/)
  const pid = Number(pidText)
  await sleep(idleSeconds * 1000)
  const pss = pssTree(pid)
  for (const sig of ['SIGTERM', 'SIGKILL']) {
    try {
      process.kill(-pid, sig)
    } catch {}
    await sleep(500)
  }
  return { ms: first === 'timeout' ? NaN : Number(first), pss }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

const env = await startEnvironment()
try {
  await runOnce(env, 'bare') // warm-up: page cache, data folders
  await runOnce(env, 'torvex')
  const results = { bare: [], torvex: [] }
  console.log('run  program   first paint   idle PSS')
  for (let i = 1; i <= runs; i++) {
    for (const name of ['bare', 'torvex']) {
      const r = await runOnce(env, name)
      results[name].push(r)
      console.log(`${String(i).padEnd(4)} ${name.padEnd(8)} ${r.ms.toFixed(0).padStart(8)} ms ${r.pss.toFixed(0).padStart(7)} MB`)
    }
  }
  const ms = (n) => median(results[n].map((r) => r.ms))
  const mb = (n) => median(results[n].map((r) => r.pss))
  console.log()
  console.log(`median first paint: bare ${ms('bare').toFixed(0)} ms, torvex ${ms('torvex').toFixed(0)} ms, ratio ${(ms('torvex') / ms('bare')).toFixed(2)} (target <= 1.10)`)
  console.log(`median idle PSS:    bare ${mb('bare').toFixed(0)} MB, torvex ${mb('torvex').toFixed(0)} MB, ratio ${(mb('torvex') / mb('bare')).toFixed(2)} (target <= 1.10)`)
} finally {
  await env.stop()
}
