// Support for browser tests: Debian's Chromium (through playwright-core) against the built UI.
//
//   import { resolveUiDist, serveUi, startDevserver, launchBrowser, foreignRequests, expectAccessible } from './support/index.mjs'
//
// resolveUiDist() -> Promise<string>
//     The built UI folder: $TORVEX_UI_DIST if set, else build/ui-dist when it holds an index.html
//     (what the CMake build produces), else a fresh `vite build` of src-frontend into a temporary
//     folder (built once per process).
// buildUi(outDir, { config?, env? }) -> Promise<string>
//     `vite build` of src-frontend into outDir (its output on success); other files may build at
//     the same time.
// resolveGalleryDist() -> Promise<string>
//     A fresh build of the component gallery (src-frontend/vite.gallery.config.ts) in a temporary
//     folder, built once per process; its pages are /gallery/index.html and /gallery/logbench.html.
// serveUi({ dist? }) -> Promise<{ url, origin, port, close() }>
//     Serves that folder on a free 127.0.0.1 port. Like the host's scheme handler, a path that is
//     not a file and has no extension answers /index.html (history routes survive a reload); a
//     missing asset answers 404. `url` has no trailing slash.
// startDevserver({ binary?, args?, timeoutMs? }) -> Promise<{ url, port, process, output(), close() }>
//     Starts build/torvex-devserver --port 0 (or $TORVEX_DEVSERVER) and resolves once it prints a
//     line containing "listening" with the port. close() ends it (SIGTERM, then SIGKILL).
// launchBrowser({ colorScheme?, viewport?, reducedMotion? }) -> Promise<{ context, page, requests, close() }>
//     Headless Chromium with the project's flags and a fresh user-data-dir. `requests` collects
//     the URL of every request any page of the context makes (including fonts and preloads).
// foreignRequests(requests, ...allowedOrigins) -> string[]
//     The recorded URLs whose origin is none of the allowed ones (data: and blob: URLs are ignored).
// expectAccessible(page, label, { themes?, include? }) -> Promise<void>      (./accessibility.mjs)
//     Runs axe-core on the page as it is now, with the WCAG 2.0/2.1 A and AA rules, once per theme
//     (default both, 'dark' and 'light', by switching the root's data-theme the way the theme
//     controller does, and back afterwards). Waits first until no transition or finite animation
//     runs. Throws on any serious or critical violation, naming the label, the theme, the rule and
//     the selectors of the elements. `include` narrows the check to one selector (e.g. an open
//     '[role="dialog"]'). Before that it throws if any element (within `include`) sets a custom
//     property (`--name`) in its style attribute, which the web view never gives back the memory
//     of. Call it once per screen and state, where the flow has reached it:
//       await expectAccessible(page, 'sign-in with the error banner')
import { spawn } from 'node:child_process'
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { adoptChildren, recordTempDir, spawnChild, stopChild } from '../../children.mjs'

export { expectAccessible, WCAG_TAGS } from './accessibility.mjs'

export const REPO_ROOT = resolve(fileURLToPath(new URL('../../..', import.meta.url)))

const CHROMIUM = process.env.TORVEX_CHROMIUM ?? '/usr/bin/chromium'
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
}

let builtDist = null

function run(command, args, options) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })
    let output = ''
    child.stdout.on('data', (chunk) => (output += chunk))
    child.stderr.on('data', (chunk) => (output += chunk))
    child.on('error', reject)
    child.on('exit', (code) =>
      code === 0 ? resolvePromise(output) : reject(new Error(`${command} ${args.join(' ')} failed (${code}):\n${output}`)),
    )
  })
}

/**
 * `vite build` of src-frontend into `outDir`, a folder of its own; `config` names another Vite
 * config, `env` adds variables. Vite refuses a second build of the same project while one runs (a
 * lock in node_modules/.vite), but end-to-end files run side by side (e2e/lanes.mjs) and every
 * build here writes to a temporary folder of its own, so the lock is bypassed.
 */
export function buildUi(outDir, { config, env } = {}) {
  const args = ['vite', 'build', ...(config ? ['--config', config] : [])]
  args.push('--logLevel', 'warn', '--outDir', outDir, '--emptyOutDir', '--bypass-lock')
  return run('npx', args, { cwd: join(REPO_ROOT, 'src-frontend'), env: { ...process.env, ...env } })
}

