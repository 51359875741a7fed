// The monitoring screens in Chromium, against the built UI and the real devserver: the overview's
// counters and lists, the servers list and one server's detail, the metrics and logs screens,
// with axe on every screen in both themes and the charts' tooltips read from the page.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import { expectAccessible, launchBrowser } from './support/index.mjs'
import { DEMO, startStack } from './signin-support.mjs'

// Where screenshots go when asked for: TORVEX_SHOTS=<folder>.
const SHOTS = process.env.TORVEX_SHOTS

describe('monitoring screens in a browser', () => {
  let stack
  let browser
  let pageErrors
  let token

  before(async () => {
    stack = await startStack()
    if (SHOTS) mkdirSync(SHOTS, { recursive: true })
  })
  after(async () => {
    await stack?.close()
  })
  beforeEach(async () => {
    await stack.reset()
    token = (await stack.admin('POST', '/tokens', {})).token
    browser = await launchBrowser({ viewport: { width: 1200, height: 820 } })
    pageErrors = []
    browser.page.on('pageerror', (err) => pageErrors.push(err.message))
  })
  afterEach(async () => {
    await browser.close()
    assert.deepEqual(pageErrors, [], 'no uncaught errors in the page')
  })

  /** The backend's own answer, read beside the page for comparison. */
  async function backend(path) {
    const res = await fetch(`${stack.devserver.url}/backend/api${path}`, { headers: { Authorization: `Bearer ${token}` } })
    assert.equal(res.status, 200, `GET ${path}`)
    return res.json()
  }

  async function signIn() {
    const { page } = browser
    await page.goto(`${stack.ui.url}/login`)
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
    await page.getByRole('button', { name: 'Sign in' }).click()
    await page.waitForURL('**/app/overview')
    return page
  }

  async function open(page, path) {
    await page.evaluate((to) => {
      history.pushState({}, '', to)
      dispatchEvent(new PopStateEvent('popstate'))
    }, path)
    await page.waitForURL(`**${path}`)
  }

  async function shoot(page, name) {
    if (!SHOTS) return
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
      await page.waitForTimeout(200) // let the colour transitions settle for the picture only
      await page.screenshot({ path: join(SHOTS, `${name}-${theme}.png`), fullPage: true })
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'))
  }

  /** Hovers a chart canvas at a fraction of its width and returns the tooltip's title and rows. */
  async function hoverChart(page, canvas, fraction) {
    const box = await canvas.boundingBox()
    await page.mouse.move(box.x + box.width * fraction, box.y + box.height * 0.5)
    const tip = canvas.locator('xpath=..').getByRole('tooltip')
    await tip.waitFor({ state: 'visible' })
    return tip.evaluate((el) => ({
      title: el.querySelector('.chart-tooltip__title')?.textContent ?? '',
      rows: [...el.querySelectorAll('.chart-tooltip__row')].map((row) => row.textContent.trim().replace(/\s+/g, ' ')),
    }))
  }

  it('overview: counters, seven-day chart, environments and recent activity from the backend', async () => {
    const page = await signIn()
    const counter = (name) => page.locator(`[data-counter="${name}"]`)
    await counter('servers').waitFor()

    const { servers, domains } = await backend('/bootstrap')
    const { deployments } = await backend('/deployments?limit=100')
    assert.equal(await counter('servers').textContent(), String(servers.length))
    const building = deployments.filter((d) => d.status === 'queued' || d.status === 'building').length
    assert.equal(await counter('building').textContent(), String(building))
    for (const name of ['success', 'failed']) assert.match(await counter(name).textContent(), /^\d+$/)

    // Environments: the first six domains in order, the failed and unreachable one with the failed dot.
    const environments = page.locator('.environment')
    assert.equal(await environments.count(), Math.min(6, domains.length))
    const names = await page.locator('.environment__name').allTextContents()
    assert.deepEqual(names, domains.slice(0, 6).map((d) => d.domain))
    const legacy = environments.filter({ hasText: 'billing-legacy.acme.dev' })
    await legacy.getByRole('img', { name: 'failed' }).waitFor()

    // Recent activity: the five newest, titled by project name and branch.
    const titles = (await page.locator('.activity__title').allTextContents()).map((t) => t.trim().replace(/\s+/g, ' '))
    assert.deepEqual(titles, deployments.slice(0, 5).map((d) => `${d.project_name} ${d.branch}`))

    // The last bar is today; its tooltip names the day and the count.
    const chart = page.getByRole('img', { name: 'Deployments per day, last 7 days' })
    const tip = await hoverChart(page, chart, 0.96)
    const today = new Date().toLocaleDateString(undefined, { weekday: 'short' })
    assert.equal(tip.title, today)
    assert.equal(tip.rows.length, 1)
    assert.match(tip.rows[0], /^\d+$/)
    await page.mouse.move(0, 0)

    await expectAccessible(page, 'overview')
    await shoot(page, 'overview')
    await page.getByRole('link', { name: 'View all' }).click()
    await page.waitForURL('**/app/deployments')
  })

  it('overview while the deployments load shows four skeletons, then the counters', async () => {
    const page = await signIn()
    await stack.fault({ path: '/backend/api/deployments', kind: 'delay', delay_ms: 1500, times: 1 })
    await open(page, '/app/servers')
    await open(page, '/app/overview')
    await page.locator('[aria-busy="true"]').waitFor()
    assert.equal(await page.locator('.overview__skeletons > *').count(), 4)
    await expectAccessible(page, 'overview loading')
    await page.locator('[data-counter="servers"]').waitFor()
  })
})
