#!/usr/bin/env node
// Screenshots of the component gallery in both themes, plus the overlays, and of the app frame on
// /splash. Usage (from src-frontend/): node gallery/shoot.mjs [output folder]
// Builds the gallery into dist-gallery/ and the app into a temporary folder first.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchBrowser, serveUi } from '../../e2e/browser/support/index.mjs'

const frontend = resolve(fileURLToPath(new URL('..', import.meta.url)))
const out = resolve(process.argv[2] ?? join(tmpdir(), 'torvex-gallery-shots'))
mkdirSync(out, { recursive: true })

const vite = (args) => execFileSync('npx', ['vite', 'build', '--logLevel', 'warn', ...args], { cwd: frontend, stdio: 'inherit' })
vite(['--config', 'vite.gallery.config.ts'])
const appDist = mkdtempSync(join(tmpdir(), 'torvex-app-dist-'))
vite(['--outDir', appDist, '--emptyOutDir'])

const gallery = await serveUi({ dist: join(frontend, 'dist-gallery') })
const app = await serveUi({ dist: appDist })
const browser = await launchBrowser({ viewport: { width: 1280, height: 860 } })
const { page } = browser
const shots = []

async function shot(name, path, { fullPage = false, prepare } = {}) {
  await page.goto(`${gallery.url}${path}`)
  await page.evaluate(() => document.fonts.ready)
  await page.waitForTimeout(400)
  if (prepare) await prepare()
  const file = join(out, `${name}.png`)
  await page.screenshot({ path: file, fullPage })
  shots.push(file)
}

try {
  for (const theme of ['dark', 'light']) {
    await shot(`gallery-${theme}`, `/gallery/index.html?theme=${theme}`, {
      fullPage: true,
      prepare: async () => {
        await page.keyboard.press('Tab')
        await page.locator('[data-tip="bottom"]').focus()
        await page.locator('[data-tip="top"]').hover()
        await page.waitForTimeout(200)
      },
    })
    await shot(`modal-${theme}`, `/gallery/index.html?theme=${theme}&open=modal`)
    await shot(`bare-modal-${theme}`, `/gallery/index.html?theme=${theme}&open=bare-modal`)
    await shot(`palette-${theme}`, `/gallery/index.html?theme=${theme}&open=palette`, {
      prepare: async () => {
        await page.keyboard.type('go')
        await page.keyboard.press('ArrowDown')
      },
    })
    await shot(`remote-palette-${theme}`, `/gallery/index.html?theme=${theme}&open=remote-palette`)
  }
  await page.goto(`${app.url}/splash`)
  await page.locator('[data-testid="env-badge"]').waitFor()
  await page.waitForTimeout(400)
  await page.screenshot({ path: join(out, 'frame-splash.png') })
  shots.push(join(out, 'frame-splash.png'))
} finally {
  await browser.close()
  await gallery.close()
  await app.close()
}
console.log(shots.join('\n'))
