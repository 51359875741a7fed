// Sign-in and start-up in Chromium, against the built UI and the real devserver: first run,
// wrong password, empty form, remember me across a reload, an existing Bralen session, and a
// failing "/bootstrap" with "Try again".
import assert from 'node:assert/strict'
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import { expectAccessible, launchBrowser } from './support/index.mjs'
import { DEMO, HISTORY_RECORDER, historyRecord, startStack } from './signin-support.mjs'

/** The focused element: its name as a screen reader would read it here, and its focus ring. */
const FOCUSED = () => {
  const el = document.activeElement
  const name =
    el.getAttribute('aria-label') ?? (el.labels?.[0] ?? el).textContent.replace(/\s+/g, ' ').trim()
  const style = getComputedStyle(el)
  const outline = `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`
  return { name, outline, ring: style.outlineStyle === 'solid' && Number.parseFloat(style.outlineWidth) >= 2 }
}

describe('sign-in and start-up in a browser', () => {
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

  async function signInForm(page) {
    await page.goto(`${stack.ui.url}/login`)
    await page.locator('form').waitFor()
  }

  it('first run: splash → welcome → sign-in → connecting → overview, every move replacing the entry', async () => {
    const { page } = browser
    await page.goto(`${stack.ui.url}/`)
    await page.getByRole('heading', { name: 'You already own the server.' }).waitFor()
    await expectAccessible(page, 'welcome')
    await page.getByRole('button', { name: 'Next' }).click()
    await page.getByRole('heading', { name: 'Torvex just drives it.' }).waitFor()
    await page.getByRole('button', { name: 'Next' }).click()
    await page.getByRole('heading', { name: 'Deployment as a boring ritual.' }).waitFor()
    await page.getByRole('button', { name: 'Get started' }).click()

    await page.getByRole('heading', { name: 'Sign in to Torvex' }).waitFor()
    await page.locator('form').waitFor()
    await expectAccessible(page, 'sign-in, empty form')
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
    const loginRequest = page.waitForRequest((r) => r.url().endsWith('/bralen/api/auth/login'))
    await page.getByRole('button', { name: 'Sign in' }).click()
    await page.waitForURL('**/app/overview')

    const record = await historyRecord(page)
    const paths = record.moves.map((m) => m.path)
    const firstOf = (p) => paths.indexOf(p)
    assert.ok(
      firstOf('/splash') < firstOf('/welcome') &&
        firstOf('/welcome') < firstOf('/login') &&
        firstOf('/login') < firstOf('/connecting') &&
        firstOf('/connecting') < firstOf('/app/overview'),
      `history went ${paths.join(' → ')}`,
    )
    const startUp = record.moves.filter((m) => !m.path.startsWith('/app/') || m.path === '/app/overview')
    assert.deepEqual(
      startUp.filter((m) => m.how === 'push'),
      [],
      'start-up moves replace the current entry',
    )
    assert.equal(await page.evaluate(() => localStorage.getItem('torvex_onboarded')), 'true')

    // The sign-in went to Bralen with the identity headers; the summary was fetched with the token.
    const login = await loginRequest
    assert.deepEqual(login.postDataJSON(), { email: DEMO.email, password: DEMO.password, app: 'torvex' })
    const sent = await login.allHeaders()
    assert.ok('x-app-id' in sent && 'x-api-key' in sent, `sign-in headers: ${Object.keys(sent).join(', ')}`)
    const [bootstrap] = await stack.requests('/backend/api/bootstrap')
    assert.match(bootstrap.headers.authorization, /^Bearer bt_/)
    assert.equal(bootstrap.headers['x-requested-with'], 'XMLHttpRequest')
    // Not remembered: the token lives in this window only.
    const stored = await page.evaluate(() => ({
      local: localStorage.getItem('torvex_access_token'),
      session: sessionStorage.getItem('torvex_access_token'),
    }))
    assert.equal(stored.local, null)
    assert.equal(stored.session, bootstrap.headers.authorization.slice('Bearer '.length))
    // ...so a new window of the same profile starts at sign-in.
    const other = await browser.context.newPage()
    await other.goto(`${stack.ui.url}/`)
    await other.locator('form').waitFor()
    assert.equal(new URL(other.url()).pathname, '/login')
    await other.close()
  })

  it('a wrong password shows the service\'s words and keeps what was typed', async () => {
    const { page } = browser
    await signInForm(page)
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill('not-the-password')
    await page.getByRole('button', { name: 'Sign in' }).click()

    const banner = page.getByRole('alert')
    await banner.waitFor()
    assert.equal((await banner.textContent()).trim(), 'Invalid email or password')
    await expectAccessible(page, 'sign-in with the error banner')
    assert.equal(await page.getByLabel('Email address').inputValue(), DEMO.email)
    assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), 'not-the-password')
    assert.equal(new URL(page.url()).pathname, '/login')
    assert.equal(await page.getByRole('button', { name: 'Sign in' }).isEnabled(), true)
  })

  it('signs in with the keyboard alone, every control in order with a visible focus ring', async () => {
    const { page } = browser
    await signInForm(page)
    // The form puts the focus in its first field; Tab walks the rest in order.
    await page.waitForFunction(() => document.activeElement?.labels?.[0]?.textContent.trim() === 'Email address')
    const stops = [await page.evaluate(FOCUSED)]
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab')
      stops.push(await page.evaluate(FOCUSED))
    }
    assert.deepEqual(
      stops.map((s) => s.name),
      ['Email address', 'Password', 'Show password', 'Remember me', 'Sign in'],
    )
    for (const stop of stops) assert.ok(stop.ring, `${stop.name} shows a focus ring (outline ${stop.outline})`)

    for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+Tab')
    assert.equal((await page.evaluate(FOCUSED)).name, 'Email address')
    await page.keyboard.type(DEMO.email)
    await page.keyboard.press('Tab')
    await page.keyboard.type(DEMO.password)
    await page.keyboard.press('Enter')
    await page.waitForURL('**/app/overview')
  })

  it('an empty or malformed form sends no request', async () => {
    const { page } = browser
    await signInForm(page)
    const submit = page.getByRole('button', { name: 'Sign in' })
    await submit.click()
    await page.getByLabel('Email address').fill('not-an-address')
    await page.getByLabel('Password', { exact: true }).fill('whatever')
    await page.getByLabel('Password', { exact: true }).press('Enter')
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill('')
    await submit.click()

    const invalid = await page.evaluate(() => [...document.querySelectorAll('form input:invalid')].map((i) => i.name))
    assert.deepEqual(invalid, ['password'])
    assert.deepEqual(await stack.requests('/bralen/api/auth/login'), [])
    assert.equal(await page.getByRole('alert').count(), 0)
  })

  it('remember me, then a reload, goes straight to connecting and into the workspace', async () => {
    const { page } = browser
    await page.goto(`${stack.ui.url}/login`)
    await page.evaluate(() => localStorage.setItem('torvex_onboarded', 'true'))
    await page.locator('form').waitFor()
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
    await page.getByLabel('Remember me').check()
    await page.getByRole('button', { name: 'Sign in' }).click()
    await page.waitForURL('**/app/overview')

    await page.reload()
    await page.waitForURL('**/app/overview')

    // A new window of the same browser profile: no per-window storage, only what was remembered.
    const next = await browser.context.newPage()
    next.on('pageerror', (err) => pageErrors.push(err.message))
    await next.goto(`${stack.ui.url}/`)
    await next.waitForURL('**/app/overview')
    const paths = (await historyRecord(next)).moves.map((m) => m.path)
    assert.ok(paths.includes('/connecting'), `history went ${paths.join(' → ')}`)
    assert.ok(!paths.includes('/login') && !paths.includes('/welcome'), `history went ${paths.join(' → ')}`)
    assert.equal(await next.evaluate(() => sessionStorage.getItem('torvex_access_token')), null)
    await next.close()
  })

  it('a refused remembered token lands on sign-in and is forgotten', async () => {
    const { page } = browser
    const { token } = await stack.admin('POST', '/tokens', { ttl_ms: 1 })
    await page.goto(`${stack.ui.url}/login`)
    await page.evaluate((t) => {
      localStorage.setItem('torvex_onboarded', 'true')
      localStorage.setItem('torvex_access_token', t)
      localStorage.setItem('torvex_user', '{"id":"usr_demo"}')
    }, token)
    await page.goto(`${stack.ui.url}/`)
    await page.locator('form').waitFor()
    assert.equal(new URL(page.url()).pathname, '/login')
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('torvex_access_token'), localStorage.getItem('torvex_user')]),
      [null, null],
    )
    assert.equal(await page.getByRole('alert').count(), 0)
  })

  it('continues with a Bralen session the browser already holds', async () => {
    const { page } = browser
    await page.goto(`${stack.devserver.url}/__admin/web-session/start`)
    await page.goto(`${stack.ui.url}/login`)
    await page.getByText("You're signed in to Bralen as").waitFor()
    assert.equal(await page.locator('strong').textContent(), DEMO.email)
    await page.getByRole('button', { name: 'Continue with Bralen' }).click()
    await page.waitForURL('**/app/overview')
    const [check] = await stack.requests('/bralen/api/auth/me')
    assert.match(check.headers.cookie ?? '', /bralen_session=/)
    assert.equal(check.headers.authorization, undefined)
    // always remembered, whatever the check box said
    assert.ok(await page.evaluate(() => localStorage.getItem('torvex_access_token')))
  })

  it('a session without a token falls back to the form with an explanation', async () => {
    const { page } = browser
    await page.goto(`${stack.devserver.url}/__admin/web-session/start?with_token=0`)
    await page.goto(`${stack.ui.url}/login`)
    await page.getByRole('button', { name: 'Continue with Bralen' }).click()
    const banner = page.getByRole('alert')
    await banner.waitFor()
    assert.equal(
      (await banner.textContent()).trim(),
      'Signed in to Bralen, but could not complete sign-in automatically. Use email and password below.',
    )
    await page.locator('form').waitFor()
  })

  it('three 500s on /bootstrap show "Could not reach Torvex" after the retry waits; Try again recovers', async () => {
    const { page } = browser
    // The first answer is held back long enough to check the working state of the screen.
    await stack.fault({ kind: 'status', status: 500, path: '/backend/api/bootstrap', times: 1, delay_ms: 6000 })
    await stack.fault({ kind: 'status', status: 500, path: '/backend/api/bootstrap', times: 2 })
    await signInForm(page)
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
    await page.getByRole('button', { name: 'Sign in' }).click()

    await page.getByText('Connecting to Torvex…').waitFor()
    await expectAccessible(page, 'connecting, working')
    // The screen only moves on from working to failed, so it was working during the whole check.
    assert.equal(await page.getByText('Could not reach Torvex').count(), 0)
    await page.getByText('Could not reach Torvex').waitFor({ timeout: 20000 })
    assert.equal(await page.locator('.connecting__error').textContent(), 'Injected fault: HTTP 500')
    await expectAccessible(page, 'connecting, failed')
    const attempts = await stack.requests('/backend/api/bootstrap')
    assert.deepEqual(attempts.map((r) => r.status), [500, 500, 500])
    // The waits between attempts, as the devserver saw them arrive: 1000 ms, then 2000 ms.
    const [a, b, c] = attempts.map((r) => Date.parse(r.at))
    assert.ok(b - a >= 990 && c - b >= 1990, `attempts ${b - a} ms and ${c - b} ms apart`)

    await page.getByRole('button', { name: 'Try again' }).click()
    await page.waitForURL('**/app/overview')
  })

  it('a 401 on /bootstrap signs out and returns to sign-in', async () => {
    const { page } = browser
    await stack.fault({ kind: 'status', status: 401, path: '/backend/api/bootstrap', times: 1 })
    await signInForm(page)
    await page.getByLabel('Email address').fill(DEMO.email)
    await page.getByLabel('Password', { exact: true }).fill(DEMO.password)
    await page.getByRole('button', { name: 'Sign in' }).click()
    // the client's jump to sign-in pushes a new entry, unlike the start-up moves
    await page.waitForFunction(() =>
      window.__signinRecord.moves.some((m) => m.how === 'push' && m.path === '/login'),
    )
    await page.locator('form').waitFor()
    assert.equal(new URL(page.url()).pathname, '/login')
    assert.equal(await page.evaluate(() => sessionStorage.getItem('torvex_access_token')), null)
    const logout = await stack.requests('/bralen/api/auth/logout')
    assert.equal(logout.length, 1)
  })
})
