// The settings screen in Chromium, against the built UI and the real devserver: every tab with axe
// in both themes, the Connect GitHub dialog and the row's re-check when it closes, the dashboard
// links, the plan without a subscription, the theme button, and the launch-at-login switch, which
// outside the desktop app stays off.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { expectAccessible } from './support/index.mjs'
import { DEMO } from './signin-support.mjs'
import { shootBothThemes, signInToWorkspace, workspaceInBrowser } from './workspace-support.mjs'

const STATUS_PATH = '/backend/api/auth/github-status'

describe('settings screen in a browser', () => {
  const ws = workspaceInBrowser({ viewport: { width: 1200, height: 760 } })

  async function openSettings() {
    const page = await signInToWorkspace(ws.browser.page, ws.stack)
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('link', { name: 'Settings' }).click()
    await page.waitForURL('**/app/settings')
    await page.getByRole('heading', { name: 'Settings' }).waitFor()
    return page
  }

  const tab = (page, label) => page.getByRole('tab', { name: label, exact: true })
  const panel = (page) => page.getByRole('tabpanel')
  const githubRow = (page) => panel(page).locator('.settings-row__detail')

  const shoot = (page, name) => shootBothThemes(page, `settings-${name}`)

  async function statusChecks() {
    return (await ws.stack.requests(STATUS_PATH)).filter((r) => r.method === 'GET')
  }

  /** The next page the context opens (what open_external does outside the desktop app). */
  async function openedUrl(action) {
    const popup = ws.browser.context.waitForEvent('page')
    await action()
    const page = await popup
    await page.waitForURL((url) => url.href !== 'about:blank')
    const url = page.url()
    await page.close()
    return url
  }

  it('shows each tab in order, the signed-in account first, accessible in both themes', async () => {
    const page = await openSettings()
    const labels = (await page.getByRole('tab').allTextContents()).map((t) => t.trim())
    assert.deepEqual(labels, ['Account', 'Git providers', 'Secrets', 'Plan', 'Appearance'])
    assert.equal(await tab(page, 'Account').getAttribute('aria-selected'), 'true')
    await panel(page).getByText('Robin Vale').waitFor()
    assert.equal((await panel(page).locator('.account__avatar').textContent()).trim(), 'RV')
    await panel(page).getByText(DEMO.email).waitFor()
    await expectAccessible(page, 'settings: account')
    await shoot(page, 'account')

    await tab(page, 'Git providers').click()
    await page.waitForFunction(() => document.querySelector('.settings-row__detail')?.textContent === 'Connected')
    assert.equal(await panel(page).locator('[data-status]').getAttribute('data-status'), 'live')
    await expectAccessible(page, 'settings: git providers')
    await shoot(page, 'git')

    await tab(page, 'Secrets').click()
    const secretsUrl = await openedUrl(() => panel(page).getByRole('button', { name: 'Manage secrets in web' }).click())
    assert.equal(secretsUrl, `${ws.stack.devserver.url}/dashboard/settings`)
    await expectAccessible(page, 'settings: secrets')
    await shoot(page, 'secrets')

    await tab(page, 'Plan').click()
    await panel(page).getByRole('button', { name: 'Manage plan in web' }).waitFor()
    await expectAccessible(page, 'settings: plan')
    await shoot(page, 'plan')

    await tab(page, 'Appearance').click()
    await panel(page).getByRole('switch', { name: 'Launch at login' }).waitFor()
    await expectAccessible(page, 'settings: appearance')
    await shoot(page, 'appearance')

    // Each visit starts again on the account tab.
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('link', { name: 'Overview' }).click()
    await page.waitForURL('**/app/overview')
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('link', { name: 'Settings' }).click()
    await page.waitForURL('**/app/settings')
    assert.equal(await tab(page, 'Account').getAttribute('aria-selected'), 'true')
  })

  it('closing the GitHub dialog re-checks the row, so a connection made in the ws.browser shows', async () => {
    await ws.stack.admin('POST', '/state', { github_connected: false })
    const page = await openSettings()
    await tab(page, 'Git providers').click()
    await page.waitForFunction(() => document.querySelector('.settings-row__detail')?.textContent === 'Not connected')
    assert.equal(await panel(page).locator('[data-status]').getAttribute('data-status'), 'queued')

    await panel(page).getByRole('button', { name: 'Manage' }).click()
    const dialog = page.getByRole('dialog', { name: 'Connect GitHub' })
    await dialog.getByRole('button', { name: 'Connect in web' }).waitFor()
    await dialog.getByRole('button', { name: 'Recheck connection' }).waitFor()
    await expectAccessible(page, 'connect GitHub dialog: not connected')
    await shoot(page, 'dialog-not-connected')
    const connectUrl = await openedUrl(() => dialog.getByRole('button', { name: 'Connect in web' }).click())
    assert.equal(connectUrl, `${ws.stack.devserver.url}/dashboard/settings`)

    // The user connects in the ws.browser; the dialog's recheck sees it.
    await ws.stack.admin('POST', '/state', { github_connected: true })
    await dialog.getByRole('button', { name: 'Recheck connection' }).click()
    await dialog.getByText('GitHub is connected.').waitFor()
    await dialog.getByRole('button', { name: 'Recheck connection' }).waitFor()
    await expectAccessible(page, 'connect GitHub dialog: connected')
    await shoot(page, 'dialog-connected')
    assert.equal(await githubRow(page).textContent(), 'Not connected', 'the row waits for the dialog to close')

    const before = (await statusChecks()).length
    await dialog.getByRole('button', { name: 'Close', exact: true }).last().click()
    await dialog.waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.querySelector('.settings-row__detail')?.textContent === 'Connected')
    assert.equal(await panel(page).locator('[data-status]').getAttribute('data-status'), 'live')
    assert.equal((await statusChecks()).length, before + 1, 'one check when the dialog closed')
  })

  it('a failing status check says so with "Try again", and the dialog offers to connect', async () => {
    // The screen's check and the dialog's check each fail after the client's two retries.
    await ws.stack.fault({ kind: 'status', status: 500, path: STATUS_PATH, method: 'GET', times: 6 })
    const page = await openSettings()
    await tab(page, 'Git providers').click()
    await page.getByRole('button', { name: 'Manage' }).waitFor()
    // Wait until the screen's three attempts have been answered, then open the dialog.
    const deadline = Date.now() + 15000
    while ((await statusChecks()).length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100))
    await panel(page).getByRole('alert').filter({ hasText: 'Could not check GitHub' }).waitFor()
    assert.equal(await githubRow(page).textContent(), 'Not known')
    await panel(page).getByRole('button', { name: 'Manage' }).click()
    const dialog = page.getByRole('dialog', { name: 'Connect GitHub' })
    await dialog.getByRole('button', { name: 'Checking…' }).waitFor()
    // The dialog's own check finishes (three more failures): the button reads its name again.
    await dialog.getByRole('button', { name: 'Recheck connection' }).waitFor({ timeout: 15000 })
    await dialog.getByRole('button', { name: 'Connect in web' }).waitFor()
    assert.equal(await dialog.getByText('GitHub is connected.').count(), 0)
    assert.equal(await githubRow(page).textContent(), 'Not known')
    const faulted = (await statusChecks()).filter((r) => r.fault === 'status')
    assert.equal(faulted.length, 6)

    // The faults are used up: closing re-checks and the row learns the answer.
    await dialog.getByRole('button', { name: 'Close', exact: true }).last().click()
    await page.waitForFunction(() => document.querySelector('.settings-row__detail')?.textContent === 'Connected')
  })

  it('reads the plan as Free without a subscription and still opens the billing page', async () => {
    await ws.stack.admin('POST', '/state', { subscription: null })
    const page = await openSettings()
    await tab(page, 'Plan').click()
    assert.equal((await panel(page).locator('.plan__name').textContent()).trim(), 'Free')
    assert.equal((await panel(page).locator('.tx-chip').textContent()).trim(), 'free')
    const url = await openedUrl(() => panel(page).getByRole('button', { name: 'Manage plan in web' }).click())
    assert.equal(url, `${ws.stack.devserver.url}/dashboard/billing`)
  })

  it('the theme button switches the whole UI and back; launch at login stays off outside the app', async () => {
    const page = await openSettings()
    await tab(page, 'Appearance').click()
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme)
    assert.equal(await theme(), 'dark')
    await panel(page).getByText('Dark', { exact: true }).waitFor()
    await panel(page).getByRole('button', { name: 'Switch to light' }).click()
    assert.equal(await theme(), 'light')
    await panel(page).getByText('Light', { exact: true }).waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('tx-theme')), 'light')
    await panel(page).getByRole('button', { name: 'Switch to dark' }).click()
    assert.equal(await theme(), 'dark')

    const toggle = panel(page).getByRole('switch', { name: 'Launch at login' })
    assert.equal(await toggle.getAttribute('aria-checked'), 'false')
    await toggle.click()
    // The theme button's round trip after the click is the marker that the click was handled.
    await panel(page).getByRole('button', { name: 'Switch to light' }).click()
    await panel(page).getByRole('button', { name: 'Switch to dark' }).click()
    assert.equal(await toggle.getAttribute('aria-checked'), 'false')
    assert.equal(await toggle.isEnabled(), true)
  })
})
