// Sign-in and start-up when things go wrong, in Chromium against the built UI and the real
// devserver: leaving a connecting screen that cannot load the account, failures read as
// sentences, Enter after a refused sign-in, and a workspace whose code fails to load. Every flow
// also checks that the page raised no error and left no promise rejection unhandled.
import assert from 'node:assert/strict'
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import { launchBrowser } from './support/index.mjs'
import { DEMO, HISTORY_RECORDER, historyRecord, startStack } from './signin-support.mjs'

const BOOTSTRAP = '/backend/api/bootstrap'
const LOGIN = '/bralen/api/auth/login'
const SCREEN_CHANGE_FAILED = 'Torvex could not open the next screen. Please try again.'
const KEYRING_NOTICE =
  'Torvex could not save your sign-in in the system keyring. You stay signed in until you close Torvex; next time you will be asked to sign in again.'
const BRALEN_NETWORK = 'Network error while contacting Bralen. Please check your connection and try again.'

/** Installed before any page script: local storage refuses to keep the sign-in token. */
const REFUSE_TOKEN_STORAGE = () => {
  const setItem = Storage.prototype.setItem
  Storage.prototype.setItem = function (key, value) {
    if (this === window.localStorage && key === 'torvex_access_token') {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
    }
    return setItem.call(this, key, value)
  }
}

