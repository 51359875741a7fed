// Lists that stay live, in Chromium against the devserver: with the deployments list or the
// overview open, a deploy started through the API (as another client would) appears and turns
// "success" without leaving the screen, following what the deployment watcher sees on its
// 15-second ticks. Also the log console's "Copy log" and "Save log…" on the deployment screen.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { expectAccessible } from './support/index.mjs'
import { shootBothThemes, signInToWorkspace, workspaceInBrowser } from './workspace-support.mjs'

// Two watcher ticks and a little: a change is seen on the first tick after it happens.
const WATCH_WAIT_MS = 2 * 15000 + 5000

/** Deploys the newest commit of the first project with a domain, straight on the server. */
async function serverDeploy(stack) {
  const { token } = await stack.admin('POST', '/tokens')
  const call = async (method, route, body) => {
    const res = await fetch(`${stack.devserver.url}/backend/api${route}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body && JSON.stringify(body),
    })
    assert.ok(res.ok, `${method} ${route}: HTTP ${res.status}`)
    return res.json()
  }
  const { projects, domains } = await call('GET', '/bootstrap')
  const project = projects.find((p) => domains.some((d) => d.project_id === p.id))
  const ofProject = domains.filter((d) => d.project_id === project.id)
  const domain = ofProject.find((d) => d.is_primary) ?? ofProject[0]
  const branch = project.default_branch || 'main'
  const { commits } = await call('GET', `/github/commits?project_id=${project.id}&branch=${branch}`)
  const request = { project_id: project.id, domain_id: domain.id, branch, commit_sha: commits[0].sha }
  return (await call('POST', '/deployments/deploy-commit', request)).deployment
}

describe('lists that stay live', () => {
  const ctx = workspaceInBrowser({ viewport: { width: 1280, height: 700 } })

  it('deployments list: a deploy started elsewhere appears at the top and turns "success", filter and scroll kept', async () => {
    const { page } = ctx.browser
    const { stack } = ctx
    // Slow steps, so the deploy is still running when the watcher first sees it.
    await stack.admin('POST', '/state', { step_ms: 3000 })
    await signInToWorkspace(page, stack)
    await page.locator('a[href="/app/deployments"]').first().click()
    await page.waitForURL('**/app/deployments')
    await page.locator('.deploy-row').first().waitFor()
    await page.getByRole('button', { name: 'All', exact: true }).click()
    // Scrolled a little way down the list, inside the shell's scrolling area.
    const scroller = page.locator('.shell__body')
    await scroller.evaluate((el) => (el.scrollTop = 120))
    const scrolled = await scroller.evaluate((el) => el.scrollTop)

    const deployment = await serverDeploy(stack)
    const topRow = page.locator('.deploy-row').first()
    await page.waitForFunction(
      (href) => document.querySelector('.deploy-row')?.getAttribute('href') === href,
      `/app/deployments/${deployment.id}`,
      { timeout: WATCH_WAIT_MS },
    )
    assert.match(await topRow.locator('.tx-chip').innerText(), /^(queued|building)$/)
    assert.equal(await page.locator('[aria-busy="true"]').count(), 0, 'no skeleton')
    assert.ok((await scroller.evaluate((el) => el.scrollTop)) >= scrolled, 'the list stays scrolled')
    await expectAccessible(page, 'deployments list with a live deploy')

    await stack.admin('POST', '/state', { step_ms: 50 })
    await page.waitForFunction(
      (href) => document.querySelector(`.deploy-row[href="${href}"] .tx-chip`)?.textContent?.trim() === 'success',
      `/app/deployments/${deployment.id}`,
      { timeout: WATCH_WAIT_MS },
    )
    assert.equal(await page.getByRole('button', { name: 'All', exact: true }).getAttribute('aria-pressed'), 'true')
    assert.ok((await scroller.evaluate((el) => el.scrollTop)) >= scrolled, 'the list stays scrolled')

    // One quiet reload per change the watcher saw: never more list loads than watcher ticks.
    const requests = await stack.requests('/backend/api/deployments')
    const listLoads = requests.filter((r) => r.query === 'limit=50').length
    const ticks = requests.filter((r) => r.query === 'limit=20').length
    assert.ok(listLoads >= 3, `the entry load and two refreshes, saw ${listLoads}`)
    assert.ok(listLoads - 1 <= ticks - 1, `${listLoads} list loads for ${ticks} watcher ticks`)
  })

  it('overview: the counters and recent activity follow a deploy started elsewhere', async () => {
    const { page } = ctx.browser
    const { stack } = ctx
    await stack.admin('POST', '/state', { step_ms: 3000 })
    await signInToWorkspace(page, stack)
    await page.locator('[data-counter="building"]').waitFor()
    const counter = async (name) => Number(await page.locator(`[data-counter="${name}"]`).innerText())
    const building = await counter('building')
    const success = await counter('success')

    const deployment = await serverDeploy(stack)
    const name = deployment.project_name || `${deployment.github_owner}/${deployment.github_repo}`
    await page.waitForFunction(
      (expected) => Number(document.querySelector('[data-counter="building"]')?.textContent) === expected,
      building + 1,
      { timeout: WATCH_WAIT_MS },
    )
    assert.match(await page.locator('.activity__row').first().locator('.activity__title').innerText(), new RegExp(`^${name}`))
    assert.equal(await page.locator('[aria-busy="true"]').count(), 0, 'no skeleton')
    await expectAccessible(page, 'overview with a live deploy')

    await stack.admin('POST', '/state', { step_ms: 50 })
    await page.waitForFunction(
      (expected) => Number(document.querySelector('[data-counter="success"]')?.textContent) === expected,
      success + 1,
      { timeout: WATCH_WAIT_MS },
    )
    assert.equal(await counter('building'), building)
    assert.equal((await page.locator('.activity__row').first().locator('.tx-chip').innerText()).trim(), 'success')
  })

  it('deployment screen: "Copy log" puts the lines shown on the clipboard, as text', async () => {
    const { page, context } = ctx.browser
    const { stack } = ctx
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.ui.url })
    await signInToWorkspace(page, stack)
    await page.locator('a[href="/app/deployments"]').first().click()
    await page.locator('.deploy-row').first().click()
    await page.waitForURL(/\/app\/deployments\/[^/]+$/)
    await page.locator('.tx-log__row').first().waitFor()
    const copy = page.getByRole('button', { name: 'Copy log' })
    await page.getByRole('button', { name: 'Save log…' }).waitFor()
    await shootBothThemes(page, 'deployment-log-actions')

    await copy.click()
    await page.getByRole('status').filter({ hasText: 'Log copied to the clipboard.' }).waitFor()
    const copied = await page.evaluate(() => navigator.clipboard.readText())
    const shown = await page.locator('.tx-log__row').evaluateAll((rows) =>
      rows.map((row) =>
        [...row.querySelectorAll('span')]
          .map((s) => s.textContent.trim())
          .filter(Boolean)
          .join(' '),
      ),
    )
    const lines = copied.split('\n')
    assert.equal(lines.pop(), '', 'each line ends with a line break')
    // The console draws only the rows near its visible part; each drawn row is a copied line.
    assert.ok(shown.length > 0 && lines.length >= shown.length)
    for (const row of shown) assert.ok(lines.includes(row), `copied text lacks "${row}"`)
    await expectAccessible(page, 'deployment screen after copying the log')
  })
})
