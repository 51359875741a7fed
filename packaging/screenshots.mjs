// Screenshots of the workspace for the README and the AppStream metainfo, taken from the shipped
// app: build/torvex (no WebDriver) under a private Xvfb and session bus, against the devserver at
// the build's Torvex site, signed in as the demo user with real X input, on the overview with the
// devserver's demo data and two deploys in progress (one building, one queued, held there by a
// long pipeline step). The window keeps its default size, 1280 × 800. The first picture is the
// dark theme, the app's default; then a click on the rail's theme button switches to light, and
// the script checks that the picture did turn light before it takes the second one. Look at both
// before committing them.
//
//   node packaging/screenshots.mjs [folder=docs/screenshots]
//
// Writes workspace-dark.png and workspace-light.png into the folder, reduced to a 256-colour
// palette by pngquant. The metainfo names them under https://torvex.dev/desktop/screenshots/,
// where the site publishes this folder.
import { execFile } from 'node:child_process'
import { mkdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'

import { buildDir, GiveUp, killGroup, repoRoot, sleep, spawnChild, spawnHost, startEnvironment, stillPicture, waitUntil } from '../e2e/host/harness.mjs'
import { builtSiteUrl, portInUse, signInWithKeys } from '../e2e/host/site-support.mjs'

const run = promisify(execFile)
const folder = path.resolve(process.argv[2] ?? path.join(repoRoot, 'docs/screenshots'))
mkdirSync(folder, { recursive: true })

// The rail's foot, from the bottom of the window up (ShellRail.vue, AccountMenu.vue): 14 px of
// padding, the 32 px account button, a 6 px gap, then the 38 px theme button; the rail is 60 px wide.
const THEME_BUTTON = { x: 30, fromBottom: 14 + 32 + 6 + 19 }

const site = builtSiteUrl()
// The devserver with its live seed (one Storefront deploy building, one Billing API deploy
// queued) and a pipeline step of ten minutes, which holds both where they are while the pictures
// are taken. Started here rather than through startSiteDevserver, which leaves the seed out.
const port = Number(site.port || 80)
await waitUntil(async () => !(await portInUse(port)), {
  timeoutMs: 60000,
  intervalMs: 250,
  what: `port ${port} to be free (the app can only reach a devserver there)`,
})
const devserver = spawnChild(path.join(buildDir, 'torvex-devserver'), ['--port', String(port), '--quiet', '--step-ms', '600000'], {
  stdio: 'ignore',
})
const admin = async (method, route) => {
  const res = await fetch(`${site.origin}/__admin${route}`, { method })
  if (!res.ok) throw new Error(`admin ${method} ${route}: HTTP ${res.status}`)
  return res.json()
}
let env
let app
try {
  await waitUntil(
    async () => {
      if (devserver.exitCode !== null) throw new GiveUp(`the devserver exited (${devserver.exitCode})`)
      return (await admin('GET', '/health')).ok
    },
    { what: 'the devserver' },
  )

  env = await startEnvironment()
  app = spawnHost({ env })
  const xdotool = async (...args) => (await run('xdotool', args, { env: env.vars, timeout: 15000 })).stdout.trim()
  const windowId = await waitUntil(
    async () => {
      if (app.exitCode !== null) throw new GiveUp(`the app exited at start-up: ${app.output.stderr}`)
      return (await xdotool('search', '--onlyvisible', '--name', '^Torvex$').catch(() => '')).split('\n')[0]
    },
    { timeoutMs: 120000, what: 'the app window' },
  )
  const geometry = await xdotool('getwindowgeometry', '--shell', windowId)
  const [width, height] = ['WIDTH', 'HEIGHT'].map((key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)[1]))

  /** The window as PNG bytes. */
  const grab = async () =>
    (
      await run('import', ['-silent', '-window', windowId, '-depth', '8', 'png:-'], {
        env: env.vars,
        encoding: 'buffer',
        maxBuffer: 64 * 1024 * 1024,
        timeout: 15000,
      })
    ).stdout
  /** Mean lightness of a picture, 0 (black) to 1 (white). */
  const lightness = async (png) => {
    const child = run('convert', ['png:-', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { timeout: 15000 })
    child.child.stdin.end(png)
    return Number((await child).stdout)
  }
  /** The window's picture once it has held still for 2 s (stillPicture), as a PNG. */
  const settled = async (what) => {
    await stillPicture(env, windowId, { stillMs: 2000, what })
    return grab()
  }
  // First start: the welcome, then the sign-in form, with real keys.
  await signInWithKeys(env, windowId, admin)

  // The pointer leaves the window so that nothing shows hovered.
  await xdotool('mousemove', '1900', '1060')
  const dark = await settled('the overview in the dark theme')
  const darkness = await lightness(dark)

  await xdotool('mousemove', '--window', windowId, String(THEME_BUTTON.x), String(height - THEME_BUTTON.fromBottom))
  await xdotool('click', '1')
  // The pointer crosses the page on its way out, as a hand on a mouse moves it: the click swapped
  // the button's icon under the pointer, and the tooltip then hears of the hover's end only
  // through a move over the page (WebKit sends it no mouseleave).
  await xdotool('mousemove', '--window', windowId, String(width / 2), String(height / 2))
  await sleep(300)
  await xdotool('mousemove', '1900', '1060')
  const light = await settled('the overview in the light theme')
  const brightness = await lightness(light)
  if (!(darkness < 0.35 && brightness > 0.65))
    throw new Error(
      `the theme did not switch (mean lightness ${darkness.toFixed(2)} before the click on the theme button, ` +
        `${brightness.toFixed(2)} after): has the rail's foot changed? See THEME_BUTTON in this script`,
    )

  for (const [name, png] of [
    ['workspace-dark.png', dark],
    ['workspace-light.png', light],
  ]) {
    const file = path.join(folder, name)
    const raw = `${file}.tmp`
    writeFileSync(raw, png)
    // pngquant exits 99 when it cannot keep the quality asked for; the lossless picture stays then.
    await run('pngquant', ['--force', '--strip', '--quality', '80-100', '--speed', '1', '--output', file, raw]).catch((err) => {
      if (err.code !== 99) throw err
      renameSync(raw, file)
    })
    rmSync(raw, { force: true })
    console.log(`${file}: ${width} x ${height}, ${Math.round(statSync(file).size / 1024)} KiB`)
  }
  console.log(`mean lightness: dark ${darkness.toFixed(2)}, light ${brightness.toFixed(2)}`)
} finally {
  await killGroup(app)
  await env?.stop()
  await killGroup(devserver)
}
