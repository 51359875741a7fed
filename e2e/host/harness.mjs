// Harness for tests of the real desktop host (build/torvex, build/torvex-automation) under a
// private X server and a private D-Bus session bus.
//
//   const env = await startEnvironment()          // Xvfb + dbus-daemon + fresh HOME/XDG dirs
//   const app = await startApp({ env })           // WebKitWebDriver driving torvex-automation
//   const value = await app.session.executeAsync(`
//     const done = arguments[arguments.length - 1]
//     window.__TORVEX__.invoke('get_config').then(done, (e) => done({ error: String(e) }))`)
//   const png = await app.session.screenshot()    // Buffer
//   await app.quit()                              // ends the session and the app's process group
//   await env.stop()
//
// startApp({ env, binary, extraEnv, args }) accepts the same env again for a restart over the same
// HOME (local storage and config.json survive); with `wrap` (command, args) => ({ command, args })
// the driver, and so the app, runs under another command, e.g. e2e/tls/authority.mjs `trusting`. spawnHost({ env, args }) runs a binary directly,
// without WebDriver, for tests of the process itself (single instance, settings file, window).
// windowPicture(env, windowId) reads a window's pixels (a digest, and whether it is one plain colour);
// stillPicture(env, windowId) waits until they hold still.
// startEnvironment({ activation: false }) gives a bus that starts no service on demand, and
// env.adopt(child) hands a helper to the environment so env.stop() ends it too.
// Every process is started through ../children.mjs in its own process group and the whole group
// is killed at the end, since WebKit's helper processes can outlive the UI process; the groups
// are also listed in a pid file that the suite scripts sweep after a hard-killed run.

