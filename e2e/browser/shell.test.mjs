// The workspace shell in Chromium, against the built UI and the real devserver: the rail, the
// command palette, the "g" sequences, the account menu, the offline banner driven by the
// devserver's faults on the version probe, and axe on every state in both themes.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { expectAccessible } from './support/index.mjs'
import { DEMO } from './signin-support.mjs'
import { shootBothThemes, signInToWorkspace, workspaceInBrowser } from './workspace-support.mjs'

const BANNER = 'Offline — reconnecting to Torvex. Deploy actions are paused until the connection returns.'
const RAIL = ['Overview', 'Projects', 'Deployments', 'Servers', 'Metrics', 'Logs', 'Settings']

describe('workspace shell in a browser', () => {
  const ws = workspaceInBrowser({ viewport: { width: 1200, height: 760 } })

  const signIn = () => signInToWorkspace(ws.browser.page, ws.stack)

  async function seededProjects() {
    const { token } = await ws.stack.admin('POST', '/tokens', {})
    const res = await fetch(`${ws.stack.devserver.url}/backend/api/bootstrap`, { headers: { Authorization: `Bearer ${token}` } })
    return (await res.json()).projects
  }

  const railLink = (page, label) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('link', { name: label })

  async function highlighted(page) {
    const names = []
    for (const label of RAIL) {
      if (await railLink(page, label).evaluate((el) => el.classList.contains('rail__button--current'))) names.push(label)
    }
    return names
  }

  const shoot = (page, name) => shootBothThemes(page, `${name}`)

  it('the rail names its places by tooltip, navigates, and highlights only the current list', async () => {
    const page = await signIn()
    assert.deepEqual(await highlighted(page), ['Overview'])
    await expectAccessible(page, 'workspace shell')
    await shoot(page, 'shell')

    for (const label of RAIL) {
      await railLink(page, label).click()
      await page.waitForURL(`**/app/${label.toLowerCase()}`)
      assert.deepEqual(await highlighted(page), [label])
    }
    await railLink(page, 'Deployments').hover()
    await page.getByRole('tooltip', { name: 'Deployments' }).waitFor({ state: 'visible' })

    // A detail screen highlights nothing.
    await page.evaluate(() => {
      history.pushState({}, '', '/app/projects/p1')
      dispatchEvent(new PopStateEvent('popstate', { state: history.state }))
    })
    await page.waitForURL('**/app/projects/p1')
    await page.waitForFunction(() => !document.querySelector('.rail__button--current'))
  })

  it('the theme button switches the theme and words itself after it', async () => {
    const page = await signIn()
    const toLight = page.getByRole('button', { name: 'Switch to light' })
    await toLight.click()
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light')
    await page.getByRole('button', { name: 'Switch to dark' }).click()
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
  })

  it('a tip shown for the pointer goes when the pointer leaves a clicked button; keyboard focus shows it', async () => {
    const page = await signIn()
    const away = () => page.mouse.move(700, 400)
    // An icon-only control is named by its tip (aria-labelledby).
    const focusedName = () =>
      page.evaluate(() => document.getElementById(document.activeElement?.getAttribute('aria-labelledby') ?? '')?.textContent)

    await page.getByRole('button', { name: 'Switch to light' }).click()
    const themeTip = page.getByRole('tooltip', { name: 'Switch to dark' })
    await themeTip.waitFor({ state: 'visible' })
    await away()
    await themeTip.waitFor({ state: 'hidden' })
    assert.ok(await page.getByRole('button', { name: 'Switch to dark' }).evaluate((el) => el === document.activeElement))

    await railLink(page, 'Logs').click()
    await page.waitForURL('**/app/logs')
    await away()
    await page.getByRole('tooltip', { name: 'Logs' }).waitFor({ state: 'hidden' })

    // From the keyboard the focused control's tip shows, and moves with the focus.
    await page.keyboard.press('Tab')
    const next = await focusedName()
    assert.ok(RAIL.includes(next), `focus moved to ${next}`)
    await page.getByRole('tooltip', { name: next }).waitFor({ state: 'visible' })
    assert.equal(await page.locator('.tx-tooltip__tip--shown').count(), 1)
  })

  it('Ctrl+K opens the palette with every command and the projects; typing filters and Enter runs', async () => {
    const page = await signIn()
    await page.keyboard.press('Control+k')
    const palette = page.getByRole('dialog')
    await palette.waitFor()
    const options = palette.getByRole('option')
    const projects = await seededProjects()
    assert.ok(projects.length > 0, 'the devserver seeds projects')
    const labels = (await options.allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim())
    const expected = [
      ...RAIL.map((label) => `Go to ${label}`),
      'Quick deploy…',
      'New project…',
      'Keyboard shortcuts',
      'Open web dashboard',
      ...projects.map((p) => p.name),
    ]
    assert.equal(labels.length, expected.length, labels.join(' | '))
    expected.forEach((label, i) => assert.ok(labels[i].includes(label), `row ${i} "${labels[i]}" holds "${label}"`))
    await expectAccessible(page, 'command palette', { include: '[role="dialog"]' })
    await shoot(page, 'palette')

    await page.keyboard.type('deployments')
    const filtered = (await options.allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim())
    assert.equal(filtered.length, 1, filtered.join(' | '))
    assert.match(filtered[0], /Go to Deployments/)
    await page.keyboard.press('Enter')
    await page.waitForURL('**/app/deployments')
    await palette.waitFor({ state: 'detached' })

    // A project's own command opens its page; its repository finds it too.
    await page.keyboard.press('Control+k')
    await palette.waitFor()
    const last = projects.at(-1)
    await page.keyboard.type(`${last.github_owner}/${last.github_repo}`)
    await options.filter({ hasText: last.name }).first().click()
    await page.waitForURL(`**/app/projects/${last.id}`)
  })

  it('"g" then "d" opens the deployments list; typed into a field it does nothing', async () => {
    const page = await signIn()
    // Typed into the palette's search field, "g" "d" is text.
    await page.keyboard.press('Control+k')
    const field = page.getByRole('combobox')
    await field.waitFor()
    await page.keyboard.press('g')
    await page.keyboard.press('d')
    assert.equal(await field.inputValue(), 'gd')
    await page.keyboard.press('Escape')
    await field.waitFor({ state: 'detached' })
    assert.match(page.url(), /\/app\/overview$/)

    await page.keyboard.press('g')
    await page.keyboard.press('d')
    await page.waitForURL('**/app/deployments')
    await page.keyboard.press('g')
    await page.keyboard.press('o')
    await page.waitForURL('**/app/overview')
  })

  it('"?" opens the keyboard shortcuts list, Alt+D the quick-deploy dialog', async () => {
    const page = await signIn()
    await page.keyboard.press('Shift+?')
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' })
    await dialog.waitFor()
    const rows = await dialog.locator('.shortcuts__row').allInnerTexts()
    assert.equal(rows.length, 8)
    await expectAccessible(page, 'keyboard shortcuts', { include: '[role="dialog"]' })
    await shoot(page, 'shortcuts')
    await dialog.getByRole('button', { name: 'Close' }).click()
    await dialog.waitFor({ state: 'detached' })

    await page.keyboard.press('Alt+d')
    const quick = page.getByRole('dialog', { name: 'Quick deploy' })
    await quick.waitFor()
    await expectAccessible(page, 'quick deploy dialog', { include: '[role="dialog"]' })
  })

  const SHORTCUTS_BUTTON = 'Keyboard shortcuts (?)'
  // The focused control's name as its label or the tooltip that labels it gives it.
  const FOCUSED_NAME = () => {
    const el = document.activeElement
    const ids = el?.getAttribute('aria-labelledby')?.split(' ') ?? []
    const byIds = ids.map((id) => document.getElementById(id)?.textContent.trim() ?? '').join(' ').trim()
    return el?.getAttribute('aria-label') ?? (byIds || el?.textContent.trim() || '')
  }

  it('works without the mouse: sign in, Ctrl+K to a screen, a dialog opened and closed, focus given back', async () => {
    const { page } = ws.browser
    await page.goto(`${ws.stack.ui.url}/login`)
    // The form puts the focus in its e-mail field; everything after this is keys only.
    await page.getByLabel('Email address').focus()
    await page.keyboard.type(DEMO.email)
    await page.keyboard.press('Tab')
    await page.keyboard.type(DEMO.password)
    await page.keyboard.press('Enter')
    await page.waitForURL('**/app/overview')
    await page.getByRole('navigation', { name: 'Workspace' }).waitFor()

    await page.keyboard.press('Control+k')
    const palette = page.getByRole('dialog')
    await palette.waitFor()
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'combobox')
    await page.keyboard.type('servers')
    await page.keyboard.press('Enter')
    await page.waitForURL('**/app/servers')
    await palette.waitFor({ state: 'detached' })

    // Tab reaches the rail's keyboard-shortcuts button; Enter opens its dialog.
    let name = ''
    for (let i = 0; i < 20 && name !== SHORTCUTS_BUTTON; i++) {
      await page.keyboard.press('Tab')
      name = await page.evaluate(FOCUSED_NAME)
    }
    assert.equal(name, SHORTCUTS_BUTTON, 'the shortcuts button is reachable by Tab')
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' })
    await dialog.waitFor()
    const inDialog = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))
    assert.ok(await inDialog(), 'opening the dialog moves the focus into it')
    // Tab stays inside the dialog and reaches its Close button.
    let onClose = false
    for (let i = 0; i < 10 && !onClose; i++) {
      await page.keyboard.press('Tab')
      assert.ok(await inDialog(), 'Tab stays inside the open dialog')
      onClose = (await page.evaluate(FOCUSED_NAME)) === 'Close'
    }
    assert.ok(onClose, 'Close is reachable by Tab')
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    await page.waitForFunction(`(${FOCUSED_NAME})() === ${JSON.stringify(SHORTCUTS_BUTTON)}`)
    assert.match(page.url(), /\/app\/servers$/)
  })

  it('the account menu shows who is signed in, closes on an outside click, and signs out', async () => {
    const page = await signIn()
    const avatar = page.getByRole('button', { name: /, account of / })
    await avatar.click()
    const menu = page.locator('.account__panel')
    await menu.waitFor()
    assert.match(await menu.innerText(), /demo@torvex\.dev/)
    await expectAccessible(page, 'account menu')
    await shoot(page, 'account-menu')

    await page.locator('.shell__body').click({ position: { x: 400, y: 300 } })
    await menu.waitFor({ state: 'detached' })

    await avatar.click()
    await menu.getByRole('button', { name: 'Sign out' }).click()
    await page.waitForURL('**/login')
    // A signed-out visit to the workspace lands on sign-in again.
    await page.goto(`${ws.stack.ui.url}/app/deployments`)
    await page.waitForURL('**/login')
  })

  it('the offline banner follows the version probe: shown on HTTP 500, gone once it answers 200', async () => {
    await ws.stack.fault({ kind: 'status', status: 500, path: '/backend/api/version' })
    const page = await signIn()
    const banner = page.getByRole('status').filter({ hasText: BANNER })
    await banner.waitFor()
    assert.equal((await banner.innerText()).trim(), BANNER)
    await expectAccessible(page, 'workspace shell offline')
    await shoot(page, 'offline')
    const probes = await ws.stack.requests('/backend/api/version')
    assert.ok(probes.length >= 1)
    assert.ok(probes.every((r) => r.method === 'GET'))

    await ws.stack.admin('DELETE', '/faults')
    // The next probe comes with the 15 s interval.
    await banner.waitFor({ state: 'detached', timeout: 20_000 })

    // The web view's own offline event probes at once.
    await ws.browser.context.setOffline(true)
    await banner.waitFor({ timeout: 6_000 })
    await ws.browser.context.setOffline(false)
    await banner.waitFor({ state: 'detached', timeout: 6_000 })
  })
})
