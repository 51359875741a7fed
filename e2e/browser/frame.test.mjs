// The frame in a plain browser: entry document, environment badge, start at an unknown path,
// the out-in fade between screens, and the theme choice across reloads.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, serveUi } from './support/index.mjs'

// Records, from document start, every path the page's history moves to and, once per frame,
// how many screens the content area holds and the lowest opacity among them.
const RECORDER = () => {
  const seen = { paths: [location.pathname], maxScreens: 0, minOpacity: 1, fadeFrames: 0 }
  window.__frameRecord = seen
  for (const name of ['pushState', 'replaceState']) {
    const original = history[name].bind(history)
    history[name] = (state, title, url) => {
      const result = original(state, title, url)
      seen.paths.push(location.pathname)
      return result
    }
  }
  const sample = () => {
    const content = document.querySelector('.frame__content')
    if (content) {
      const screens = [...content.children]
      seen.maxScreens = Math.max(seen.maxScreens, screens.length)
      for (const screen of screens) {
        const opacity = Number(getComputedStyle(screen).opacity)
        seen.minOpacity = Math.min(seen.minOpacity, opacity)
        if (opacity > 0 && opacity < 1) seen.fadeFrames++
      }
    }
    requestAnimationFrame(sample)
  }
  requestAnimationFrame(sample)
}

describe('application frame', () => {
  let ui
  let browser
  before(async () => {
    ui = await serveUi()
    browser = await launchBrowser()
    await browser.context.addInitScript(RECORDER)
  })
  after(async () => {
    await browser?.close()
    await ui?.close()
  })

  it('an unknown path passes through /splash inside the frame, with the Production badge', async () => {
    const { page } = browser
    await page.goto(`${ui.url}/no/such/place`)
    const badge = page.locator('.title-strip [data-testid="env-badge"]')
    // The badge is part of the frame, there from the start; the redirect loads its screen lazily.
    await page.waitForFunction(() => location.pathname !== '/no/such/place' && document.querySelector('.frame__content > *'))
    assert.equal(await badge.textContent(), 'Production')
    const record = await page.evaluate(() => window.__frameRecord)
    assert.equal(record.paths[0], '/no/such/place')
    assert.ok(record.paths.includes('/splash'), `history went ${record.paths.join(' -> ')}`)
    const look = await badge.evaluate((el) => {
      const style = getComputedStyle(el)
      return { color: style.color, radius: style.borderRadius, size: style.fontSize, weight: style.fontWeight }
    })
    assert.deepEqual(look, { color: 'rgb(210, 153, 34)', radius: '999px', size: '11px', weight: '600' })
    const strip = await page.locator('.title-strip').evaluate((el) => ({
      height: el.getBoundingClientRect().height,
      drag: el.classList.contains('drag-region'),
      frameScrolls: document.scrollingElement.scrollHeight > innerHeight,
    }))
    assert.deepEqual(strip, { height: 32, drag: true, frameScrolls: false })
  })

  it('serves the entry document as described', async () => {
    const { page } = browser
    await page.goto(`${ui.url}/`)
    await page.locator('[data-testid="env-badge"]').waitFor()
    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      description: document.querySelector('meta[name="description"]')?.content,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      icon: document.querySelector('link[rel="icon"]')?.getAttribute('href'),
      iconType: document.querySelector('link[rel="icon"]')?.type,
      bodyClass: document.body.className,
      preloads: document.querySelectorAll('link[rel="modulepreload"]').length,
    }))
    // No module is announced by a preload link: the app's web view counted none as used and
    // warned about each on every start. The entry module imports the framework, the kit, the
    // stores and the navigation map itself.
    assert.deepEqual(doc, {
      lang: 'en',
      charset: 'UTF-8',
      title: 'Torvex',
      description: 'Torvex — Deploy with confidence',
      viewport: 'width=device-width, initial-scale=1.0',
      icon: '/favicon.svg',
      iconType: 'image/svg+xml',
      bodyClass: 'antialiased',
      preloads: 0,
    })
    const icon = await page.request.get(`${ui.url}/favicon.svg`)
    assert.equal(icon.status(), 200)
  })

  it('never shows two screens at once while they change', async () => {
    const { page } = browser
    await page.goto(`${ui.url}/splash`)
    // A screen change is over when the router has confirmed it and one screen is left, fully
    // shown, with nothing animating.
    const settledOn = (path) =>
      page.waitForFunction((to) => {
        const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router
        const screens = [...document.querySelectorAll('.frame__content > *')]
        return (
          router.currentRoute.value.path === to &&
          screens.length === 1 &&
          getComputedStyle(screens[0]).opacity === '1' &&
          document.getAnimations().every((a) => a.playState !== 'running')
        )
      }, path)
    // A first run leaves the splash screen for the welcome screen by itself; from there, move
    // between two screens open to nobody signed in, the way the router's own history does.
    await settledOn('/welcome')
    for (const path of ['/login', '/welcome']) {
      await page.evaluate((to) => {
        history.pushState({ ...history.state, current: to }, '', to)
        dispatchEvent(new PopStateEvent('popstate', { state: history.state }))
      }, path)
      await settledOn(path)
    }
    const record = await page.evaluate(() => window.__frameRecord)
    assert.equal(record.maxScreens, 1)
    assert.ok(record.fadeFrames > 0, 'a fade was seen between screens')
  })
})

describe('theme across reloads', () => {
  let ui
  let browser
  before(async () => {
    ui = await serveUi()
    // The system asks for light: the app still starts dark unless light was chosen.
    browser = await launchBrowser({ colorScheme: 'light' })
  })
  after(async () => {
    await browser?.close()
    await ui?.close()
  })

  const state = (page) =>
    page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      stored: localStorage.getItem('tx-theme'),
      background: getComputedStyle(document.body).backgroundColor,
    }))

  it('starts dark with nothing stored, keeps a chosen light theme over a reload, and repairs a bad value', async () => {
    const { page } = browser
    await page.goto(`${ui.url}/splash`)
    await page.locator('[data-testid="env-badge"]').waitFor()
    assert.deepEqual(await state(page), { theme: 'dark', stored: 'dark', background: 'rgb(10, 11, 12)' })

    await page.evaluate(() => localStorage.setItem('tx-theme', 'light'))
    await page.reload()
    await page.locator('[data-testid="env-badge"]').waitFor()
    assert.deepEqual(await state(page), { theme: 'light', stored: 'light', background: 'rgb(244, 245, 243)' })
    await page.reload()
    await page.locator('[data-testid="env-badge"]').waitFor()
    assert.equal((await state(page)).theme, 'light')

    await page.evaluate(() => localStorage.setItem('tx-theme', 'blue'))
    await page.reload()
    await page.locator('[data-testid="env-badge"]').waitFor()
    assert.deepEqual(await state(page), { theme: 'dark', stored: 'dark', background: 'rgb(10, 11, 12)' })
  })
})
