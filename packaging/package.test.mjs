// The Debian package as a user gets it: cpack builds it (and its -dbgsym companion) from the
// build folder, then the test reads its control data and file list, extracts it into a throw-away root, validates the
// desktop entry and the AppStream metainfo there, and starts the installed executable from that
// root under a private X server until its window shows.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { buildDir, killGroup, sleep, spawnHost, startEnvironment } from '../e2e/host/harness.mjs'

const appId = 'dev.torvex.Desktop'
// Output is captured; a failing command throws with its standard error in the message.
const run = (cmd, args, options = {}) =>
  execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options })

let work
let deb
let root

before(() => {
  work = mkdtempSync(path.join(tmpdir(), 'torvex-package-'))
  run('cpack', ['--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', work], { cwd: buildDir })
  const debs = readdirSync(work).filter((f) => f.endsWith('.deb'))
  assert.equal(debs.length, 1, `cpack should write one .deb, wrote: ${debs.join(', ') || 'none'}`)
  deb = path.join(work, debs[0])
  root = path.join(work, 'root')
  run('dpkg-deb', ['-x', deb, root])
})

after(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

// Key=value pairs of a group of a desktop entry, [Desktop Entry] unless named.
function desktopEntry(file, group = 'Desktop Entry') {
  const keys = {}
  let inMain = false
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('[')) inMain = line.trim() === `[${group}]`
    else if (inMain && line.includes('=') && !line.startsWith('#')) {
      const eq = line.indexOf('=')
      keys[line.slice(0, eq).trim()] = line.slice(eq + 1).trim()
    }
  }
  return keys
}

// Width and height from a PNG's IHDR chunk.
function pngSize(file) {
  const bytes = readFileSync(file)
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG`)
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)]
}

test('control data: name, version, and dependencies from the libraries plus the run-time needs', () => {
  const field = (name) => run('dpkg-deb', ['-f', deb, name]).trim()
  assert.equal(field('Package'), 'torvex')
  assert.equal(field('Version'), '1.0.0')
  assert.equal(field('Architecture'), run('dpkg', ['--print-architecture']).trim())
  const depends = field('Depends')
    .split(',')
    .map((d) => d.trim().split(/[\s(]/)[0])
  // Linked libraries, found by dpkg-shlibdeps from the binary itself.
  for (const lib of ['libc6', 'libstdc++6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsoup-3.0-0', 'libsecret-1-0'])
    assert.ok(depends.includes(lib), `Depends lacks ${lib}: ${depends.join(', ')}`)
  for (const need of ['libgl1-mesa-dri', 'xdg-utils', 'bubblewrap', 'xdg-dbus-proxy'])
    assert.ok(depends.includes(need), `Depends lacks the run-time need ${need}: ${depends.join(', ')}`)
  assert.match(run('dpkg-deb', ['-I', deb]), /Description: Desktop companion of the Torvex deployment platform\n /)
})

test('the package holds exactly the app, its desktop entry, metainfo and hicolor icons, owned by root', () => {
  const listing = run('dpkg-deb', ['-c', deb]).trim().split('\n')
  const files = listing
    .filter((l) => !l.startsWith('d'))
    .map((l) => l.split(/\s+/).slice(5).join(' ').replace(/^\.\//, '/'))
    .sort()
  assert.deepEqual(files, [
    '/usr/bin/torvex',
    `/usr/share/applications/${appId}.desktop`,
    `/usr/share/icons/hicolor/128x128/apps/${appId}.png`,
    `/usr/share/icons/hicolor/256x256/apps/${appId}.png`,
    `/usr/share/icons/hicolor/32x32/apps/${appId}.png`,
    `/usr/share/icons/hicolor/scalable/apps/${appId}.svg`,
    `/usr/share/metainfo/${appId}.metainfo.xml`,
  ])
  for (const line of listing) assert.match(line, /^\S+ root\/root /, `not owned by root: ${line}`)
  assert.ok(listing.some((l) => /^-rwxr-xr-x .* \.\/usr\/bin\/torvex$/.test(l)), 'the app is not executable')
})

test('the installed executable is stripped', () => {
  const sections = run('readelf', ['-S', '-W', path.join(root, 'usr/bin/torvex')])
  assert.match(sections, /\.text/)
  assert.doesNotMatch(sections, /\.symtab|\.debug_/, 'symbol table or debug info left in the packaged binary')
})

// The build's hardening, as it shows in the shipped file: relocations resolved at start and then
// read-only (full RELRO), the stack protector and fortified library calls.
test('the installed executable binds immediately, has full RELRO, the stack protector and fortified calls', () => {
  const exe = path.join(root, 'usr/bin/torvex')
  const dynamic = run('readelf', ['--dynamic', '-W', exe])
  assert.ok(
    /\(FLAGS\)\s+.*\bBIND_NOW\b/.test(dynamic) || /\(FLAGS_1\)\s+Flags:.*\bNOW\b/.test(dynamic),
    `no immediate binding in the dynamic section:\n${dynamic}`,
  )
  assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bPIE\b/, 'not a position-independent executable')
  assert.match(run('readelf', ['--program-headers', '-W', exe]), /\bGNU_RELRO\b/)
  const symbols = run('readelf', ['--dyn-syms', '-W', exe])
  assert.match(symbols, /\b__stack_chk_fail\b/, 'the stack protector is not linked in')
  assert.match(symbols, /\b__\w+_chk\b/, 'no fortified library call (_FORTIFY_SOURCE)')
})

test('the debug information is in torvex-dbgsym, under the build id of the packaged executable', () => {
  const ddebs = readdirSync(work).filter((f) => f.endsWith('.ddeb'))
  assert.deepEqual(ddebs, ['torvex-dbgsym_1.0.0_' + run('dpkg', ['--print-architecture']).trim() + '.ddeb'])
  const ddeb = path.join(work, ddebs[0])
  assert.equal(run('dpkg-deb', ['-f', ddeb, 'Depends']).trim(), 'torvex (= 1.0.0)')

  const buildId = run('readelf', ['-n', path.join(root, 'usr/bin/torvex')]).match(/Build ID: ([0-9a-f]+)/)?.[1]
  assert.ok(buildId, 'the packaged executable has no build id')
  const debugFile = `usr/lib/debug/.build-id/${buildId.slice(0, 2)}/${buildId.slice(2)}.debug`
  const files = run('dpkg-deb', ['-c', ddeb])
    .trim()
    .split('\n')
    .filter((l) => !l.startsWith('d'))
    .map((l) => l.split(/\s+/).slice(5).join(' ').replace(/^\.\//, ''))
  assert.deepEqual(files, [debugFile])
  const dbgRoot = path.join(work, 'dbgsym')
  run('dpkg-deb', ['-x', ddeb, dbgRoot])
  assert.match(run('readelf', ['-S', '-W', path.join(dbgRoot, debugFile)]), /\.debug_info/)
})

test('icons sit in the hicolor folders of their real size', () => {
  for (const size of [32, 128, 256]) {
    const file = path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${appId}.png`)
    assert.deepEqual(pngSize(file), [size, size], file)
  }
  assert.match(readFileSync(path.join(root, `usr/share/icons/hicolor/scalable/apps/${appId}.svg`), 'utf8'), /<svg/)
})

