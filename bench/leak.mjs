// Memory growth in minutes rather than hours: the real app (build/torvex-automation under
// WebDriver, private Xvfb and session bus) against the devserver, driven in a tight loop through
// the kinds of use a long day has, and measured every N cycles:
//   - the anonymous part of the PSS per process (UI, web, network, other), the part a leak grows;
//   - from inside the page: DOM elements in the document, live Vue component instances, the size
//     of each store's state (JSON characters), performance timeline entries, and the listeners
//     the host bridge holds;
//   - the host's own count of open native fetches is not reachable from here; a fetch left open
//     shows as UI-process growth.
// A cycle is one of each use chosen with --uses (default all):
//   screens  the seven workspace screens in turn (by the router, as the command palette does);
//            --screens=overview,metrics names fewer
//   palette  the command palette opened, a screen typed and chosen (Ctrl+K, as the soak does)
//   quick    quick deploy opened with Alt+D and closed with "Cancel"
//   detail   a new deploy made on the server, its detail screen opened while its log streams in
//   deploys  a deploy made on the server (the watcher and the lists see it)
//   replace  the screens as with `screens`, but each replacing the last in the history
//   fetch    50 native fetches (the host's) of the server's version, from the settings screen
//   bridge   50 bridge calls (get_config) that do no network work, from the settings screen
// With --chaos=SEED the devserver's random faults are on for the whole run.
//
//   node bench/leak.mjs [cycles=200] [every=25] [--uses=screens,palette,quick,detail,deploys] [--chaos=SEED]
//                       [--binary=PATH] [--screens=LIST] [--gc]
// --shipped runs the shipped binary (build/torvex) instead, with no WebDriver: signed in and moved
// between the screens with real X input (the command palette, Ctrl+K, as the soak does), so only
// the `palette` use is open to it and the page's own counts are not printed. WebDriver keeps an
// inspector session on the page, and the automation build has the developer extras on; this
// shows what the app grows without them.
// --gc asks the page for a full garbage collection before each sample where the web view offers
// one (it does not in a release WebKitGTK); the figures are then settled after a 3 s pause.
// Run it inside scripts/own-network.sh so its ports never meet another run's.
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'

import { execFile } from 'node:child_process'
import { promisify } from 'node:util'

import {
  automationBinary,
  killGroup,
  shippedBinary,
  sleep,
  spawnHost,
  startApp,
  startEnvironment,
  waitUntil,
} from '../e2e/host/harness.mjs'
import { mainWindowId } from '../e2e/host/presence-support.mjs'
import { builtSiteUrl, serverDeployer, signInThroughScreens, signInWithKeys, startSiteDevserver } from '../e2e/host/site-support.mjs'
import { processTable, tree } from './procstats.mjs'
import { samplePss } from './pss-curve.mjs'

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'))
const [cyclesArg, everyArg] = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const cycles = Number(cyclesArg ?? 200)
const every = Number(everyArg ?? 25)
const flag = (name) => flags.find((f) => f.startsWith(`--${name}=`))?.slice(name.length + 3)
const ALL_USES = ['screens', 'palette', 'quick', 'detail', 'deploys', 'replace', 'fetch', 'bridge']
const DEFAULT_USES = ['screens', 'palette', 'quick', 'detail', 'deploys']
const uses = (flag('uses') ?? DEFAULT_USES.join(',')).split(',').filter(Boolean)
const chaos = flag('chaos')
const shipped = flags.includes('--shipped')
const binary = flag('binary') ? path.resolve(flag('binary')) : shipped ? shippedBinary : automationBinary
if (shipped && uses.some((u) => u !== 'palette')) {
  console.error('--shipped drives the command palette only: give --uses=palette')
  process.exit(2)
}
const known = (f) => ['--gc', '--smaps', '--shipped'].includes(f) || ['uses', 'chaos', 'binary', 'screens', 'env', 'log'].some((n) => f.startsWith(`--${n}=`))
// --env=NAME=VALUE (repeatable) sets a variable for the app and its web processes, e.g. one of
// JavaScriptCore's options (JSC_logGC=true); --log=FILE keeps what the app wrote.
const extraEnv = Object.fromEntries(
  flags.filter((f) => f.startsWith('--env=')).map((f) => [f.slice(6, f.indexOf('=', 6)), f.slice(f.indexOf('=', 6) + 1)]),
)
if (!(cycles > 0) || !(every > 0) || !flags.every(known) || !uses.every((u) => ALL_USES.includes(u))) {
  console.error('usage: node bench/leak.mjs [cycles=200] [every=25] [--uses=screens,palette,quick,detail,deploys] [--chaos=SEED] [--binary=PATH] [--screens=LIST] [--gc]')
  process.exit(2)
}

