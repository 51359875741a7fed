// The UI loads its fonts and everything else from its own origin, never from another one.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { foreignRequests, launchBrowser, serveUi } from './support/index.mjs'

const FACES = [
  ['Arimo', '400', 'normal'],
  ['Arimo', '500', 'normal'],
  ['Arimo', '600', 'normal'],
  ['Arimo', '700', 'normal'],
  ['Arimo', '700', 'italic'],
  ['JetBrains Mono', '400', 'normal'],
  ['JetBrains Mono', '500', 'normal'],
  ['JetBrains Mono', '700', 'normal'],
]

describe('own assets only', () => {
  let ui
  let browser
  before(async () => {
    ui = await serveUi()
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await ui?.close()
  })

  it('loads every shipped face as WOFF2 from the app origin, and requests nothing elsewhere', async () => {
    const { page, requests } = browser
    await page.goto(`${ui.url}/splash`)
    await page.locator('[data-testid="env-badge"]').waitFor()
    const loaded = await page.evaluate(async (faces) => {
      const results = []
      for (const [family, weight, style] of faces) {
        const found = await document.fonts.load(`${style} ${weight} 16px "${family}"`, 'Deploy ÄŁ Ж Ω ệ')
        results.push(found.filter((face) => face.status === 'loaded').length)
      }
      await document.fonts.ready
      return results
    }, FACES)
    FACES.forEach(([family, weight, style], i) => assert.ok(loaded[i] > 0, `${family} ${weight} ${style} loaded`))

    const fonts = requests.filter((url) => /\.woff2?(\?|$)/.test(url))
    assert.ok(fonts.length >= FACES.length, `font files requested: ${fonts.length}`)
    assert.ok(fonts.every((url) => url.startsWith(`${ui.origin}/assets/`) && url.endsWith('.woff2')), fonts.join('\n'))
    assert.deepEqual(foreignRequests(requests, ui.origin), [])
  })

  it('an unknown asset answers 404 while an unknown route answers the entry document', async () => {
    const asset = await browser.page.request.get(`${ui.url}/assets/missing-file.js`)
    assert.equal(asset.status(), 404)
    const route = await browser.page.request.get(`${ui.url}/app/anything`)
    assert.equal(route.status(), 200)
    assert.match(await route.text(), /<div id="app"><\/div>/)
  })
})
