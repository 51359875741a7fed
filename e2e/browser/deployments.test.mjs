// The deployments list and the deployment detail screen in Chromium against the devserver's live
// pipeline: filter chips, a finished deployment, deploy again followed live to "success", rollback
// to a successful deployment, cancel of a running one, and axe on every screen and dialog state.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { expectAccessible, launchBrowser } from './support/index.mjs'
import { startStack } from './signin-support.mjs'
import { shootBothThemes } from './workspace-support.mjs'

// The screen scrolls inside the shell: its lower part is a second picture.
const shoot = (page, name) =>
  shootBothThemes(page, name, {
    more: async (_theme, picture) => {
      await page.locator('.deploy-detail, .deployments').evaluate((el) => el.lastElementChild?.scrollIntoView({ block: 'end' }))
      await picture('end')
      await page.locator('.deploy-detail, .deployments').evaluate((el) => el.scrollIntoView({ block: 'start' }))
    },
  })

describe('deployments list and detail in Chromium', () => {
  let stack
  let browser
  before(async () => {
    stack = await startStack()
    browser = await launchBrowser({ viewport: { width: 1280, height: 900 } })
  })
  after(async () => {
    await browser?.close()
    await stack?.close()
  })

  /** A remembered sign-in, the way in through splash and connecting, then the rail to the list. */
  async function openDeployments() {
    const { page } = browser
    const { token } = await stack.admin('POST', '/tokens')
    await page.goto(`${stack.ui.url}/login`)
    await page.evaluate((t) => {
      localStorage.setItem('torvex_onboarded', 'true')
      localStorage.setItem('torvex_access_token', t)
    }, token)
    await page.goto(`${stack.ui.url}/`)
    await page.waitForURL('**/app/overview')
    await page.locator('a[href="/app/deployments"]').first().click()
    await page.waitForURL('**/app/deployments')
  }

  /** An open dialog once its fade-in has ended. */
  async function openedDialog(page, name) {
    const dialog = page.getByRole('dialog', { name })
    await dialog.waitFor()
    await page.waitForFunction(() => !document.querySelector('.fade-enter-active, .fade-enter-from'))
    return dialog
  }

  const chipText = (page) => page.locator('.deploy-header__status').innerText()
  const detailId = (page) => new URL(page.url()).pathname.split('/').pop()

  it('list: rows from one load of 50, filter chips without requests, the empty filter', async () => {
    const { page } = browser
    await stack.reset()
    await openDeployments()
    await page.locator('.deploy-row').first().waitFor()
    const all = await page.locator('.deploy-row').count()
    assert.ok(all > 20, `expected the seeded deployments, saw ${all}`)
    // The list's own load; the shell's watcher reads limit=20 on its own timer.
    const listLoads = async () => (await stack.requests('/backend/api/deployments')).filter((r) => r.query === 'limit=50')
    assert.equal((await listLoads()).length, 1)
    await expectAccessible(page, 'deployments list')
    await shoot(page, 'deployments-list')

    await page.getByRole('button', { name: 'Failed', exact: true }).click()
    const failed = await page.locator('.deploy-row .tx-chip').allInnerTexts()
    assert.ok(failed.length > 0 && failed.every((t) => t === 'failed'), failed.join(','))
    await expectAccessible(page, 'deployments list filtered to failed')

    await page.getByRole('button', { name: 'Queued', exact: true }).click()
    await page.getByText('No deployments').waitFor()
    await expectAccessible(page, 'deployments list, empty filter')
    await page.getByRole('button', { name: 'All', exact: true }).click()
    assert.equal(await page.locator('.deploy-row').count(), all)
    assert.equal((await listLoads()).length, 1)
  })

  it('a finished deployment, then deploy again followed live until "success"', async () => {
    const { page } = browser
    await stack.admin('POST', '/state', { step_ms: 600 })
    await page.getByRole('button', { name: 'Success', exact: true }).click()
    await page.locator('.deploy-row').first().click()
    await page.getByText('Deployment information').waitFor()
    assert.equal(await chipText(page), 'success')
    assert.equal(await page.getByRole('button', { name: 'Cancel', exact: true }).count(), 0)
    const visit = page.getByRole('link', { name: 'Visit deployment' })
    if ((await visit.count()) > 0) {
      assert.equal(await visit.getAttribute('target'), '_blank')
      assert.equal(await visit.getAttribute('rel'), 'noopener noreferrer')
    }
    await expectAccessible(page, 'deployment detail, finished')
    const finishedId = detailId(page)

    await page.getByRole('button', { name: 'Deploy again' }).click()
    await page.waitForURL((url) => !url.pathname.endsWith(`/${finishedId}`))
    const newId = detailId(page)
    await page.locator('.deploy-header').getByRole('button', { name: 'Cancel', exact: true }).waitFor()
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'building')
    await page.locator('.tx-log__row').first().waitFor()
    // Rows are windowed: the track, not the number of rows, grows with the log.
    const trackHeight = () => document.querySelector('.tx-log__track')?.getBoundingClientRect().height ?? 0
    const early = await page.evaluate(trackHeight)
    await page.locator('.tx-log__cursor').waitFor()
    await expectAccessible(page, 'deployment detail, building')
    await shoot(page, 'deployment-building')
    await page.waitForFunction((n) => (document.querySelector('.tx-log__track')?.getBoundingClientRect().height ?? 0) > n, early)

    await page
      .waitForFunction(
        () => document.querySelector('[data-testid="stage-progress"]')?.textContent.trim() === '100% · stage live',
        undefined,
        { timeout: 30_000 },
      )
      .catch(async (err) => {
        const seen = await page.evaluate(() => ({
          progress: document.querySelector('[data-testid="stage-progress"]')?.textContent.trim(),
          status: document.querySelector('.deploy-header__status')?.textContent,
          stages: [...document.querySelectorAll('.tx-stagebar__segment')].map((s) => s.dataset.state),
          url: location.pathname,
        }))
        throw new Error(`${err.message}\nthe screen shows ${JSON.stringify(seen)}`)
      })
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'success', undefined, {
      timeout: 15_000,
    })
    await page.getByText('You can roll back to this deployment.').waitFor()
    await page.locator('.tx-log__cursor').waitFor({ state: 'detached' })
    assert.equal((await stack.requests('/backend/api/deployments/deploy-commit')).length, 1)

    // Every event shown once: the log lines match the backend's events with messages.
    const { events } = await (await fetch(`${stack.devserver.url}/backend/api/deployments/${newId}/events?since=0`, {
      headers: { Authorization: `Bearer ${(await stack.admin('POST', '/tokens')).token}` },
    })).json()
    const expected = events.filter((e) => e.message).map((e) => e.message)
    await page.locator('.tx-log__body').evaluate((el) => (el.style.maxHeight = 'none'))
    await page.waitForTimeout(100)
    const shown = await page.locator('.tx-log__message').allInnerTexts()
    assert.deepEqual(shown, expected)

    // After the finish: one more events poll, then nothing. That poll comes with the event timer's
    // next tick (every 2 s), which on a loaded machine may fall after the checks above: the count is
    // taken once no request came for longer than a tick.
    const detailRequests = async () => (await stack.requests(`/backend/api/deployments/${newId}*`)).length
    let settledRequests = await detailRequests()
    for (let quietSince = Date.now(), deadline = Date.now() + 30_000; Date.now() - quietSince < 3000; ) {
      assert.ok(Date.now() < deadline, 'the screen never stopped asking for the finished deployment')
      await page.waitForTimeout(250)
      const count = await detailRequests()
      if (count !== settledRequests) [settledRequests, quietSince] = [count, Date.now()]
    }
    await page.waitForTimeout(6000)
    assert.equal((await stack.requests(`/backend/api/deployments/${newId}*`)).length, settledRequests)
    await page.locator('.tx-log__body').evaluate((el) => (el.style.maxHeight = ''))
    await shoot(page, 'deployment-success')
  })

  it('rollback to a successful deployment lands on the new one', async () => {
    const { page } = browser
    const from = detailId(page)
    await page.getByRole('button', { name: 'Rollback to this deployment' }).click()
    const dialog = await openedDialog(page, 'Rollback deployment')
    assert.match(await dialog.innerText(), /Roll back to deployment #\d+\? This re-points the release symlink — no build runs, and it takes about 8 seconds\./)
    await expectAccessible(page, 'rollback dialog', { include: '[role="dialog"]' })
    await dialog.getByRole('button', { name: 'Rollback', exact: true }).click()
    await page.waitForURL((url) => !url.pathname.endsWith(`/${from}`))
    await dialog.waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'success', undefined, {
      timeout: 20_000,
    })
    const rollbacks = await stack.requests(`/backend/api/deployments/${from}/rollback`)
    assert.equal(rollbacks.length, 1)
  })

  it('cancel a running deployment, and a failed one shows its error', async () => {
    const { page } = browser
    await stack.admin('POST', '/state', { step_ms: 4000 })
    await page.getByRole('button', { name: 'Deploy again' }).click()
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'queued' || document.querySelector('.deploy-header__status')?.textContent === 'building')
    const running = detailId(page)
    await page.locator('.deploy-header').getByRole('button', { name: 'Cancel', exact: true }).click()
    const dialog = await openedDialog(page, 'Cancel deployment')
    await expectAccessible(page, 'cancel dialog', { include: '[role="dialog"]' })
    await dialog.getByRole('button', { name: 'Cancel deployment' }).click()
    await page.getByText('Deployment cancelled.', { exact: true }).waitFor()
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'cancelled')
    assert.equal((await stack.requests(`/backend/api/deployments/${running}/cancel`)).length, 1)
    await expectAccessible(page, 'deployment detail, cancelled')

    await stack.admin('POST', '/state', { step_ms: 300, fail_next: 1 })
    await page.getByRole('button', { name: 'Deploy again' }).click()
    await page.waitForURL((url) => !url.pathname.endsWith(`/${running}`))
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'failed', undefined, {
      timeout: 20_000,
    })
    await page.locator('.deploy-info__section--error').waitFor()
    await expectAccessible(page, 'deployment detail, failed')
    await shoot(page, 'deployment-failed')
  })

  it('a deployment that cannot be loaded: the skeleton, then the load error', async () => {
    const { page } = browser
    // The list's own loading state on the way: its load is held back for a moment.
    await stack.fault({ kind: 'delay', delay_ms: 2000, path: '/backend/api/deployments', method: 'GET' })
    await page.locator('.deploy-header__back').click()
    await page.waitForURL('**/app/deployments')
    await page.locator('.deployments .tx-skeleton').first().waitFor()
    assert.equal(await page.locator('.deployments .tx-skeleton').count(), 6)
    await expectAccessible(page, 'deployments list, loading')
    await stack.admin('DELETE', '/faults')
    const first = page.locator('.deploy-row').first()
    await first.waitFor()
    const id = (await first.getAttribute('href')).split('/').pop()
    await stack.fault({ kind: 'status', status: 404, body: { error: 'Deployment not found' }, path: `/backend/api/deployments/${id}`, method: 'GET', times: 1, delay_ms: 2500 })
    await first.click()
    await page.locator('.deploy-detail .tx-skeleton').first().waitFor()
    assert.equal(await page.locator('.deploy-detail .tx-skeleton').count(), 3)
    await expectAccessible(page, 'deployment detail, loading')
    const failed = page.locator('.deploy-detail .tx-load-error')
    await failed.waitFor({ timeout: 15_000 })
    assert.match(await failed.innerText(), /Could not load this deployment\s+Deployment not found/)
    assert.equal(await failed.getByRole('button', { name: 'Try again' }).count(), 1)
    assert.equal(await page.locator('.tx-log, .tx-stagebar, .deploy-info').count(), 0)
    await expectAccessible(page, 'deployment detail, load error')
  })

  it('ids from the server holding "/", "..", "?" and "#" stay inside their own deployment paths', async () => {
    const { page } = browser
    await stack.reset()
    await openDeployments()
    await page.locator('.deploy-row').first().waitFor()
    // The devserver logs and matches paths decoded, so an encoded id reads as its own text there.
    // Sent as it is, "8?x=#y" would ask for deployment 8 (and POST to it), and "7/../../projects/9"
    // would be resolved by the page's URL parser to /backend/api/projects/9.
    const at = (id) => `/backend/api/deployments/${id}`
    const record = (id, deployment_number) => ({
      id,
      status: 'building',
      project_id: '1',
      domain_id: '101',
      project_name: 'Storefront',
      branch: 'main',
      commit_sha: 'abc1234def',
      deployment_number,
      created_at: new Date().toISOString(),
    })
    const query = record('8?x=#y', 78)
    const climbing = record('7/../../projects/9', 77)
    await stack.fault({ kind: 'status', status: 200, body: { deployments: [query, climbing] }, path: '/backend/api/deployments', method: 'GET' })
    // Faults answer routed paths only: the one whose id has no "/" is served a record and a cancel.
    await stack.fault({ kind: 'status', status: 200, body: { deployment: query }, path: at(query.id), method: 'GET' })
    await stack.fault({ kind: 'status', status: 200, body: { success: true, deployment: query }, path: `${at(query.id)}/cancel`, method: 'POST' })
    await page.locator('a[href="/app/overview"]').first().click()
    await page.locator('a[href="/app/deployments"]').first().click()
    await page.waitForFunction(() => document.querySelectorAll('.deploy-row').length === 2)

    await page.locator('.deploy-row').first().click()
    await page.waitForFunction(() => document.querySelector('.deploy-header__status')?.textContent === 'building')
    await page.locator('.deploy-header').getByRole('button', { name: 'Cancel', exact: true }).click()
    const dialog = await openedDialog(page, 'Cancel deployment')
    await dialog.getByRole('button', { name: 'Cancel deployment' }).click()
    await page.getByText('Deployment cancelled.', { exact: true }).waitFor()

    // The other id is asked for under its own deployment (the devserver knows no such route).
    await page.locator('.deploy-header__back').click()
    await page.locator('.deploy-row').nth(1).click()
    await page.locator('.deploy-detail .tx-load-error').waitFor()

    const sent = (await stack.requests('/backend/api/*')).map((r) => `${r.method} ${r.path}`)
    const toDeployments = sent.filter((r) => /^(GET|POST) \/backend\/api\/deployments\/./.test(r) && !r.endsWith('/deployments'))
    assert.deepEqual([...new Set(toDeployments)].sort(), [
      `GET ${at(climbing.id)}`,
      `GET ${at(query.id)}`,
      `GET ${at(query.id)}/events`,
      `POST ${at(query.id)}/cancel`,
    ])
    assert.deepEqual(sent.filter((r) => /^\w+ \/backend\/api\/projects\//.test(r) || /\/deployments\/8(\/|$)/.test(r)), [])
  })
})
