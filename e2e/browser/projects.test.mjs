// Projects and quick deploy in Chromium against the devserver: quick deploy from Alt+D (slow and
// failing backend, switching projects mid-load, the no-domain path), the projects list and the New
// project dialog, and the project detail screen with deploy and rollback. Every "sent once" and
// "sent nothing" is read from the devserver's request log; axe runs on every screen and dialog state.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { expectAccessible, launchBrowser } from './support/index.mjs'
import { startStack } from './signin-support.mjs'

// Screenshots for a person to look at, both themes, when TORVEX_SHOTS names a folder; not compared.
const SHOTS = process.env.TORVEX_SHOTS

async function shoot(page, name) {
  if (!SHOTS) return
  mkdirSync(SHOTS, { recursive: true })
  await page.mouse.move(1, 1)
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
    )
    await page.screenshot({ path: join(SHOTS, `${name}-${theme}.png`) })
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'))
}

const DEPLOY_PATH = '/backend/api/deployments/deploy-commit'

describe('projects and quick deploy in Chromium', () => {
  let stack
  let browser
  before(async () => {
    stack = await startStack()
    browser = await launchBrowser({ viewport: { width: 1280, height: 860 } })
    browser.page.on('pageerror', (err) => console.log('PAGE ERROR', err.message))
  })
  after(async () => {
    await browser?.close()
    await stack?.close()
  })

  /** A remembered sign-in, the way in through splash and connecting, to the overview. */
  async function signIn() {
    const { page } = browser
    const { token } = await stack.admin('POST', '/tokens', {})
    await page.goto(`${stack.ui.url}/login`)
    await page.evaluate((t) => {
      localStorage.setItem('torvex_onboarded', 'true')
      localStorage.setItem('torvex_access_token', t)
    }, token)
    await page.goto(`${stack.ui.url}/`)
    await page.waitForURL('**/app/overview')
    await page.getByRole('navigation', { name: 'Workspace' }).waitFor()
  }

  /** An open dialog once its fade-in has ended. */
  async function openedDialog(page, name) {
    const dialog = page.getByRole('dialog', { name })
    await dialog.waitFor()
    await page.waitForFunction(() => !document.querySelector('.fade-enter-active, .fade-enter-from'))
    return dialog
  }

  const deploysSent = async () => (await stack.requests(DEPLOY_PATH)).filter((r) => r.method === 'POST')

  /** Waits until the devserver has answered every logged request to `path` (none still in flight). */
  async function answered(path, count) {
    for (;;) {
      const list = await stack.requests(path)
      if (list.length >= count && list.every((r) => r.status !== null)) return list
      await new Promise((r) => setTimeout(r, 50))
    }
  }

  /** A round trip through the page's event loop and a frame, so replies already in hand have been applied. */
  const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))

  it('quick deploy: Alt+D, the last-chosen project wins, no-domain sends nothing, one request per press, then the new deployment', async () => {
    const { page } = browser
    await stack.reset()
    await signIn()

    await page.keyboard.press('Alt+d')
    const dialog = await openedDialog(page, 'Quick deploy')
    const deploy = dialog.getByRole('button', { name: /^(Deploy|Starting…)$/ })
    const project = dialog.getByLabel('Project')
    assert.equal(await project.inputValue(), '')
    assert.equal(await deploy.isDisabled(), true)
    await expectAccessible(page, 'quick deploy, nothing chosen', { include: '[role="dialog"]' })

    // Storefront's commits are slow; Billing API is chosen while they load and only its list shows.
    await stack.fault({ kind: 'delay', delay_ms: 1500, path: '/backend/api/github/commits', times: 1 })
    await project.selectOption({ label: 'Storefront' })
    await dialog.locator('[data-testid="commit-skeletons"]').waitFor()
    await expectAccessible(page, 'quick deploy, commits loading', { include: '[role="dialog"]' })
    await project.selectOption({ label: 'Billing API' })
    await dialog.locator('.pick').first().waitFor()
    const billing = await dialog.locator('.pick__message').allInnerTexts()
    assert.ok(!billing.includes('Speed up product image loading'), `Storefront's commits shown: ${billing}`)
    await answered('/backend/api/github/commits', 2)
    await settle(page)
    assert.deepEqual(await dialog.locator('.pick__message').allInnerTexts(), billing)
    const queries = (await stack.requests('/backend/api/github/commits')).map((r) => r.query)
    assert.deepEqual(queries, ['project_id=1&branch=main', 'project_id=3&branch=main'])
    assert.equal(await dialog.getByText('main', { exact: true }).count(), 1)

    // Docs has commits but no domain: the text shows and nothing is sent.
    await project.selectOption({ label: 'Docs' })
    await dialog.locator('.pick').first().click()
    await deploy.click()
    await dialog.getByText('This project has no domain configured — add one in the web dashboard first.').waitFor()
    await expectAccessible(page, 'quick deploy, no domain', { include: '[role="dialog"]' })
    assert.equal((await deploysSent()).length, 0)

    // A slow failure: two quick presses make one request, the button reads "Starting…" meanwhile.
    await project.selectOption({ label: 'Storefront' })
    const first = dialog.locator('.pick').first()
    await first.click()
    assert.equal(await first.getAttribute('aria-pressed'), 'true')
    const lines = await dialog.locator('.pick__message').allInnerTexts()
    assert.ok(lines.every((line) => !line.includes('\n')), 'only first lines of the messages')
    await stack.fault({ kind: 'status', status: 503, delay_ms: 1500, path: DEPLOY_PATH, times: 1 })
    await deploy.evaluate((button) => {
      button.click()
      button.click()
    })
    await dialog.getByRole('button', { name: 'Starting…' }).waitFor()
    assert.equal(await deploy.isDisabled(), true)
    await deploy.click({ force: true }).catch(() => {})
    await dialog.getByText('Injected fault: HTTP 503').waitFor()
    await expectAccessible(page, 'quick deploy, deploy failed', { include: '[role="dialog"]' })
    assert.equal((await deploysSent()).length, 1)
    await shoot(page, 'quick-deploy-failed')

    // The choice stays; a second press deploys and lands on the new deployment, followed to the end.
    await deploy.click()
    await page.waitForURL('**/app/deployments/*')
    const sent = await deploysSent()
    assert.equal(sent.length, 2)
    const body = JSON.parse(sent[1].body)
    assert.deepEqual(Object.keys(body), ['project_id', 'domain_id', 'branch', 'commit_sha'])
    assert.equal(body.project_id, '1')
    assert.equal(body.domain_id, '101')
    assert.equal(body.branch, 'main')
    assert.equal(body.commit_sha.length, 40)
    await dialog.waitFor({ state: 'detached' })
    await page.locator('.deploy-header__status').getByText('success').waitFor({ timeout: 20000 })

    // Reopened, the dialog is empty again.
    await page.keyboard.press('Alt+d')
    const again = await openedDialog(page, 'Quick deploy')
    assert.equal(await again.getByLabel('Project').inputValue(), '')
    assert.equal(await again.locator('[role="alert"]').count(), 0)
    await again.getByRole('button', { name: 'Cancel' }).click()
    await again.waitFor({ state: 'detached' })
  })
})
