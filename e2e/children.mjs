// Every process the test suites start, in one place.
//
//   const child = spawnChild('Xvfb', args, options)   // own process group, recorded
//   await stopChild(child)                            // TERM, then KILL, the whole group
//   adoptChildren(() => launch())                     // records children started by a library
//
// Each child leads a process group of its own (WebKit's and Chromium's helper processes stay in
// it), so ending the group ends everything it started. The groups are killed when this node
// process exits in any ordinary way (end of the file, an uncaught error, SIGINT, SIGTERM).
//
// A run that is killed hard (SIGKILL) runs no exit handler. For that case every process writes
// the groups it starts to a pid file of its own, <build>/test-pids/<pid>-<start time>.pids; the
// suite scripts run e2e/sweep.mjs first, which kills the groups listed by owners that are gone,
// removes the temporary folders they listed (recordTempDir) and their files. Only our own processes are touched: a group is killed only when
// every process in it belongs to this user, and when its leader still runs, only if the leader
// is the same process (same start time) that was recorded.
//
// Some programs leave their group (a daemon that detaches, a browser's crash handler). Every
// child therefore also carries TORVEX_TEST_RUN=<pid>-<start time> of the run that started it
// (scripts/test.sh sets it for the whole run; otherwise this process is the run), and the
// sweep also ends this user's processes carrying the mark of a run that is gone.

import { spawn } from 'node:child_process'
import { appendFileSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const buildDir = process.env.TORVEX_BUILD_DIR ?? path.join(repoRoot, 'build')
export const pidDir = path.join(buildDir, 'test-pids')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Field 22 of /proc/<pid>/stat (start time in clock ticks), or null if the process is gone. */
export function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    // The command name (field 2) may hold spaces and parentheses; fields follow the last ')'.
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]
  } catch {
    return null
  }
}

function procStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    const uid = Number(/^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
    return { pid: Number(pid), ppid: Number(fields[1]), pgid: Number(fields[2]), uid }
  } catch {
    return null
  }
}

function allProcesses() {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(procStat)
    .filter(Boolean)
}

/** This run's mark, `<pid>-<start time>` of the process that owns the run. */
export const runMark = (process.env.TORVEX_TEST_RUN ??= `${process.pid}-${startTime(process.pid)}`)

const ownFile = path.join(pidDir, `${process.pid}-${startTime(process.pid)}.pids`)
let ownFileMade = false
const groups = new Set()

function writeLine(line) {
  try {
    if (!ownFileMade) {
      mkdirSync(pidDir, { recursive: true })
      ownFileMade = true
    }
    appendFileSync(ownFile, `${line}\n`)
  } catch {
    // Without a pid file the exit handler still ends the group.
  }
}

function record(pgid) {
  groups.add(pgid)
  writeLine(`${pgid} ${startTime(pgid) ?? '-'}`)
}

/**
 * Lists a temporary folder (a test home, a browser profile) for the sweep to remove should this
 * run be killed before it removes the folder itself. Only folders named torvex-* directly in the
 * system's temporary folder are accepted.
 */
export function recordTempDir(dir) {
  if (ownedTempDir(dir)) writeLine(`dir ${dir}`)
  return dir
}

function ownedTempDir(dir) {
  return path.dirname(dir) === tmpdir() && path.basename(dir).startsWith('torvex-') && !dir.includes('\n')
}

function killRecorded() {
  for (const pgid of groups) {
    try {
      process.kill(-pgid, 'SIGKILL')
    } catch {}
  }
  groups.clear()
  if (ownFileMade) rmSync(ownFile, { force: true })
}

process.on('exit', killRecorded)
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => process.exit(130))
}

/** spawn() in a new process group that is recorded for cleanup. */
export function spawnChild(command, args = [], options = {}) {
  const env = options.env ? { ...options.env, TORVEX_TEST_RUN: runMark } : undefined
  const child = spawn(command, args, { ...options, ...(env ? { env } : {}), detached: true })
  if (child.pid) record(child.pid)
  // A command that cannot start reports 'error'; keep it from becoming an uncaught exception.
  child.on('error', (err) => (child.spawnError = err))
  return child
}

