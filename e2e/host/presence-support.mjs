// Helpers for the presence tests of the host: the tray item and its menu read over D-Bus with
// gdbus, and the stand-in services those tests start on the environment's private bus.

import { execFile } from 'node:child_process'
import { access, mkdtemp, readFile, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'

import { GiveUp, invokeInPage, killGroup, repoRoot, sleep, spawnChild, waitUntil } from './harness.mjs'

export { waitUntil }

const run = promisify(execFile)
export const fixtures = path.join(repoRoot, 'e2e/host/presence-fixtures')
// Debian's interpreter, which has python3-dbus and python3-gi (a python3 earlier on PATH may not).
export const DEBIAN_PYTHON = '/usr/bin/python3'

/** Runs `gdbus call` on the environment's session bus; resolves with its output text. */
export async function gdbusCall(env, dest, objectPath, method, ...args) {
  const { stdout } = await run(
    'gdbus',
    ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, ...args],
    { env: env.vars, timeout: 15000 },
  )
  return stdout.trim()
}

export async function busNames(env) {
  const out = await gdbusCall(env, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames')
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1])
}

/** The bus name of the first tray item on the bus, waiting for it to appear. */
export async function waitForTrayItem(env, { timeoutMs = 20000 } = {}) {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    const name = (await busNames(env)).find((n) => n.startsWith('org.kde.StatusNotifierItem-'))
    if (name) return name
    await sleep(100)
  }
  throw new Error('no tray item appeared on the bus')
}

