// The Debian package as a user gets it: cpack builds it (and its -dbgsym companion) from the
// build folder, then the test reads its control data and file list, runs lintian on it, extracts
// it into a throw-away root, validates the desktop entry and the AppStream metainfo there, reads
// the manual page, changelog and copyright there, and starts the installed executable from that
// root under a private X server until its window shows.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { gunzipSync } from 'node:zlib'

import { buildDir, killGroup, repoRoot, sleep, spawnHost, startEnvironment } from '../e2e/host/harness.mjs'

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

// A .gz as Debian compresses it (gzip -9n): no file name or time stamp in the header, so the same
// file compresses to the same bytes, and the maximum compression flag.
function assertDebianGzip(file) {
  const bytes = readFileSync(file)
  assert.deepEqual([bytes[0], bytes[1]], [0x1f, 0x8b], `${file} is not gzip-compressed`)
  assert.equal(bytes[3] & 0x08, 0, `${file} keeps the original file name (gzip without -n)`)
  assert.equal(bytes.readUInt32LE(4), 0, `${file} keeps a time stamp (gzip without -n)`)
  assert.equal(bytes[8], 2, `${file} is not compressed at level 9`)
  return gunzipSync(bytes).toString('utf8')
}

// The metainfo's <release> entries as [{ version, date }], in file order.
const metainfoReleases = (xml) =>
  [...xml.matchAll(/<release\s+version="([^"]+)"\s+date="([^"]+)"/g)].map(([, version, date]) => ({ version, date }))

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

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