/** Ends a child's whole process group: SIGTERM, then SIGKILL once `graceMs` passed. */
export async function stopChild(child, graceMs = 2000) {
  if (!child?.pid || child.stopped) return
  child.stopped = true
  const running = child.exitCode === null && child.signalCode === null
  if (running) {
    const exited = new Promise((r) => child.once('exit', r))
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {}
    if ((await Promise.race([exited, sleep(graceMs).then(() => 'timeout')])) === 'timeout') {
      try {
        process.kill(-child.pid, 'SIGKILL')
      } catch {}
      await Promise.race([exited, sleep(1000)])
    }
  }
  // Helpers that outlived the group leader still share its group.
  try {
    process.kill(-child.pid, 'SIGKILL')
  } catch {}
  groups.delete(child.pid)
}

/** The pids of the processes in process group `pgid`. */
export function groupMembers(pgid) {
  return allProcesses()
    .filter((p) => p.pgid === pgid)
    .map((p) => p.pid)
}

/**
 * Runs `start` (which starts processes through a library, e.g. a browser) and records, as groups
 * to clean up, the process groups of the direct children this process gained meanwhile.
 */
export async function adoptChildren(start) {
  const before = new Set(allProcesses().filter((p) => p.ppid === process.pid).map((p) => p.pid))
  const result = await start()
  for (const p of allProcesses()) {
    if (p.ppid === process.pid && !before.has(p.pid) && !groups.has(p.pgid) && p.pgid !== process.pid) record(p.pgid)
  }
  return result
}

/**
 * Kills the process groups recorded by runs whose owner is gone; returns what it killed as
 * [{ owner, pgid, pids }]. Groups of a run that is still going are left alone.
 */
export function sweepDeadRuns({ dir = pidDir } = {}) {
  let files
  try {
    files = readdirSync(dir).filter((f) => f.endsWith('.pids'))
  } catch {
    return []
  }
  const uid = process.getuid()
  const killed = []
  const dirs = [] // removed once every process that might still write there is gone
  for (const file of files) {
    const match = /^(\d+)-(\d+|null)\.pids$/.exec(file)
    if (!match) continue
    const [, ownerPid, ownerStart] = match
    if (startTime(ownerPid) === ownerStart) continue // that run is still going
    let lines = []
    try {
      lines = readFileSync(path.join(dir, file), 'utf8').split('\n').filter(Boolean)
    } catch {}
    const processes = allProcesses()
    for (const line of lines) {
      if (line.startsWith('dir ')) {
        dirs.push(line.slice(4))
        continue
      }
      const [pgidText, leaderStart] = line.split(' ')
      const pgid = Number(pgidText)
      if (!(pgid > 1)) continue
      const members = processes.filter((p) => p.pgid === pgid)
      if (members.length === 0) continue
      if (members.some((p) => p.uid !== uid)) continue
      // The leader's pid cannot be reused while its group exists; if the leader lives, it must be
      // the very process recorded.
      const leader = members.find((p) => p.pid === pgid)
      if (leader && leaderStart !== '-' && startTime(pgid) !== leaderStart) continue
      try {
        process.kill(-pgid, 'SIGKILL')
        killed.push({ owner: Number(ownerPid), pgid, pids: members.map((p) => p.pid) })
      } catch {}
    }
    rmSync(path.join(dir, file), { force: true })
  }
  // Processes that left their group but carry the mark of a run that is gone.
  for (const p of allProcesses()) {
    if (p.uid !== uid || p.pid === process.pid) continue
    let environ
    try {
      environ = readFileSync(`/proc/${p.pid}/environ`, 'latin1')
    } catch {
      continue
    }
    const mark = /(?:^|\0)TORVEX_TEST_RUN=(\d+)-(\d+)(?:\0|$)/.exec(environ)
    if (!mark || startTime(mark[1]) === mark[2]) continue
    try {
      process.kill(p.pid, 'SIGKILL')
      killed.push({ owner: Number(mark[1]), pgid: p.pgid, pids: [p.pid] })
    } catch {}
  }
  for (const dir of dirs) if (ownedTempDir(dir)) rmSync(dir, { recursive: true, force: true })
  return killed
}