describe('sign-in and start-up under faults', () => {
  let stack
  let browser
  let pageErrors

  before(async () => {
    stack = await startStack()
  })
  after(async () => {
    await stack?.close()
  })

  beforeEach(async () => {
    await stack.reset()
    browser = await launchBrowser()
    await browser.context.addInitScript(HISTORY_RECORDER)
    pageErrors = []
    browser.page.on('pageerror', (err) => pageErrors.push(err.message))
  })
  afterEach(async () => {
    const record = await historyRecord(browser.page).catch(() => null)
    await browser.close()
    assert.deepEqual(pageErrors, [], 'no uncaught errors in the page')
    assert.deepEqual(record?.rejections ?? [], [], 'no unhandled promise rejections')
  })

  /** A start with a remembered sign-in that Bralen accepts: splash, then connecting. */
  async function startRemembered(page) {
    const { token } = await stack.admin('POST', '/tokens')
    await page.goto(`${stack.ui.url}/login`)
    await page.evaluate((t) => {
      localStorage.setItem('torvex_onboarded', 'true')
      localStorage.setItem('torvex_access_token', t)
    }, token)
    await page.goto(`${stack.ui.url}/`)
  }

  const problem = (page) => page.locator('.connecting__error')

  /** Waits until the connecting screen's error reads `text` (it may already read something else). */
  const problemReads = (page, text) =>
    page.waitForFunction((t) => document.querySelector('.connecting__error')?.textContent === t, text)

  it('a keyring that refuses the sign-in keeps it for this window; Sign out leaves a failing connecting screen', async () => {
    const { page } = browser
    await browser.context.addInitScript(REFUSE_TOKEN_STORAGE)
    await stack.fault({
      kind: 'status',
      status: 403,
      path: BOOTSTRAP,
      body: { error: 'This account has no access to Torvex' },
    })
    await page.goto(`${stack.ui.url}/login`)
    await page.locator('form').waitFor()
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
    await page.getByLabel('Remember me').check()
    await page.getByRole('button', { name: 'Sign in' }).click()

    await page.getByText('Could not reach Torvex').waitFor()
    assert.equal(await problem(page).textContent(), 'This account has no access to Torvex')
    // The keyring's refusal is told in the workspace, which this account never reaches.
    assert.equal(await page.getByText(KEYRING_NOTICE).count(), 0)
    // signed in for this window all the same
    assert.ok(await page.evaluate(() => sessionStorage.getItem('torvex_access_token')))
    assert.equal(await page.getByRole('button', { name: 'Try again' }).isVisible(), true)

    await page.getByRole('button', { name: 'Sign out' }).click()
    await page.locator('form').waitFor()
    assert.equal(new URL(page.url()).pathname, '/login')
    const moves = (await historyRecord(page)).moves
    assert.deepEqual(moves.at(-1), { how: 'replace', path: '/login' })
    assert.deepEqual(
      await page.evaluate(() => [sessionStorage.getItem('torvex_access_token'), localStorage.getItem('torvex_user')]),
      [null, null],
    )
    const logout = await stack.requests('/bralen/api/auth/logout')
    assert.deepEqual(logout.map((r) => r.status), [200])
    assert.equal((await stack.requests(BOOTSTRAP)).length, 1, 'a 403 is not retried')
    // nor on the sign-in screen
    assert.equal(await page.getByText(KEYRING_NOTICE).count(), 0)
  })

  it('failures on the way in read as sentences: refused, not JSON, dropped, slow', async () => {
    const { page } = browser
    const connect = `Could not connect to the Torvex server at ${new URL(stack.devserver.url).host}.`
    await page.route(`**${BOOTSTRAP}`, (route) => route.abort('connectionrefused'), { times: 1 })
    await startRemembered(page)
    await problemReads(page, connect)
    assert.equal(new URL(page.url()).pathname, '/connecting')

    await stack.fault({ kind: 'bad_json', path: BOOTSTRAP, times: 1 })
    await page.getByRole('button', { name: 'Try again' }).click()
    await problemReads(page, 'The Torvex server sent a reply that could not be read (HTTP 200, not JSON).')

    await stack.fault({ kind: 'drop', path: BOOTSTRAP })
    await page.getByRole('button', { name: 'Try again' }).click()
    await problemReads(page, connect)
    assert.ok((await stack.requests(BOOTSTRAP)).some((r) => r.fault === 'drop'))

    // Slow is not failed: the spinner stays up until the answer comes.
    await stack.admin('DELETE', '/faults')
    await stack.fault({ kind: 'delay', delay_ms: 1500, path: BOOTSTRAP, times: 1 })
    await page.getByRole('button', { name: 'Try again' }).click()
    await page.getByText('Connecting to Torvex…').waitFor()
    await page.waitForURL('**/app/overview')
    const last = (await stack.requests(BOOTSTRAP)).at(-1)
    assert.deepEqual([last.fault, last.status], ['delay', 200])
  })

  it('the form takes the focus; Enter after a refusal sends it again; no reply reads as a network error', async () => {
    const { page } = browser
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('name'))
    await page.goto(`${stack.ui.url}/login`)
    await page.locator('form').waitFor()
    await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'email')

    await page.keyboard.type(DEMO.email)
    await page.keyboard.press('Tab')
    await page.keyboard.type('not-the-password')
    await page.keyboard.press('Enter')
    const banner = page.getByRole('alert')
    await banner.waitFor()
    assert.equal((await banner.textContent()).trim(), 'Invalid email or password')
    await page.getByRole('button', { name: 'Sign in' }).and(page.locator(':enabled')).waitFor()
    assert.equal(await focusedName(), 'password')

    // Enter again, without typing anything: a second attempt goes out.
    const second = page.waitForResponse((r) => r.url().endsWith(LOGIN))
    await page.keyboard.press('Enter')
    assert.equal((await second).status(), 401)
    await page.getByRole('button', { name: 'Sign in' }).and(page.locator(':enabled')).waitFor()
    assert.equal(await focusedName(), 'password')

    // Bralen dropping the connection: the network row of the sign-in texts.
    await stack.fault({ kind: 'drop', path: LOGIN })
    await page.keyboard.press('Enter')
    await page.waitForFunction(
      (t) => document.querySelector('[role=alert]')?.textContent?.trim() === t,
      BRALEN_NETWORK,
    )
    const attempts = await stack.requests(LOGIN)
    assert.deepEqual(attempts.slice(0, 2).map((r) => r.status), [401, 401])
    assert.ok(attempts.slice(2).length >= 1 && attempts.slice(2).every((r) => r.fault === 'drop'))
    assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), 'not-the-password')
  })

  it('a workspace whose code fails to load ends in the error state with Try again, not a spinner', async () => {
    const { page } = browser
    let blocked = 0
    await page.route('**/assets/ShellView-*.js', (route) => {
      blocked += 1
      return route.abort('connectionreset')
    })
    await startRemembered(page)
    await page.getByText('Could not reach Torvex').waitFor()
    assert.equal(await problem(page).textContent(), SCREEN_CHANGE_FAILED)
    assert.equal(await page.getByText('Connecting to Torvex…').count(), 0)
    assert.equal(new URL(page.url()).pathname, '/connecting')
    assert.ok(blocked >= 1)

    await page.unrouteAll()
    await page.getByRole('button', { name: 'Try again' }).click()
    await page.waitForURL('**/app/overview')
  })
})
