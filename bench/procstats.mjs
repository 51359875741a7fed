// Process figures shared by the bench scripts: the process table from /proc, a process tree,
// its total PSS and its CPU time.
import { execFileSync } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'

export const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim())

/** pid → { comm, ppid, ticks (user + system CPU time in clock ticks) } for every process. */
export function processTable() {
  const table = new Map()
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8')
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(/\s+/)
      // After the name: state ppid ... utime (14th field overall) stime (15th).
      table.set(Number(p), { comm, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) })
    } catch {}
  }
  return table
}

/** A process and all its descendants. */
export function tree(root, table = processTable()) {
  const pids = []
  const todo = [root]
  while (todo.length) {
    const pid = todo.pop()
    pids.push(pid)
    for (const [child, info] of table) if (info.ppid === pid) todo.push(child)
  }
  return pids
}

/** Total PSS of the processes, in MB. */
export const pss = (pids) =>
  pids.reduce((mb, pid) => {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)
      return mb + (m ? Number(m[1]) / 1024 : 0)
    } catch {
      return mb
    }
  }, 0)

/** CPU time used so far by the processes, in clock ticks. */
export const cpuTicks = (pids, table = processTable()) => pids.reduce((t, pid) => t + (table.get(pid)?.ticks ?? 0), 0)

/** "name(pid), …" of the processes, for the figures' record. */
export const describeProcesses = (pids, table = processTable()) =>
  pids.map((p) => `${table.get(p)?.comm ?? '?'}(${p})`).join(', ')
