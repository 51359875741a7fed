// Shared by the browser tests of the workspace: the stack (devserver and the UI built for it), a
// fresh browser for every test whose page must raise no uncaught error, signing in, and pictures
// in both themes for a person to look at.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, afterEach, before, beforeEach } from 'node:test'
import { launchBrowser } from './support/index.mjs'
import { DEMO, startStack } from './signin-support.mjs'

// Where screenshots go when asked for: TORVEX_SHOTS=<folder>. They are not compared.
const SHOTS = process.env.TORVEX_SHOTS

/**
 * Installs the hooks of a describe block: one stack for the block, a new browser for each test,
 * and after each test the check that the page raised no uncaught error. Read `stack` and
 * `browser` from the returned object inside the tests.
 */
export function workspaceInBrowser({ viewport = { width: 1200, height: 760 } } = {}) {
  const ctx = { stack: null, browser: null, pageErrors: [] }
  before(async () => {
    ctx.stack = await startStack()
  })
  after(async () => {
    await ctx.stack?.close()
  })
  beforeEach(async () => {
    await ctx.stack.reset()
    ctx.browser = await launchBrowser({ viewport })
    ctx.pageErrors = []
    ctx.browser.page.on('pageerror', (err) => ctx.pageErrors.push(err.message))
  })
  afterEach(async () => {
    await ctx.browser.close()
    assert.deepEqual(ctx.pageErrors, [], 'no uncaught errors in the page')
  })
  return ctx
}

/** Signs the demo user in through the form and waits for the workspace's overview. */
export async function signInToWorkspace(page, stack) {
  await page.goto(`${stack.ui.url}/login`)
  await page.getByLabel('Email address').fill(DEMO.email)
  await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
  await page.getByRole('button', { name: 'Sign in' }).click()
  await page.waitForURL('**/app/overview')
  await page.getByRole('navigation', { name: 'Workspace' }).waitFor()
  return page
}

/**
 * With TORVEX_SHOTS set, pictures of the page in the dark and the light theme as `{name}-{theme}.png`
 * (and whatever `more(theme)` takes after each), once the colour transitions are over.
 */
export async function shootBothThemes(page, name, { fullPage = false, more } = {}) {
  if (!SHOTS) return
  mkdirSync(SHOTS, { recursive: true })
  await page.mouse.move(1, 1)
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
    )
    await page.screenshot({ path: join(SHOTS, `${name}-${theme}.png`), fullPage })
    if (more) await more(theme, (suffix) => page.screenshot({ path: join(SHOTS, `${name}-${theme}-${suffix}.png`) }))
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'))
}