test('desktop entry and metainfo validate and point at each other, the icon and the executable', () => {
  const desktopFile = path.join(root, `usr/share/applications/${appId}.desktop`)
  const metainfoFile = path.join(root, `usr/share/metainfo/${appId}.metainfo.xml`)
  run('desktop-file-validate', [desktopFile])
  run('appstreamcli', ['validate', '--no-net', '--explain', metainfoFile])

  const entry = desktopEntry(desktopFile)
  assert.equal(entry.Type, 'Application')
  assert.equal(entry.Icon, appId)
  assert.equal(entry.StartupWMClass, 'torvex')
  // The launcher's action: quick deploy in the running app, or in a new one.
  assert.equal(entry.Actions, 'QuickDeploy;')
  const action = desktopEntry(desktopFile, 'Desktop Action QuickDeploy')
  assert.deepEqual([action.Name, action.Exec], ['Quick deploy', `${entry.Exec} --quick-deploy`])
  const metainfo = readFileSync(metainfoFile, 'utf8')
  assert.match(metainfo, new RegExp(`<id>${appId}</id>`))
  assert.match(metainfo, new RegExp(`<launchable type="desktop-id">${appId}\\.desktop</launchable>`))
  assert.match(metainfo, /<binary>torvex<\/binary>/)
  assert.match(metainfo, /<release version="1\.0\.0" /)
})

test('the installed executable starts from the root and shows its window, which the desktop entry names; launch at login starts the same file', async () => {
  const env = await startEnvironment()
  let app
  try {
    const installed = path.join(root, 'usr/bin/torvex')
    app = spawnHost({ env, binary: installed })
    const deadline = Date.now() + 30000
    let windows = []
    while (windows.length === 0 && Date.now() < deadline && app.exitCode === null) {
      try {
        windows = run('xdotool', ['search', '--onlyvisible', '--name', '^Torvex$'], { env: env.vars }).trim().split('\n')
      } catch {
        await sleep(100) // xdotool exits 1 while nothing matches
      }
    }
    assert.equal(app.exitCode, null, `the installed app exited: ${app.output.stderr}`)
    assert.ok(windows.length > 0, `no Torvex window within 30 s; stderr: ${app.output.stderr}`)

    // The desktop matches the window to the entry through StartupWMClass (GNOME, KDE and others
    // compare it with the instance or class part of WM_CLASS).
    const startupClass = desktopEntry(path.join(root, `usr/share/applications/${appId}.desktop`)).StartupWMClass
    const wmClass = run('xprop', ['-id', windows[0], 'WM_CLASS'], { env: env.vars })
    const classes = [...wmClass.matchAll(/"([^"]*)"/g)].map((m) => m[1])
    assert.ok(classes.includes(startupClass), `window WM_CLASS ${wmClass.trim()} lacks StartupWMClass=${startupClass}`)

    // The launch-at-login entry writes the running program's /proc/self/exe. The desktop entry's
    // Exec, looked up on a PATH with the root's bindir as /usr/bin would be, must be that file.
    const running = readlinkSync(`/proc/${app.pid}/exe`)
    // Both start it the same way: the program alone, no arguments or field codes.
    const argv = desktopEntry(path.join(root, `usr/share/applications/${appId}.desktop`)).Exec.split(/\s+/)
    assert.equal(argv.length, 1, `desktop entry Exec has arguments: ${argv.join(' ')}`)
    const exec = argv[0]
    const resolved = path.isAbsolute(exec) ? path.join(root, exec) : path.join(root, 'usr/bin', exec)
    assert.ok(existsSync(resolved), `desktop entry Exec=${exec} is not in the package`)
    assert.equal(resolved, running)
  } finally {
    await killGroup(app)
    await env.stop()
  }
})