export async function resolveUiDist() {
  if (process.env.TORVEX_UI_DIST) return resolve(process.env.TORVEX_UI_DIST)
  const cmakeDist = join(REPO_ROOT, 'build', 'ui-dist')
  if (existsSync(join(cmakeDist, 'index.html'))) return cmakeDist
  if (!builtDist) {
    const out = mkdtempSync(join(tmpdir(), 'torvex-ui-dist-'))
    builtDist = buildUi(out).then(() => out)
  }
  return builtDist
}

let builtGallery = null

export async function resolveGalleryDist() {
  if (!builtGallery) {
    const out = mkdtempSync(join(tmpdir(), 'torvex-gallery-dist-'))
    builtGallery = buildUi(out, { config: 'vite.gallery.config.ts' }).then(() => out)
  }
  return builtGallery
}

export async function serveUi({ dist } = {}) {
  const root = dist ?? (await resolveUiDist())
  const indexFile = join(root, 'index.html')
  const server = createServer((req, res) => {
    let pathname
    try {
      pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
    } catch {
      res.writeHead(400).end()
      return
    }
    const file = normalize(join(root, pathname))
    const inside = file === root || file.startsWith(root + sep)
    let target = null
    if (inside && existsSync(file) && statSync(file).isFile()) target = file
    else if (extname(pathname) === '') target = indexFile
    if (!target) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found')
      return
    }
    res.writeHead(200, {
      'content-type': MIME[extname(target)] ?? 'application/octet-stream',
      'cache-control': target === indexFile ? 'no-cache' : 'max-age=3600',
    })
    if (req.method === 'HEAD') res.end()
    else createReadStream(target).pipe(res)
  })
  await new Promise((resolvePromise) => server.listen(0, '127.0.0.1', resolvePromise))
  const { port } = server.address()
  const origin = `http://127.0.0.1:${port}`
  return {
    url: origin,
    origin,
    port,
    close: () =>
      new Promise((resolvePromise) => {
        server.closeAllConnections?.()
        server.close(() => resolvePromise())
      }),
  }
}

export async function startDevserver({ binary, args = [], timeoutMs = 15000 } = {}) {
  const executable = binary ?? process.env.TORVEX_DEVSERVER ?? join(REPO_ROOT, 'build', 'torvex-devserver')
  if (!existsSync(executable)) throw new Error(`devserver not built: ${executable}`)
  const child = spawnChild(executable, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  const listening = new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`devserver did not report listening within ${timeoutMs} ms:\n${output}`)), timeoutMs)
    const onData = (chunk) => {
      output += chunk
      for (const line of output.split('\n')) {
        if (!/listening/i.test(line)) continue
        const match = /(?:port\s*|:)(\d{2,5})\b/i.exec(line)
        if (match) {
          clearTimeout(timer)
          resolvePromise(Number(match[1]))
          return
        }
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', onData)
    child.on('error', (error) => {
      clearTimeout(timer)
      reject(error)
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`devserver exited (${code}) before listening:\n${output}`))
    })
  })
  let port
  try {
    port = await listening
  } catch (error) {
    await stopChild(child)
    throw error
  }
  const collect = (chunk) => (output += chunk)
  child.stdout.on('data', collect)
  child.stderr.on('data', collect)
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    process: child,
    output: () => output,
    close: () => stopChild(child, 3000),
  }
}

export async function launchBrowser({ colorScheme = 'dark', viewport = { width: 1200, height: 800 }, reducedMotion } = {}) {
  const userDataDir = recordTempDir(mkdtempSync(join(tmpdir(), 'torvex-chromium-')))
  // The browser's process group is recorded with every other child (see e2e/children.mjs).
  const context = await adoptChildren(() =>
    chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      colorScheme,
      viewport,
      reducedMotion,
    }),
  )
  const requests = []
  context.on('request', (request) => requests.push(request.url()))
  const page = context.pages()[0] ?? (await context.newPage())
  return {
    context,
    page,
    requests,
    close: async () => {
      await context.close().catch(() => {})
      rmSync(userDataDir, { recursive: true, force: true })
    },
  }
}

export function foreignRequests(requests, ...allowedOrigins) {
  return requests.filter((url) => {
    if (url.startsWith('data:') || url.startsWith('blob:')) return false
    return !allowedOrigins.includes(new URL(url).origin)
  })
}