import { closeSync, openSync, readFileSync, unlinkSync, writeSync } from 'node:fs'
import { execFile } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtemp, rm } from 'node:fs/promises'
import { connect, createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'

import { buildDir, groupMembers, recordTempDir, repoRoot, spawnChild, stopChild } from '../children.mjs'

export { adoptChildren, spawnChild, stopChild } from '../children.mjs'
export { buildDir, repoRoot }
const runFile = promisify(execFile)

export const shippedBinary = path.join(buildDir, 'torvex')
export const automationBinary = path.join(buildDir, 'torvex-automation')

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Every child is started through children.mjs: its own process group, killed when this process
// exits, and listed in a pid file the suite scripts sweep after a hard-killed run.
const spawnGroup = spawnChild

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

/** Kills a child's whole process group: TERM, then KILL if it lingers. */
export const killGroup = stopChild

/** Thrown by a `waitUntil` check when what it waits for can no longer come (the process exited). */
export class GiveUp extends Error {}

/**
 * Polls `check` until it returns something truthy (returned); errors count as "not yet", except
 * a GiveUp, which ends the wait at once.
 */
export async function waitUntil(check, { timeoutMs = 15000, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    try {
      last = await check()
      if (last) return last
    } catch (err) {
      if (err instanceof GiveUp) throw err
      last = err
    }
    await sleep(intervalMs)
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`)
}

function readLine(child, stream, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    let buf = ''
    const timer = setTimeout(() => reject(new Error(`${what}: no output within ${timeoutMs} ms`)), timeoutMs)
    const onExit = (code, signal) => {
      clearTimeout(timer)
      reject(new Error(`${what} exited (${signal ?? code}) before it was ready`))
    }
    child.once('exit', onExit)
    child.once('error', (err) => onExit(err.message))
    stream.on('data', function onData(chunk) {
      buf += chunk
      const nl = buf.indexOf('\n')
      if (nl >= 0) {
        clearTimeout(timer)
        stream.off('data', onData)
        child.off('exit', onExit)
        resolve(buf.slice(0, nl).trim())
      }
    })
  })
}

// Xvfb given -displayfd alone takes the lowest display whose abstract socket it can bind, and no
// lock file. Abstract sockets belong to a network namespace, so X servers in two namespaces
// (e2e/lanes.mjs, scripts/own-network.sh) would both take :0, and the later one would unlink the
// earlier one's socket file in /tmp/.X11-unix: the file WebKit's sandboxed web process connects
// through, which then reaches the wrong server or none. The display is therefore chosen here, by
// the lock file every X server started on a given display honours (/tmp/.X<n>-lock, made
// exclusively, holding a pid), past any display whose socket file answers, and handed to Xvfb;
// -displayfd then only says when it is ready. Numbers start above those lock-less servers take.
const FIRST_DISPLAY = 10

const processAlive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch (err) {
    return err.code === 'EPERM'
  }
}

const socketAnswers = (file) =>
  new Promise((resolve) => {
    const socket = connect(file)
    socket.once('connect', () => (socket.destroy(), resolve(true)))
    socket.once('error', () => resolve(false))
  })

/** Makes `lock` ours if it is free, or held by a process that is gone (stale, as for X itself). */
function takeLock(lock) {
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const fd = openSync(lock, 'wx', 0o444)
      writeSync(fd, `${String(process.pid).padStart(10)}\n`)
      closeSync(fd)
      return true
    } catch (err) {
      if (err.code !== 'EEXIST') throw err
    }
    let owner = NaN
    try {
      owner = Number.parseInt(readFileSync(lock, 'utf8'), 10)
    } catch {}
    if (!(owner > 0) || processAlive(owner)) return false
    try {
      unlinkSync(lock)
    } catch {}
  }
  return false
}

// Locks still held go when this process ends in any ordinary way; after a hard kill they are
// stale and the next claim takes them over.
const heldLocks = new Set()
process.on('exit', () => {
  for (const lock of heldLocks) releaseLock(lock)
})

function releaseLock(lock) {
  heldLocks.delete(lock)
  try {
    if (Number.parseInt(readFileSync(lock, 'utf8'), 10) === process.pid) unlinkSync(lock)
  } catch {}
}

/** Takes the lock of a free display for this process; returns { number, release() }. */
async function claimDisplay() {
  for (let n = FIRST_DISPLAY; n < FIRST_DISPLAY + 1000; n++) {
    const lock = `/tmp/.X${n}-lock`
    if (!takeLock(lock)) continue
    heldLocks.add(lock)
    const release = () => releaseLock(lock)
    if (await socketAnswers(`/tmp/.X11-unix/X${n}`)) {
      release() // a server that took no lock has it
      continue
    }
    return { number: n, release }
  }
  throw new Error('no free X display number in /tmp')
}

/**
 * A window's picture, read with ImageMagick's import on the environment's display: a digest of its
 * pixels, and whether it is one plain colour (nothing painted yet).
 */
export async function windowPicture(env, windowId) {
  const { stdout } = await runFile('import', ['-silent', '-window', windowId, '-depth', '8', 'ppm:-'], {
    env: env.vars,
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
    timeout: 15000,
  })
  // P6 header: magic, width, height, maximum, each followed by one white space.
  let offset = 0
  for (let fields = 0; fields < 4; offset++) if (/\s/.test(String.fromCharCode(stdout[offset]))) fields++
  const pixels = stdout.subarray(offset)
  let plain = true
  for (let i = 3; i < pixels.length && plain; i += 3)
    plain = pixels[i] === pixels[0] && pixels[i + 1] === pixels[1] && pixels[i + 2] === pixels[2]
  return { digest: createHash('sha1').update(pixels).digest('hex'), plain }
}

/**
 * Waits until a window shows a painted picture that holds still for `stillMs` (a screen has
 * finished arriving and its entrance animation is over); resolves with its digest. A focused
 * field's blinking caret flips the picture between two states: those two count as one still
 * picture.
 */
export async function stillPicture(env, windowId, { stillMs = 1500, timeoutMs = 60000, what = 'a still picture of the window' } = {}) {
  let last = null
  let blink = null
  let since = 0
  return waitUntil(
    async () => {
      const shot = await windowPicture(env, windowId)
      if (shot.plain) {
        last = null
        blink = null
        return false
      }
      if (shot.digest !== last) {
        const flipped = blink === shot.digest
        blink = last
        last = shot.digest
        if (!flipped) since = Date.now()
        return false
      }
      return Date.now() - since >= stillMs && last
    },
    { timeoutMs, intervalMs: 250, what },
  )
}

/** A session bus configuration that starts no service on demand (see the file). */
export const busWithoutActivation = path.join(repoRoot, 'e2e/host/presence-fixtures/bus-without-activation.conf')

/**
 * A private X server, session bus and home folder.
 *
 * With `activation: false` the bus starts no service on demand: only what a test starts itself
 * is on it (by default the bus activates the services installed on the machine, such as a
 * secret store). `env.adopt(child)` hands a helper process (or any async stop function) to the
 * environment; env.stop() ends those first, newest first, then the bus and the X server. If a
 * start-up step fails, whatever was already started is stopped before the error is thrown.
 */
export async function startEnvironment({ home, activation = true } = {}) {
  const owned = []
  const adopt = (child) => {
    owned.push(typeof child === 'function' ? child : () => killGroup(child))
    return child
  }
  const stopOwned = async () => {
    while (owned.length) await owned.pop()().catch(() => {})
  }
  const ownHome = !home
  try {
    const display = await claimDisplay()
    adopt(async () => display.release())
    const xvfb = adopt(
      spawnGroup('Xvfb', [`:${display.number}`, '-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      }),
    )
    const displayNumber = await readLine(xvfb, xvfb.stdio[3], 15000, 'Xvfb')
    const busConfig = activation ? ['--session'] : [`--config-file=${busWithoutActivation}`]
    const bus = adopt(spawnGroup('dbus-daemon', [...busConfig, '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }))
    const busAddress = await readLine(bus, bus.stdout, 15000, 'dbus-daemon')
    home ??= recordTempDir(await mkdtemp(path.join(tmpdir(), 'torvex-home-')))
    if (ownHome) adopt(() => rm(home, { recursive: true, force: true }))
    const vars = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_RUNTIME_DIR: home,
      DISPLAY: `:${displayNumber}`,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      NO_AT_BRIDGE: '1',
      // A sanitized build (README.md, "Sanitizers") reads its options from these.
      ...Object.fromEntries(
        ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']
          .filter((name) => process.env[name] !== undefined)
          .map((name) => [name, process.env[name]]),
      ),
    }
    return {
      home,
      display: `:${displayNumber}`,
      vars,
      dataDir: path.join(vars.XDG_DATA_HOME, 'dev.torvex.Desktop'),
      adopt,
      stop: stopOwned,
    }
  } catch (err) {
    await stopOwned()
    throw err
  }
}

/** Runs a binary of the host directly (no WebDriver), in its own process group. */
export function spawnHost({ env, binary = shippedBinary, extraEnv = {}, args = [] }) {
  const child = spawnGroup(binary, args, {
    env: { ...env.vars, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  child.output = { stdout: '', stderr: '' }
  child.stdout.on('data', (d) => (child.output.stdout += d))
  child.stderr.on('data', (d) => (child.output.stderr += d))
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
  return child
}

class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  async command(method, route, body) {
    const res = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    })
    const json = await res.json()
    if (!res.ok) throw new WebDriverError(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`)
    return json.value
  }

  /** Runs `script` in the page; it gets `arguments` and must call the last one with the result. */
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args })
  }

  /** Runs `script` in the page and returns what it returns. */
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args })
  }

  /** A PNG of the page. */
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64')
  }

  /** Waits until `script` (sync) returns a truthy value; returns it. */
  async waitFor(script, { timeoutMs = 20000, intervalMs = 100 } = {}) {
    const end = Date.now() + timeoutMs
    let last
    while (Date.now() < end) {
      try {
        last = await this.execute(script)
        if (last) return last
      } catch (err) {
        last = err
      }
      await sleep(intervalMs)
    }
    throw new Error(`timed out waiting for: ${script} (last: ${last})`)
  }
}

