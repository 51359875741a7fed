// What the page's JavaScript heap keeps after many screen changes: the built UI in Chromium
// (playwright-core, Debian's chromium) against the devserver, signed in, moved through the
// workspace's screens in a loop by its router; a heap snapshot (over the DevTools protocol, after a
// full garbage collection) after the warm-up and another after N more cycles, and the difference
// in live objects by constructor name, largest first, with the heap's size and the document's
// elements beside it.
//
//   node bench/leak-heap.mjs [cycles=100] [--screens=overview,projects,...] [--top=40] [--quick]
// --quick also opens quick deploy (Alt+D) and closes it ("Cancel") in every cycle.
// Run it inside scripts/own-network.sh so its ports never meet another run's.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { buildUi, launchBrowser, serveUi, startDevserver } from '../e2e/browser/support/index.mjs'
import { DEMO } from '../e2e/browser/signin-support.mjs'

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'))
const [cyclesArg] = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const cycles = Number(cyclesArg ?? 100)
const flag = (name) => flags.find((f) => f.startsWith(`--${name}=`))?.slice(name.length + 3)
const screens = (flag('screens') ?? 'overview,projects,deployments,servers,metrics,logs,settings').split(',')
const top = Number(flag('top') ?? 40)
const quick = flags.includes('--quick')

const devserver = await startDevserver({ args: ['--step-ms', '300', '--quiet'] })
const dist = mkdtempSync(join(tmpdir(), 'torvex-leak-ui-'))
await buildUi(dist, { env: { VITE_TORVEX_URL: devserver.url, VITE_BRALEN_URL: `${devserver.url}/bralen` } })
const ui = await serveUi({ dist })
const browser = await launchBrowser({ viewport: { width: 1280, height: 800 } })
const { page } = browser
const errors = []
page.on('pageerror', (err) => errors.push(err.message))

await page.goto(`${ui.url}/login`)
await page.getByLabel('Email address').fill(DEMO.email)
await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
await page.getByRole('button', { name: 'Sign in' }).click()
await page.waitForURL('**/app/overview')

const go = (to) =>
  page.evaluate(async (path) => {
    const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router
    await router.push(path)
  }, to)

async function quickDeploy() {
  await page.keyboard.press('Alt+d')
  const dialog = page.getByRole('dialog', { name: 'Quick deploy' })
  await dialog.waitFor()
  await dialog.getByRole('button', { name: 'Cancel' }).click()
  await dialog.waitFor({ state: 'detached' })
}

async function cycle() {
  for (const screen of screens) {
    await go(`/app/${screen}`)
    await page.waitForTimeout(120)
  }
  if (quick) await quickDeploy()
}

const cdp = await page.context().newCDPSession(page)
await cdp.send('HeapProfiler.enable')

/** Live objects by constructor name (node type and name), and the heap's size in bytes. */
async function snapshot() {
  await go('/app/overview')
  await page.waitForTimeout(1500)
  await cdp.send('HeapProfiler.collectGarbage')
  let text = ''
  const onChunk = ({ chunk }) => (text += chunk)
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk)
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false })
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk)
  const snap = JSON.parse(text)
  const meta = snap.snapshot.meta
  const fields = meta.node_fields
  const types = meta.node_types[0]
  const width = fields.length
  const iType = fields.indexOf('type')
  const iName = fields.indexOf('name')
  const iSize = fields.indexOf('self_size')
  const counts = new Map()
  let total = 0
  for (let i = 0; i < snap.nodes.length; i += width) {
    const type = types[snap.nodes[i + iType]]
    const size = snap.nodes[i + iSize]
    total += size
    if (type === 'hidden' || type === 'synthetic') continue
    const name = type === 'object' || type === 'closure' || type === 'native' ? `${type}:${snap.strings[snap.nodes[i + iName]]}` : type
    const entry = counts.get(name) ?? { count: 0, size: 0 }
    entry.count++
    entry.size += size
    counts.set(name, entry)
  }
  const { usedSize } = await cdp.send('Runtime.getHeapUsage')
  const elements = await page.evaluate(() => document.getElementsByTagName('*').length)
  return { counts, total, usedSize, elements }
}

for (let i = 0; i < 10; i++) await cycle()
const before = await snapshot()
const t0 = Date.now()
for (let i = 0; i < cycles; i++) await cycle()
const after = await snapshot()

const mb = (bytes) => (bytes / 1048576).toFixed(2)
console.log(
  `${cycles} cycles of ${screens.join(', ')}${quick ? ', quick deploy' : ''} in ${((Date.now() - t0) / 1000).toFixed(0)} s:` +
    ` heap used ${mb(before.usedSize)} → ${mb(after.usedSize)} MB, snapshot ${mb(before.total)} → ${mb(after.total)} MB,` +
    ` elements ${before.elements} → ${after.elements}, page errors ${errors.length}`,
)
const rows = [...after.counts]
  .map(([name, a]) => {
    const b = before.counts.get(name) ?? { count: 0, size: 0 }
    return { name, count: a.count - b.count, size: a.size - b.size }
  })
  .filter((r) => r.count !== 0 || r.size !== 0)
  .sort((x, y) => y.size - x.size)
console.log(`${'objects by constructor'.padEnd(60)}${'Δ count'.padStart(10)}${'Δ bytes'.padStart(12)}`)
for (const r of rows.slice(0, top)) console.log(`${r.name.slice(0, 58).padEnd(60)}${String(r.count).padStart(10)}${String(r.size).padStart(12)}`)

await browser.close()
await ui.close()
await devserver.close()
rmSync(dist, { recursive: true, force: true })
process.exit(0)