const ALL_SCREENS = ['overview', 'projects', 'deployments', 'servers', 'metrics', 'logs', 'settings']
const SCREENS = (flag('screens') ?? ALL_SCREENS.join(',')).split(',').filter(Boolean)
const PALETTE_NAMES = ['Overview', 'Projects', 'Deployments', 'Servers', 'Metrics', 'Logs', 'Settings']
const t0 = Date.now()
const note = (text) => console.log(`[${((Date.now() - t0) / 1000).toFixed(0).padStart(4)} s] ${text}`)

const site = builtSiteUrl(path.dirname(binary))
const devserver = await startSiteDevserver(site, ['--step-ms', '300', '--quiet'])
const env = await startEnvironment()
const run = promisify(execFile)
const xdotool = async (...args) => (await run('xdotool', args, { env: env.vars, timeout: 15000 })).stdout.trim()
const app = shipped ? spawnHost({ env, binary, extraEnv }) : await startApp({ env, binary, extraEnv })
const session = app.session

// The UI process is the driver's child under WebDriver; its tree holds the web and network processes.
const appPid = shipped
  ? app.pid
  : await waitUntil(
      async () => {
        const out = (await run('pgrep', ['-P', String(app.driver.pid)])).stdout.trim()
        return Number(out.split('\n')[0]) || null
      },
      { what: 'the app process under the driver' },
    )

if (shipped) {
  const windowId = await waitUntil(() => mainWindowId(env), { timeoutMs: 120000, what: 'the app window' })
  await signInWithKeys(env, windowId, devserver.admin)
} else await signInThroughScreens(session)
note(`signed in (app pid ${appPid}); uses: ${uses.join(', ')}; chaos ${chaos ?? 'off'}`)
const deploy = await serverDeployer(site, devserver)
if (chaos !== undefined) await devserver.admin('POST', '/chaos', { seed: Number(chaos) })

// ---- in the page ------------------------------------------------------------------------------

// The Vue app and its router and stores, reached through the mount point as a devtool does.
const PAGE_HELPERS = `
  const vueApp = document.querySelector('#app').__vue_app__
  const router = vueApp.config.globalProperties.$router
  const pinia = vueApp.config.globalProperties.$pinia
`

/** Counts that a leak in the page grows. */
const PAGE_COUNTS = `${PAGE_HELPERS}
  let components = 0
  const seen = new Set()
  const walk = (vnode) => {
    if (!vnode || typeof vnode !== 'object' || seen.has(vnode)) return
    seen.add(vnode)
    if (vnode.component) {
      components++
      walk(vnode.component.subTree)
    }
    if (vnode.suspense) walk(vnode.suspense.activeBranch)
    if (Array.isArray(vnode.children)) for (const child of vnode.children) walk(child)
    if (Array.isArray(vnode.dynamicChildren)) for (const child of vnode.dynamicChildren) walk(child)
  }
  walk(document.querySelector('#app')._vnode)
  const stores = {}
  for (const id of pinia._s.keys()) stores[id] = JSON.stringify(pinia.state.value[id] ?? null).length
  return {
    elements: document.getElementsByTagName('*').length,
    components,
    timeline: performance.getEntries().length,
    stores,
  }
`

async function pageCounts() {
  return shipped ? {} : session.execute(PAGE_COUNTS)
}