export async function itemProperty(env, item, property) {
  return gdbusCall(env, item, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', property)
}

/** The tooltip's title text. */
export async function tooltip(env, item) {
  const out = await itemProperty(env, item, 'ToolTip')
  const match = out.match(/^\(<\('[^']*', @?a\(iiay\) \[\], '([^']*)', '[^']*'\)>,\)$/)
  if (!match) throw new Error(`unexpected ToolTip value: ${out}`)
  return match[1]
}

/** The menu's items as [{ id, label }], in order. */
export async function menuItems(env, item) {
  const out = await gdbusCall(env, item, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', '["label"]')
  const children = out.slice(out.indexOf('['))
  return [...children.matchAll(/<\((\d+), \{'label': <'([^']*)'>\}/g)].map((m) => ({ id: Number(m[1]), label: m[2] }))
}

/** Clicks a menu item the way a tray host does (DBusMenu Event "clicked"). */
export async function clickMenuItem(env, item, id) {
  return gdbusCall(env, item, '/MenuBar', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<"">', 'uint32 0')
}

export async function registeredItems(env) {
  const out = await gdbusCall(
    env,
    'org.kde.StatusNotifierWatcher',
    '/StatusNotifierWatcher',
    'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierWatcher',
    'RegisteredStatusNotifierItems',
  )
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1])
}

/**
 * Starts a helper process in its own process group on the environment; when `readyText` is
 * given, waits until its standard output contains it. `lines` collects its output lines.
 * The helper is the environment's (env.stop() ends it too) and is killed if it never gets ready.
 */
export async function startHelper(env, command, args = [], { readyText, stdin = 'ignore', timeoutMs = 15000 } = {}) {
  const child = spawnChild(command, args, { env: env.vars, stdio: [stdin, 'pipe', 'pipe'] })
  env.adopt?.(child)
  child.lines = []
  child.stderrText = ''
  let partial = ''
  child.stdout.on('data', (d) => {
    partial += d
    const parts = partial.split('\n')
    partial = parts.pop()
    child.lines.push(...parts)
  })
  child.stderr.on('data', (d) => (child.stderrText += d))
  child.stop = () => killGroup(child)
  if (readyText) {
    try {
      await waitUntil(
        () => {
          if (child.spawnError || child.exitCode !== null) throw new GiveUp(`${command} ended before it was ready`)
          return child.lines.some((l) => l.includes(readyText))
        },
        { timeoutMs, what: `${command} to be ready` },
      )
    } catch (err) {
      await child.stop()
      throw new Error(`${err.message}\n${child.stderrText}`)
    }
  }
  return child
}

export async function startWatcher(env) {
  const watcher = await startHelper(env, 'status-notifier-watcher')
  await waitUntil(async () => (await busNames(env)).includes('org.kde.StatusNotifierWatcher'), {
    what: 'the StatusNotifierWatcher',
  })
  return watcher
}

/**
 * The stand-in notification server. With `actions` it advertises the "actions" capability and
 * `send(command)` (see the fixture) emits its signals, resolving once they are sent.
 * `records()` are the Notify calls it received, in order.
 */
export async function startNotificationService(env, { actions = false } = {}) {
  const script = path.join(fixtures, 'notification_service.py')
  const server = await startHelper(env, DEBIAN_PYTHON, actions ? [script, '--actions'] : [script], {
    readyText: 'ready',
    stdin: actions ? 'pipe' : 'ignore',
  })
  server.records = () => server.lines.filter((l) => l.startsWith('{"id"')).map((l) => JSON.parse(l))
  server.closed = () => server.lines.filter((l) => l.startsWith('{"closed"')).map((l) => JSON.parse(l).closed)
  server.send = async (command) => {
    server.stdin.write(`${command}\n`)
    await waitUntil(() => server.lines.includes(`done ${command}`), { what: `the notification server to do "${command}"` })
  }
  return server
}

/**
 * A listener of the tray item's NewToolTip signals (presence-fixtures/tooltip_listener.py),
 * subscribed once this resolves. `fence()` resolves with the number of NewToolTip signals that
 * arrived since the previous fence (or the start) and the tooltip's title read after them: the item
 * sends its signals and its replies in order, so every signal it sent before the fence is counted
 * by then, and none of a later change.
 */
export async function startToolTipListener(env, item) {
  const listener = await startHelper(env, DEBIAN_PYTHON, [path.join(fixtures, 'tooltip_listener.py'), item], {
    readyText: 'ready',
    stdin: 'pipe',
  })
  let fenced = 0 // lines up to the last fence's reply
  listener.fence = async () => {
    const at = listener.lines.length
    listener.stdin.write('fence\n')
    const reply = await waitUntil(
      () => listener.lines.slice(at).findIndex((l) => l.startsWith('tooltip ') || l.startsWith('error ')) + 1,
      { what: 'the tray item to answer the tooltip listener' },
    )
    const end = at + reply
    const line = listener.lines[end - 1]
    if (line.startsWith('error ')) throw new Error(`the tooltip listener could not read the tooltip: ${line}`)
    const signals = listener.lines.slice(fenced, end).filter((l) => l === 'NewToolTip').length
    fenced = end
    return { signals, title: line.slice('tooltip '.length) }
  }
  return listener
}

/** gnome-keyring-daemon serving the Secret Service on the bus, its login keyring unlocked. */
export async function startSecretStore(env) {
  const keyring = await startHelper(env, 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdin: 'pipe',
  })
  keyring.stdin.end('torvex-test-password')
  await waitUntil(async () => (await busNames(env)).includes('org.freedesktop.secrets'), { what: 'the secret store' })
  return keyring
}

/** A folder with the stand-in opener; returns the PATH to give the app and how to read it. */
export async function standInOpener() {
  const dir = await mkdtemp(path.join(tmpdir(), 'torvex-opener-'))
  return {
    dir,
    program: path.join(fixtures, 'xdg-open'),
    extraEnv: { PATH: `${fixtures}:${process.env.PATH}`, TORVEX_TEST_OPENER_DIR: dir },
    setStatus: (status) => writeFile(path.join(dir, 'status'), String(status)),
    async calls() {
      try {
        const text = await readFile(path.join(dir, 'calls'), 'utf8')
        return text.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
      } catch {
        return []
      }
    },
  }
}

/** Counts "global-quick-deploy" events in the page (window.__quickDeploys). */
export async function countQuickDeploysInPage(session) {
  await session.execute(`
    window.__quickDeploys = 0
    window.__TORVEX__.listen('global-quick-deploy', (e) => { if (e.payload === null) window.__quickDeploys++ })
    return true`)
}

export async function xdotool(env, ...args) {
  const { stdout } = await run('xdotool', args, { env: env.vars, timeout: 15000 })
  return stdout.trim()
}

export async function mapState(env, windowId) {
  const { stdout } = await run('xwininfo', ['-id', windowId], { env: env.vars, timeout: 15000 })
  return stdout.match(/Map State: (\w+)/)?.[1]
}

/** The X window id of the app's main window, which must be on screen. */
export async function mainWindowId(env) {
  const windowId = (await xdotool(env, 'search', '--onlyvisible', '--name', '^Torvex$')).split('\n')[0]
  if (!windowId) throw new Error('the main window is not on screen')
  return windowId
}

/**
 * Minimises the app's main window (a window manager must run) and resolves with its id. A request
 * to bring the window forward can still be on its way to the window manager, so it is minimised
 * until it is found unmapped after a turn of the app's main loop (a bridge call through the
 * WebDriver `session`) and a round trip to the X server.
 */
export async function minimiseMainWindow(env, session) {
  const windowId = await mainWindowId(env)
  await waitUntil(
    async () => {
      await xdotool(env, 'windowminimize', '--sync', windowId)
      await invokeInPage(session, 'plugin:window|is_visible')
      return (await mapState(env, windowId)) === 'IsUnMapped'
    },
    { what: 'the window to stay minimised' },
  )
  return windowId
}

/**
 * A Wayland display for the environment: weston's headless backend, its socket in the
 * environment's runtime folder. `extraEnv` makes GTK use it instead of the X server.
 */
export async function startWaylandDisplay(env) {
  const socket = 'wayland-torvex'
  const weston = await startHelper(env, 'weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0'])
  const socketPath = path.join(env.vars.XDG_RUNTIME_DIR, socket)
  try {
    await waitUntil(() => access(socketPath).then(() => true), { what: `weston's socket (${weston.stderrText})` })
  } catch (err) {
    await weston.stop()
    throw err
  }
  return { extraEnv: { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket }, stop: () => weston.stop() }
}

/**
 * The stand-in GlobalShortcuts portal (presence-fixtures/global_shortcuts_portal.py).
 * `records()` are the JSON lines it printed; `send(line)` writes a command to it.
 */
export async function startShortcutsPortal(env, args = []) {
  const portal = await startHelper(env, DEBIAN_PYTHON, [path.join(fixtures, 'global_shortcuts_portal.py'), ...args], {
    readyText: 'ready',
    stdin: 'pipe',
  })
  portal.records = () => portal.lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l))
  portal.send = (line) => portal.stdin.write(`${line}\n`)
  return portal
}