/**
 * Starts WebKitWebDriver, which launches build/torvex-automation (or `binary`) with the
 * environment's HOME, display and bus, and opens a session on the app's main view.
 */
export async function startApp({ env, binary = automationBinary, extraEnv = {}, args = [], wrap }) {
  // The driver is given a free port; should another process take it first, the driver exits
  // and a new port is tried.
  let driver, base, log
  for (let attempt = 1; !base; attempt++) {
    const port = await freePort()
    const line = { command: 'WebKitWebDriver', args: [`--port=${port}`, '--host=127.0.0.1'] }
    const { command, args: commandArgs } = wrap ? wrap(line.command, line.args) : line
    driver = spawnGroup(command, commandArgs, {
      env: { ...env.vars, ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    log = ''
    driver.stdout.on('data', (d) => (log += d))
    driver.stderr.on('data', (d) => (log += d))
    const exited = () => driver.exitCode !== null || driver.signalCode !== null || driver.spawnError
    try {
      await waitUntil(
        async () => {
          if (exited()) return 'exited'
          return (await fetch(`http://127.0.0.1:${port}/status`)).ok && 'ready'
        },
        { timeoutMs: 15000, what: 'WebKitWebDriver to answer' },
      ).then((state) => {
        if (state === 'ready') base = `http://127.0.0.1:${port}`
      })
    } catch (err) {
      await killGroup(driver)
      throw new Error(`WebKitWebDriver did not start: ${err.message}\n${log}`)
    }
    if (!base) {
      await killGroup(driver)
      if (attempt === 3) throw new Error(`WebKitWebDriver exited at start-up three times:\n${log}`)
    }
  }
  let session
  try {
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args }, timeouts: { script: 120000 } },
        },
      }),
      signal: AbortSignal.timeout(60000),
    })
    const json = await res.json()
    if (!res.ok) throw new Error(`new session: ${JSON.stringify(json.value)}`)
    session = new Session(base, json.value.sessionId)
    await session.waitFor('return document.readyState === "complete" && !!window.__TORVEX__')
  } catch (err) {
    await killGroup(driver)
    throw new Error(`${err.message}\n${log}`)
  }
  return {
    session,
    driver,
    log: () => log,
    /**
     * Ends the session and waits (up to 10 s) for the app and its web processes to exit on their
     * own, so what they write at exit (web storage, cookies) reaches the disk; then kills
     * whatever is left of the group.
     */
    async quit() {
      try {
        await fetch(`${base}/session/${session.id}`, { method: 'DELETE', signal: AbortSignal.timeout(5000) })
        await waitUntil(() => groupMembers(driver.pid).every((pid) => pid === driver.pid), {
          timeoutMs: 10000,
          what: 'the app to exit',
        })
      } catch {}
      await killGroup(driver)
    },
  }
}

/** Calls the bridge from the page; resolves { value } or { error }. */
export function invokeInPage(session, cmd, args = {}) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments
     window.__TORVEX__.invoke(cmd, args).then((value) => done({ value: value === undefined ? null : value }),
       (error) => done({ error: String(error) }))`,
    [cmd, args],
  )
}