const go = (to, how = 'push') =>
  session.executeAsync(
    `${PAGE_HELPERS}
    const done = arguments[arguments.length - 1]
    router[arguments[1]](arguments[0]).then(() => done(location.pathname), (e) => done('failed: ' + e))`,
    [to, how],
  )

/** `count` bridge calls of `cmd`, one after another, from the page. */
const calls = (count, cmd, args) =>
  session.executeAsync(
    `const [count, cmd, args] = arguments
    const done = arguments[arguments.length - 1]
    ;(async () => {
      for (let i = 0; i < count; i++) await window.__TORVEX__.invoke(cmd, args).catch(() => {})
    })().then(() => done(true))`,
    [count, cmd, args],
  )
let rid = 1 << 30 // far from the page's own request numbers

const quickDeployShown = () =>
  session.execute(`return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.querySelector('h2')?.textContent === 'Quick deploy')`)

async function pressAltD() {
  await session.execute(
    `window.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', code: 'KeyD', altKey: true, bubbles: true, cancelable: true }))`,
  )
}

async function useQuick() {
  await pressAltD()
  await waitUntil(quickDeployShown, { timeoutMs: 10000, what: 'quick deploy' })
  await sleep(400)
  await session.execute(
    `const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector('h2')?.textContent === 'Quick deploy')
     const cancel = [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel')
     cancel.click()`,
  )
  await waitUntil(async () => !(await quickDeployShown()), { timeoutMs: 10000, what: 'quick deploy closed' })
}

async function usePalette(i) {
  if (shipped) {
    await xdotool('key', 'ctrl+k')
    await sleep(300)
    await xdotool('type', '--delay', '20', `Go to ${PALETTE_NAMES[i % PALETTE_NAMES.length]}`)
    await xdotool('key', 'Return')
    await sleep(600)
    return
  }
  await session.execute(
    `window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true, cancelable: true }))`,
  )
  const input = await waitUntil(
    () => session.execute(`const i = document.querySelector('[role="dialog"] input'); return i ? true : false`),
    { timeoutMs: 10000, what: 'the command palette' },
  )
  if (!input) return
  await session.execute(
    `const input = document.querySelector('[role="dialog"] input')
     input.value = arguments[0]
     input.dispatchEvent(new Event('input', { bubbles: true }))`,
    [`Go to ${PALETTE_NAMES[i % PALETTE_NAMES.length]}`],
  )
  await sleep(300)
  await session.execute(
    `const input = document.querySelector('[role="dialog"] input')
     input?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))`,
  )
  await waitUntil(async () => !(await session.execute(`return !!document.querySelector('[role="dialog"] input')`)), {
    timeoutMs: 10000,
    what: 'the command palette closed',
  }).catch(() => {})
}

async function useDetail() {
  let created
  try {
    created = await deploy()
  } catch {
    return // a fault refused it
  }
  await go(`/app/deployments/${created.id}`)
  // Long enough for a few event polls and the log console to fill (steps of 300 ms).
  await sleep(2500)
}

async function useDeploys() {
  await deploy().catch(() => {})
}

async function cycle(i) {
  for (const use of uses) {
    if (use === 'screens') for (const screen of SCREENS) (await go(`/app/${screen}`), await sleep(150))
    if (use === 'palette') await usePalette(i)
    if (use === 'quick') await useQuick()
    if (use === 'detail') await useDetail()
    if (use === 'deploys') await useDeploys()
    if (use === 'replace') for (const screen of SCREENS) (await go(`/app/${screen}`, 'replace'), await sleep(150))
    if (use === 'fetch' || use === 'bridge') await go('/app/settings')
    if (use === 'fetch') {
      for (let n = 0; n < 50; n++) {
        await calls(1, 'plugin:http|fetch', { rid: rid++, method: 'GET', url: `${site.origin}/backend/api/version`, headers: [] })
      }
    }
    if (use === 'bridge') await calls(50, 'get_config', {})
  }
}