test('the package holds exactly the app, its desktop entry, metainfo, hicolor icons, manual page, changelog and copyright, owned by root', () => {
  const listing = run('dpkg-deb', ['-c', deb]).trim().split('\n')
  const files = listing
    .filter((l) => !l.startsWith('d'))
    .map((l) => l.split(/\s+/).slice(5).join(' ').replace(/^\.\//, '/'))
    .sort()
  assert.deepEqual(files, [
    '/usr/bin/torvex',
    `/usr/share/applications/${appId}.desktop`,
    '/usr/share/doc/torvex/changelog.gz',
    '/usr/share/doc/torvex/copyright',
    `/usr/share/icons/hicolor/128x128/apps/${appId}.png`,
    `/usr/share/icons/hicolor/256x256/apps/${appId}.png`,
    `/usr/share/icons/hicolor/32x32/apps/${appId}.png`,
    `/usr/share/icons/hicolor/scalable/apps/${appId}.svg`,
    '/usr/share/man/man1/torvex.1.gz',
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
  run('appstreamcli', ['validate', '--pedantic', '--no-net', '--explain', metainfoFile])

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

// Errors and warnings fail; informational tags do not. An override, where a check does not fit
// this package, is in the package itself (/usr/share/lintian/overrides/torvex) with its reason.
test('lintian finds no error or warning in the package', () => {
  try {
    run('lintian', ['--fail-on', 'error,warning', deb], { timeout: 180000 })
  } catch (err) {
    assert.fail(`lintian (exit ${err.status}):\n${err.stdout}${err.stderr}`)
  }
})

test('the manual page is compressed as Debian does, renders cleanly and documents the options --help prints', () => {
  const page = path.join(root, 'usr/share/man/man1/torvex.1.gz')
  assertDebianGzip(page)
  const env = { ...process.env, LC_ALL: 'C.UTF-8', MANWIDTH: '200', MAN_KEEP_FORMATTING: '' }
  const shown = spawnSync('man', ['--warnings', '-l', page], { encoding: 'utf8', env })
  assert.equal(shown.status, 0, `man failed: ${shown.stderr}`)
  assert.equal(shown.stderr, '', 'groff warned about the page')
  const sections = {}
  let current = null
  for (const line of shown.stdout.split('\n')) {
    if (/^[A-Z][A-Z ]+$/.test(line)) sections[(current = line)] = []
    else if (current) sections[current].push(line)
  }
  const flat = (name) => (sections[name] ?? []).join(' ').replace(/\s+/g, ' ').trim()

  const help = run(path.join(root, 'usr/bin/torvex'), ['--help']).split('\n')
  assert.equal(flat('SYNOPSIS'), help[0].replace(/^Usage: /, ''))
  // "  -h, --help   print ..." in --help is the tag "-h, --help" and the sentence "Print ... ." on
  // the page, in the same order, and the page has no other option.
  const options = help
    .map((line) => /^\s+((?:-\w, )?--[\w-]+)\s{2,}(\S.*)$/.exec(line))
    .filter(Boolean)
    .map(([, names, text]) => `${names} ${text[0].toUpperCase()}${text.slice(1)}.`)
  assert.ok(options.length >= 3, `no options found in --help:\n${help.join('\n')}`)
  assert.equal(flat('OPTIONS'), options.join(' '))
  assert.ok(flat('DESCRIPTION').startsWith(help[1]), 'the page does not start its description as --help does')
})

test("the changelog is Debian's, for this version, and the metainfo lists its entries as releases", () => {
  const changelog = assertDebianGzip(path.join(root, 'usr/share/doc/torvex/changelog.gz'))
  const file = path.join(work, 'changelog')
  writeFileSync(file, changelog)
  const entries = run('dpkg-parsechangelog', ['-l', file, '--all', '--format', 'rfc822'])
    .trim()
    .split(/\n\n+/)
    .map((paragraph) => {
      const field = (name) => new RegExp(`^${name}: (.*)$`, 'm').exec(paragraph)?.[1]
      const [, day, month, year] = /, (\d+) (\w{3}) (\d{4}) /.exec(field('Date'))
      const date = `${year}-${String(months.indexOf(month) + 1).padStart(2, '0')}-${day.padStart(2, '0')}`
      return { version: field('Version'), date }
    })
  assert.equal(entries[0].version, run('dpkg-deb', ['-f', deb, 'Version']).trim())
  const metainfo = readFileSync(path.join(root, `usr/share/metainfo/${appId}.metainfo.xml`), 'utf8')
  assert.deepEqual(metainfoReleases(metainfo), entries)
  // The manual page carries the release's date.
  const page = gunzipSync(readFileSync(path.join(root, 'usr/share/man/man1/torvex.1.gz'))).toString('utf8')
  assert.match(page, new RegExp(`^\\.TH TORVEX 1 "${entries[0].date}" "Torvex ${entries[0].version}"`, 'm'))
})

// The UI's npm dependencies are bundled into the executable: each needs its copyright and licence
// in the copyright file, under the path the build takes it from.
test('the copyright file is machine-readable and names every dependency the UI bundles', () => {
  const copyright = readFileSync(path.join(root, 'usr/share/doc/torvex/copyright'), 'utf8')
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/)
  const bundled = Object.keys(JSON.parse(readFileSync(path.join(repoRoot, 'src-frontend/package.json'), 'utf8')).dependencies)
  const named = new Set([...copyright.matchAll(/src-frontend\/node_modules\/((?:@[^/\s]+\/)?[^/\s]+)\/\*/g)].map((m) => m[1]))
  const missing = bundled.filter((name) => !named.has(name))
  assert.deepEqual(missing, [], `packaging/copyright lacks a Files paragraph for ${missing.join(', ')}`)
})

// Software centres show the metainfo's screenshots from their https URLs; the files behind them
// are the ones in docs/screenshots/, which the README shows too.
test("the metainfo's screenshots are the committed pictures, at the size it states, and the README shows them", () => {
  const metainfo = readFileSync(path.join(root, `usr/share/metainfo/${appId}.metainfo.xml`), 'utf8')
  const images = [...metainfo.matchAll(/<image type="source" width="(\d+)" height="(\d+)">([^<]+)<\/image>/g)]
  assert.ok(images.length >= 2, 'the metainfo has fewer than two screenshots')
  const readme = readFileSync(path.join(repoRoot, 'README.md'), 'utf8')
  for (const [, width, height, url] of images) {
    assert.match(url, /^https:\/\//)
    const file = path.join(repoRoot, 'docs/screenshots', path.posix.basename(new URL(url).pathname))
    assert.ok(existsSync(file), `${url} has no file ${path.relative(repoRoot, file)}`)
    assert.deepEqual(pngSize(file), [Number(width), Number(height)], file)
    assert.ok(readme.includes(`](docs/screenshots/${path.basename(file)})`), `README.md does not show ${path.basename(file)}`)
  }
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
