// PSS of the app's processes over time, for the long-running benches: one sample splits the app's
// process tree into its UI process, WebKit's web and network processes and the rest (WebKit's
// sandbox helpers), and `curveSvg` draws the samples as lines over marked phases.
//
// Each sample also sums the anonymous part of the PSS (heaps, JIT, shared memory among the app's
// own processes), in all and per part (`anon_ui`, `anon_web`, `anon_network`, `anon_other`). The file-backed part is the app's share of the libraries it maps, and that share
// falls when another program on the machine maps the same libraries (another WebKit app, a test
// run): the anonymous part is what a leak grows, and other programs do not move it.
import { readFileSync } from 'node:fs'
import { processTable, tree } from './procstats.mjs'

export const PARTS = ['ui', 'web', 'network', 'other']
const LABELS = { ui: 'UI process', web: 'web process', network: 'network process', other: 'other', total: 'total', anon: 'total, anonymous' }
const ANON_PARTS = PARTS.map((p) => `anon_${p}`)
const COLOURS = { total: '#1d4ed8', ui: '#c2410c', web: '#15803d', network: '#7c3aed', other: '#6b7280', anon: '#1d4ed8' }

/** { pss, anon } of one process in MB (0 for one that is gone). */
function memoryOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    const kb = (field) => Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))?.[1] ?? 0)
    return { pss: kb('Pss') / 1024, anon: (kb('Pss_Anon') + kb('Pss_Shmem')) / 1024 }
  } catch {
    return { pss: 0, anon: 0 }
  }
}

/** Which part of the app a process is: the UI process is `root`, WebKit's by their names. */
function partOf(pid, root, comm) {
  if (pid === root) return 'ui'
  if (comm.startsWith('WebKitWebProces')) return 'web'
  if (comm.startsWith('WebKitNetworkPr')) return 'network'
  return 'other'
}

/**
 * { ui, web, network, other, total, anon, anon_ui, anon_web, anon_network, anon_other } in MB for
 * the process tree under `root`.
 */
export function samplePss(root) {
  const table = processTable()
  const sample = Object.fromEntries([...PARTS, ...ANON_PARTS].map((p) => [p, 0]))
  sample.anon = 0
  for (const pid of tree(root, table)) {
    const { pss, anon } = memoryOf(pid)
    const part = partOf(pid, root, table.get(pid)?.comm ?? '')
    sample[part] += pss
    sample[`anon_${part}`] += anon
    sample.anon += anon
  }
  sample.total = PARTS.reduce((sum, p) => sum + sample[p], 0)
  return sample
}

const COLUMNS = ['total', ...PARTS, 'anon']
// The table also splits the anonymous part per process, so it shows which process grows.
const TABLE_COLUMNS = [...COLUMNS, ...ANON_PARTS]

/** The samples as a table, one line per sample: minute, phase and each part in MB. */
export function curveTable(samples) {
  const head = `${'min'.padStart(6)}  ${'phase'.padEnd(8)}${TABLE_COLUMNS.map((k) => k.padStart(13)).join('')}`
  const rows = samples.map(
    (s) =>
      `${s.minute.toFixed(1).padStart(6)}  ${s.phase.padEnd(8)}` + TABLE_COLUMNS.map((k) => (s[k] ?? 0).toFixed(1).padStart(13)).join(''),
  )
  return [head, ...rows].join('\n')
}

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;')

/**
 * An SVG picture of the samples ({ minute, total, ui, web, network, other }): one line per part
 * and the total, with `phases` ([{ from, to, label, colour }] in minutes) as shaded bands behind
 * them and `title` above.
 */
export function curveSvg(samples, phases, title) {
  const W = 960
  const H = 480
  const pad = { left: 64, right: 220, top: 44, bottom: 48 }
  const plotW = W - pad.left - pad.right
  const plotH = H - pad.top - pad.bottom
  const lastMinute = Math.max(1, ...samples.map((s) => s.minute), ...phases.map((p) => p.to))
  const top = Math.max(50, ...samples.map((s) => s.total)) * 1.08
  const step = [10, 20, 25, 50, 100].find((s) => top / s <= 8) ?? 200
  const x = (minute) => pad.left + (minute / lastMinute) * plotW
  const y = (mb) => pad.top + plotH - (mb / top) * plotH
  const out = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="sans-serif" font-size="12">`,
    `<rect width="${W}" height="${H}" fill="#ffffff"/>`,
    `<text x="${pad.left}" y="24" font-size="15" fill="#111827">${escape(title)}</text>`,
  ]
  for (const phase of phases) {
    out.push(
      `<rect x="${x(phase.from).toFixed(1)}" y="${pad.top}" width="${Math.max(1, x(phase.to) - x(phase.from)).toFixed(1)}" height="${plotH}" fill="${phase.colour}"/>`,
    )
  }
  for (let mb = 0; mb <= top; mb += step) {
    out.push(`<line x1="${pad.left}" x2="${pad.left + plotW}" y1="${y(mb)}" y2="${y(mb)}" stroke="#e5e7eb"/>`)
    out.push(`<text x="${pad.left - 8}" y="${y(mb) + 4}" text-anchor="end" fill="#374151">${mb}</text>`)
  }
  const minuteStep = [1, 2, 5, 10, 15, 30, 60].find((s) => lastMinute / s <= 12) ?? 120
  for (let m = 0; m <= lastMinute; m += minuteStep) {
    out.push(`<text x="${x(m)}" y="${pad.top + plotH + 18}" text-anchor="middle" fill="#374151">${m}</text>`)
  }
  out.push(`<text x="${pad.left + plotW / 2}" y="${H - 10}" text-anchor="middle" fill="#374151">minutes</text>`)
  out.push(
    `<text x="16" y="${pad.top + plotH / 2}" text-anchor="middle" fill="#374151" transform="rotate(-90 16 ${pad.top + plotH / 2})">PSS (MB)</text>`,
  )
  out.push(`<rect x="${pad.left}" y="${pad.top}" width="${plotW}" height="${plotH}" fill="none" stroke="#9ca3af"/>`)
  let legendY = pad.top + 8
  for (const key of COLUMNS) {
    const dash = key === 'anon' ? ' stroke-dasharray="6 4"' : ''
    if (samples.length) {
      const points = samples.map((s) => `${x(s.minute).toFixed(1)},${y(s[key]).toFixed(1)}`).join(' ')
      out.push(`<polyline points="${points}" fill="none" stroke="${COLOURS[key]}"${dash} stroke-width="${key === 'total' || key === 'anon' ? 2.5 : 1.5}"/>`)
    }
    out.push(`<line x1="${W - pad.right + 12}" x2="${W - pad.right + 32}" y1="${legendY}" y2="${legendY}" stroke="${COLOURS[key]}"${dash} stroke-width="2.5"/>`)
    out.push(`<text x="${W - pad.right + 38}" y="${legendY + 4}" fill="#111827">${LABELS[key]}</text>`)
    legendY += 20
  }
  legendY += 10
  for (const { label, colour } of new Map(phases.map((p) => [p.label, p])).values()) {
    out.push(`<rect x="${W - pad.right + 12}" y="${legendY - 8}" width="20" height="14" fill="${colour}" stroke="#d1d5db"/>`)
    out.push(`<text x="${W - pad.right + 38}" y="${legendY + 4}" fill="#111827">${escape(label)}</text>`)
    legendY += 20
  }
  out.push('</svg>')
  return `${out.join('\n')}\n`
}
