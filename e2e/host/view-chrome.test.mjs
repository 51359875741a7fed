// What shows around the page in the real app: no browser chrome. A right-click offers only the
// editing entries inside a text field and nothing elsewhere; Ctrl+A outside a field selects
// nothing while values stay selectable; and the window is dark, not white, from the moment it
// maps until the page paints.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, it } from 'node:test'
import { repoRoot, shippedBinary, spawnHost, killGroup, startApp, startEnvironment } from './harness.mjs'

const run = promisify(execFile)
const EDITING = new Set(['cut', 'copy', 'paste', 'delete', 'select-all', 'spelling-guess', 'no-guesses',
  'ignore-spelling', 'learn-spelling', 'ignore-grammar'])

/** The default theme's page background, `--bg` in the kit's tokens, as [r, g, b]. */
function darkBackground() {
  const tokens = readFileSync(path.join(repoRoot, 'src-frontend/design/styles/tokens.css'), 'utf8')
  const hex = /:root\s*{[^}]*?--bg:\s*#([0-9a-f]{6})/i.exec(tokens)[1]
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16))
}

/** Context-menu lines the automation build writes, one per request. */
function menuLines(app) {
  return [...app.log().matchAll(/^torvex: context menu:(.*)$/gm)].map((m) => m[1].trim().split(' '))
}

async function waitForMenuLine(app, count) {
  const end = Date.now() + 10000
  while (Date.now() < end) {
    const lines = menuLines(app)
    if (lines.length >= count) return lines[count - 1]
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`no context-menu line ${count}; log:\n${app.log().slice(-2000)}`)
}

/**
 * Real X input through xdotool, so the view gets the same events as from a mouse and keyboard
 * (WebDriver's synthetic right-click does not open WebKit's context menu). Without a window
 * manager the view's top-left corner is the window's, so page coordinates are window coordinates.
 */
async function xdotool(env, ...args) {
  await run('xdotool', args, { env: env.vars })
}

async function windowId(env) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Torvex$'], { env: env.vars })
  return stdout.trim().split('\n')[0]
}

async function pointAt(app, env, css, button) {
  const [x, y] = await app.session.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect()
     return [Math.round(r.left + 8), Math.round(r.top + r.height / 2)]`,
    [css],
  )
  await xdotool(env, 'mousemove', '--window', await windowId(env), String(x), String(y), 'click', String(button))
}

describe('no browser chrome in the real app', () => {
  let env
  let app

  before(async () => {
    env = await startEnvironment()
    app = await startApp({ env })
    // Probes over whatever screen is up: a paragraph of plain text, a value marked selectable
    // and a text field, on top of everything.
    await app.session.execute(`
      const box = document.createElement('div')
      box.style.cssText = 'position:fixed;inset:40px auto auto 40px;z-index:99999;width:420px;padding:16px;background:#222'
      box.innerHTML = '<p id="probe-text">A plain label of the app</p>' +
        '<p id="probe-value" class="selectable">3f9c2a1</p><input id="probe-field" value="typed words">'
      document.body.append(box)`)
  })

  after(async () => {
    await app?.quit()
    await env?.stop()
  })

  it('a right-click outside a field shows no menu at all', async () => {
    await pointAt(app, env, '#probe-text', 3)
    assert.deepEqual(await waitForMenuLine(app, 1), ['none'])
  })

  it('Ctrl+A outside a field selects nothing; values and fields stay selectable', async () => {
    await pointAt(app, env, '#probe-text', 1)
    await app.session.execute('document.activeElement?.blur(); getSelection().removeAllRanges()')
    await xdotool(env, 'key', 'ctrl+a')
    // The keys went to the page: a marker key after them reaches the page's listener.
    await app.session.execute(`window.__marker = new Promise((r) => addEventListener('keydown', (e) => e.key === 'F8' && r(), { once: true }))`)
    await xdotool(env, 'key', 'F8')
    await app.session.executeAsync('window.__marker.then(arguments[0])')
    const selected = await app.session.execute('return getSelection().toString()')
    assert.ok(!selected.includes('A plain label of the app'), `Ctrl+A selected: ${JSON.stringify(selected)}`)
    // A value can still be selected by the user.
    const value = await app.session.execute(`
      const range = document.createRange(); range.selectNodeContents(document.getElementById('probe-value'))
      getSelection().removeAllRanges(); getSelection().addRange(range); return getSelection().toString()`)
    assert.equal(value, '3f9c2a1')
    // Inside a field Ctrl+A selects the field's text.
    await pointAt(app, env, '#probe-field', 1)
    await app.session.waitFor(`return document.activeElement?.id === 'probe-field'`)
    await xdotool(env, 'key', 'ctrl+a')
    await app.session.waitFor(`const f = document.getElementById('probe-field'); return f.selectionEnd - f.selectionStart === 11`)
    const field = await app.session.execute(`const f = document.getElementById('probe-field')
      return [document.activeElement === f, f.selectionStart, f.selectionEnd]`)
    assert.deepEqual(field, [true, 0, 'typed words'.length])
  })

  it('a right-click in a text field offers only the editing entries', async () => {
    const before = menuLines(app).length
    await pointAt(app, env, '#probe-field', 3)
    const entries = await waitForMenuLine(app, before + 1)
    for (const entry of entries) assert.ok(EDITING.has(entry), `unexpected entry ${entry} in ${entries.join(' ')}`)
    for (const entry of ['cut', 'copy', 'paste', 'select-all']) assert.ok(entries.includes(entry), entries.join(' '))
  })
})

describe('no white flash', () => {
  let env
  let child

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await killGroup(child)
    await env?.stop()
  })

  it('the first picture of the window after it maps is the dark background, not white', async () => {
    child = spawnHost({ env, binary: shippedBinary })
    const x = { env: env.vars }
    let id = ''
    for (const end = Date.now() + 20000; !id; ) {
      if (Date.now() > end) throw new Error(`the window never mapped:\n${child.output.stderr}`)
      id = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Torvex$'], x).catch(() => ({ stdout: '' })))
        .stdout.trim().split('\n')[0]
    }
    const { stdout } = await run('import', ['-silent', '-window', id, '-depth', '8', 'ppm:-'], {
      ...x,
      encoding: 'buffer',
      maxBuffer: 64 << 20,
    })
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(stdout.subarray(0, 64).toString('latin1'))
    assert.ok(header, 'an 8-bit binary PPM picture')
    const [width, height] = [Number(header[1]), Number(header[2])]
    const pixels = stdout.subarray(header[0].length)
    // A grid of points over the whole window. Before the page paints they show the host's
    // background (the default theme's --bg); after, the page's dark screen, where a point may
    // fall on a line of light text. A white window has every point light.
    const points = []
    for (let y = 5; y < height; y += Math.floor(height / 16)) {
      for (let x = 5; x < width; x += Math.floor(width / 16)) {
        const i = (y * width + x) * 3
        points.push([pixels[i], pixels[i + 1], pixels[i + 2]])
      }
    }
    const light = points.filter((p) => Math.max(...p) > 64)
    assert.ok(light.length <= points.length / 10, `${light.length} of ${points.length} points are light, e.g. ${light[0]}`)
    const [r0, g0, b0] = darkBackground()
    const host = points.filter(([r, g, b]) => Math.abs(r - r0) <= 2 && Math.abs(g - g0) <= 2 && Math.abs(b - b0) <= 2)
    console.log(`first picture: ${host.length} of ${points.length} points in the host's background colour`)
  })
})
