// The windowed log console in a real layout engine: rows never overlap (also after a width change
// rewraps long messages), follow-the-tail holds at the 16 px boundary, and the filter works on a
// long log. Runs against the component gallery build.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, resolveGalleryDist, serveUi } from './support/index.mjs'

/** For every console on the page: rows (and the cursor row) stacked without overlap. */
const OVERLAPS = () =>
  [...document.querySelectorAll('.tx-log__body')].flatMap((body, consoleIndex) => {
    const boxes = [...body.querySelectorAll('.tx-log__row, .tx-log__cursor')].map((el) => el.getBoundingClientRect())
    const problems = []
    for (let i = 1; i < boxes.length; i++) {
      if (boxes[i].top < boxes[i - 1].bottom - 0.5) problems.push(`console ${consoleIndex}: row ${i} overlaps row ${i - 1}`)
    }
    return problems
  })

/**
 * Resolves once the consoles' layout holds still: the width of each body and the box of every
 * drawn row the same over three frames in a row (measuring a row re-renders and moves the rows
 * below it, a frame or two later).
 */
const SETTLED = () =>
  new Promise((resolve) => {
    const snapshot = () =>
      JSON.stringify(
        [...document.querySelectorAll('.tx-log__body')].map((body) => [
          body.clientWidth,
          [...body.querySelectorAll('.tx-log__row')].map((row) => {
            const box = row.getBoundingClientRect()
            return [row.dataset.index, box.top, box.height]
          }),
        ]),
      )
    let last = snapshot()
    let still = 0
    const tick = () => {
      const now = snapshot()
      still = now === last ? still + 1 : 0
      last = now
      if (still >= 3) resolve(true)
      else requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })

describe('log console in Chromium', () => {
  let server
  let browser
  before(async () => {
    server = await serveUi({ dist: await resolveGalleryDist() })
    browser = await launchBrowser({ viewport: { width: 1280, height: 900 } })
  })
  after(async () => {
    await browser?.close()
    await server?.close()
  })

  it('stacks wrapped rows without overlap, before and after the width changes, and shows markup as text', async () => {
    const { page } = browser
    await page.goto(`${server.url}/gallery/index.html`)
    await page.locator('.tx-log__row').first().waitFor()
    await page.evaluate(() => document.fonts.ready)
    await page.evaluate(SETTLED)
    assert.deepEqual(await page.evaluate(OVERLAPS), [])
    const tall = await page.evaluate(() => Math.max(...[...document.querySelectorAll('.tx-log__row')].map((r) => r.offsetHeight)))
    assert.ok(tall >= 40, 'the gallery has a wrapped row to check')

    const wideBody = await page.evaluate(() => document.querySelector('.tx-log__body').clientWidth)
    await page.setViewportSize({ width: 640, height: 900 })
    await page.waitForFunction((width) => document.querySelector('.tx-log__body').clientWidth < width, wideBody)
    await page.evaluate(SETTLED)
    assert.deepEqual(await page.evaluate(OVERLAPS), [])

    const markup = await page.evaluate(() => ({
      elements: document.querySelectorAll('.tx-log script, .tx-log__message *').length,
      text: [...document.querySelectorAll('.tx-log__message')].some((m) => m.textContent.includes('<script>alert')),
    }))
    assert.deepEqual(markup, { elements: 0, text: true })
  })

  it('follows the tail within 16 px of the bottom and keeps the place from 16 px up', async () => {
    const { page } = browser
    await page.setViewportSize({ width: 1100, height: 800 })
    await page.goto(`${server.url}/gallery/logbench.html`)
    await page.waitForFunction(() => 'logbench' in window)
    await page.evaluate(() => window.logbench.fill(2000))

    const appended = await page.evaluate(() => window.logbench.append(10))
    assert.equal(appended.atBottom, true)
    assert.match(appended.lastShown, /^step 2009:/)

    const scrollTo = (distance) =>
      page.evaluate(async (d) => {
        const body = document.querySelector('.tx-log__body')
        body.scrollTop = body.scrollHeight - body.clientHeight - d
        await new Promise((resolve) => body.addEventListener('scroll', resolve, { once: true }))
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
        return body.scrollTop
      }, distance)
    const scrollTop = () => page.evaluate(() => document.querySelector('.tx-log__body').scrollTop)

    const kept = await scrollTo(16)
    const afterKept = await page.evaluate(() => window.logbench.append(10))
    assert.equal(afterKept.atBottom, false)
    assert.equal(await scrollTop(), kept)

    await scrollTo(15)
    const afterFollow = await page.evaluate(() => window.logbench.append(10))
    assert.equal(afterFollow.atBottom, true)
    assert.match(afterFollow.lastShown, /^step 2029:/)
    assert.deepEqual(await page.evaluate(OVERLAPS), [])
  })

  it('filters a 50,000-line log as the user types', async () => {
    const { page } = browser
    await page.goto(`${server.url}/gallery/logbench.html`)
    await page.waitForFunction(() => 'logbench' in window)
    await page.evaluate(() => window.logbench.fill(50000))
    await page.click('.tx-log__filter')
    await page.keyboard.type('chunk 777 ')
    await page.waitForFunction(() => document.querySelector('.tx-log__filter').value === 'chunk 777 ')
    await page.evaluate(SETTLED)
    const messages = await page.$$eval('.tx-log__message', (els) => els.map((el) => el.textContent))
    assert.ok(messages.length > 0)
    assert.ok(messages.every((m) => m.includes('chunk 777 ')), messages.join('\n'))
    await page.click('.tx-log__chip:has-text("error")')
    await page.waitForFunction(() => document.querySelector('.tx-log__chip[aria-pressed="true"]')?.textContent.toLowerCase().includes('error'))
    await page.evaluate(SETTLED)
    const levels = await page.$$eval('.tx-log__level', (els) => els.map((el) => el.textContent.toUpperCase()))
    assert.ok(levels.length > 0 && levels.every((l) => l === 'ERROR' || l === 'ERR'), levels.join(','))
  })

  it('shows the focus ring on the chips, the filter and the log body, reached by Tab, and reads new lines out', async () => {
    const { page } = browser
    await page.goto(`${server.url}/gallery/logbench.html`)
    await page.waitForFunction(() => 'logbench' in window)
    await page.evaluate(() => window.logbench.fill(20))
    await page.locator('.tx-log__chip').last().focus()
    await page.keyboard.press('Shift+Tab')
    const seen = []
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab')
      seen.push(
        await page.evaluate(() => {
          const el = document.activeElement
          const style = getComputedStyle(el)
          return `${el.className.split(' ')[0]} ${style.outlineStyle} ${style.outlineWidth}`
        }),
      )
    }
    assert.deepEqual(seen, ['tx-log__chip solid 2px', 'tx-log__filter solid 2px', 'tx-log__body solid 2px'])

    // Scrolling the focused body with the keyboard moves it; no line is read out for that.
    const before = await page.evaluate(() => document.querySelector('.tx-log__body').scrollTop)
    await page.keyboard.press('Home')
    await page.waitForFunction((top) => document.querySelector('.tx-log__body').scrollTop < top, before)
    await page.evaluate(() => window.logbench.append(2))
    const heard = await page.$$eval('.tx-log [role="log"] p', (ps) => ps.map((p) => p.textContent))
    // The first batch into the empty console is one summary; the two appended lines follow it.
    assert.equal(heard.length, 3, heard.join('\n'))
    assert.match(heard[0], /^20 new lines/)
    assert.match(heard[1], /step 20:/)
    assert.match(heard[2], /step 21:/)
  })
})