// With --smaps: the web process's mappings (start address → what it is and its anonymous kB), so
// the end can say which of them grew: the malloc heap, JavaScriptCore's executable memory (r-x
// anonymous), its object heap, or another.
function webMappings() {
  const table = processTable()
  const web = tree(appPid, table).find((pid) => table.get(pid)?.comm.startsWith('WebKitWebProces'))
  const maps = new Map()
  if (!web) return maps
  let current = null
  for (const line of readFileSync(`/proc/${web}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/)
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024
      current = { what: `${head[3]} ${head[4] || '[anon]'} ${size} kB`, anon: 0 }
      maps.set(head[1], current)
    } else if (current && line.startsWith('Anonymous:')) current.anon = Number(line.split(/\s+/)[1])
  }
  return maps
}
const firstMappings = flags.includes('--smaps') ? webMappings() : null

// ---- the loop ---------------------------------------------------------------------------------

const rows = []
async function sample(at) {
  if (flags.includes('--gc') && !shipped) await session.execute(`if (typeof gc === 'function') gc()`).catch(() => {})
  await sleep(3000)
  const pss = samplePss(appPid)
  const page = await pageCounts().catch((err) => ({ error: err.message }))
  page.error ??= shipped ? '(shipped app: no page counts)' : undefined
  rows.push({ cycle: at, pss, page })
  const storeText = page.stores ? Object.entries(page.stores).map(([k, v]) => `${k}=${v}`).join(' ') : page.error
  console.log(
    `${String(at).padStart(5)}  ` +
      ['anon', 'anon_ui', 'anon_web', 'anon_network'].map((k) => pss[k].toFixed(1).padStart(8)).join('') +
      `${String(page.elements ?? '-').padStart(8)}${String(page.components ?? '-').padStart(6)}${String(page.timeline ?? '-').padStart(7)}` +
      `  ${storeText}`,
  )
}

console.log(`cycle  ${['anon', 'anon_ui', 'anon_web', 'anon_net'].map((k) => k.padStart(8)).join('')}   nodes  vues  perfs  store state (JSON chars)`)
if (!shipped) await go('/app/overview')
await sample(0)
let failed = 0
for (let i = 1; i <= cycles; i++) {
  await cycle(i).catch((err) => {
    failed++
    if (failed <= 5) note(`cycle ${i}: ${err.message.split('\n')[0]}`)
  })
  if (i % every === 0) {
    if (!shipped) await go('/app/overview').catch(() => {})
    await sample(i)
  }
}
if (chaos !== undefined) await devserver.admin('DELETE', '/chaos')

const first = rows[1] ?? rows[0]
const last = rows.at(-1)
const per100 = (key) => (((last.pss[key] - first.pss[key]) / Math.max(1, last.cycle - first.cycle)) * 100).toFixed(2)
console.log(
  `growth from cycle ${first.cycle} to ${last.cycle}, MB per 100 cycles: anon ${per100('anon')}, ui ${per100('anon_ui')},` +
    ` web ${per100('anon_web')}, network ${per100('anon_network')}; cycles that failed: ${failed}; ${((Date.now() - t0) / 60000).toFixed(1)} min`,
)

if (firstMappings) {
  const grown = [...webMappings()].map(([start, m]) => ({ start, ...m, grew: m.anon - (firstMappings.get(start)?.anon ?? 0) }))
  grown.sort((a, b) => b.grew - a.grew)
  const byKind = new Map()
  for (const m of grown) {
    const kind = m.what.split(' ').slice(0, 2).join(' ')
    byKind.set(kind, (byKind.get(kind) ?? 0) + m.grew)
  }
  console.log(`web process mappings, anonymous kB grown since the start, by permissions and name:`)
  for (const [kind, kb] of [...byKind].sort((a, b) => b[1] - a[1]).slice(0, 8)) console.log(`  ${kind.padEnd(40)} ${kb}`)
  console.log(`the ten that grew most:`)
  for (const m of grown.slice(0, 10)) console.log(`  ${m.start} ${m.what.padEnd(50)} +${m.grew} kB (now ${m.anon})`)
}
if (flag('log')) writeFileSync(flag('log'), shipped ? app.output.stdout + app.output.stderr : app.log())
if (shipped) await killGroup(app)
else await app.quit()
await env.stop()
await killGroup(devserver)
process.exit(0)
