// Projects and quick deploy in Chromium against the devserver: quick deploy from Alt+D (slow and
// failing backend, switching projects mid-load, the no-domain path), the projects list and the New
// project dialog, and the project detail screen with deploy and rollback. Every "sent once" and
// "sent nothing" is read from the devserver's request log; axe runs on every screen and dialog state.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { expectAccessible, launchBrowser } from './support/index.mjs'
import { startStack } from './signin-support.mjs'
import { shootBothThemes } from './workspace-support.mjs'

const shoot = (page, name) => shootBothThemes(page, name)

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

  /** The projects list through the rail (a fresh page load would start over at the splash screen). */
  async function openProjects() {
    const { page } = browser
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('link', { name: 'Projects' }).click()
    await page.waitForURL('**/app/projects')
    await page.getByRole('heading', { name: 'Projects', level: 1 }).waitFor()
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

  const columns = (page) => page.locator('.projects__grid').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length)

  it('projects list: count, cards with up to three domains, the grid at 700 and 1100 px', async () => {
    const { page } = browser
    await stack.reset()
    await signIn()
    await openProjects()
    assert.equal(await page.locator('.projects__count').innerText(), '4 projects')
    const cards = page.locator('.projects__grid a')
    assert.equal(await cards.count(), 4)
    const storefront = cards.filter({ hasText: 'Storefront' })
    assert.equal(await storefront.locator('.card__repo').innerText(), 'acme/storefront')
    assert.deepEqual(await storefront.locator('.card__host').allInnerTexts(), ['shop.acme.dev', 'staging.shop.acme.dev'])
    assert.equal(await cards.filter({ hasText: 'Docs' }).getByText('No domains yet').count(), 1)
    await expectAccessible(page, 'projects list')
    await shoot(page, 'projects-list')

    assert.equal(await columns(page), 3)
    await page.setViewportSize({ width: 1000, height: 860 })
    assert.equal(await columns(page), 2)
    await page.setViewportSize({ width: 690, height: 860 })
    assert.equal(await columns(page), 1)
    await page.setViewportSize({ width: 1280, height: 860 })

    await storefront.click()
    await page.waitForURL('**/app/projects/1')
  })

  it('new project: skeletons, repositories with the private badge, prefill, a refused create, then the new project', async () => {
    const { page } = browser
    await stack.reset()
    await signIn()
    await openProjects()

    await stack.fault({ kind: 'delay', delay_ms: 1500, path: '/backend/api/auth/github-status', times: 1 })
    await page.getByRole('button', { name: 'New project' }).click()
    const dialog = await openedDialog(page, 'New project')
    await dialog.locator('[data-testid="repository-skeletons"]').waitFor()
    await expectAccessible(page, 'new project, loading', { include: '[role="dialog"]' })
    const repos = dialog.getByRole('list', { name: 'Repositories' }).getByRole('button')
    await repos.first().waitFor()
    assert.deepEqual(await repos.locator('.repo__name').allInnerTexts(), [
      'acme/storefront',
      'acme/marketing-site',
      'acme/billing-api',
      'acme/docs',
      'acme/design-tokens',
    ])
    assert.equal(await repos.filter({ hasText: 'private' }).locator('.repo__name').innerText(), 'acme/billing-api')
    await expectAccessible(page, 'new project, repositories', { include: '[role="dialog"]' })
    await shoot(page, 'new-project-repositories')

    // Back keeps the list without asking for it again.
    await repos.filter({ hasText: 'acme/marketing-site' }).click()
    assert.equal(await dialog.getByLabel('Project name').inputValue(), 'marketing-site')
    assert.equal(await dialog.getByLabel('Default branch').inputValue(), 'main')
    await dialog.getByRole('button', { name: 'Back' }).click()
    await repos.first().waitFor()
    assert.equal((await stack.requests('/backend/api/github/repositories')).length, 1)

    await repos.filter({ hasText: 'acme/design-tokens' }).click()
    const name = dialog.getByLabel('Project name')
    const create = dialog.getByRole('button', { name: /^(Create project|Creating…)$/ })
    await name.fill('')
    assert.equal(await create.isDisabled(), true)
    await name.fill('<b>Tokens</b>')
    assert.equal(await create.isDisabled(), false)
    await dialog.getByLabel('Auto-deploy on push').check()
    await expectAccessible(page, 'new project, confirm', { include: '[role="dialog"]' })
    await shoot(page, 'new-project-confirm')

    // A gateway 502 after the backend may have saved the project: sent once, never repeated, and told.
    await stack.fault({ kind: 'status', status: 502, path: '/backend/api/projects', method: 'POST', times: 1 })
    await create.click()
    await dialog.getByText('Injected fault: HTTP 502').waitFor()
    const postsAfter502 = (await stack.requests('/backend/api/projects')).filter((r) => r.method === 'POST')
    assert.equal(postsAfter502.length, 1)
    assert.equal(postsAfter502[0].fault, 'status')
    assert.equal(await create.isDisabled(), false)

    await stack.fault({ kind: 'status', status: 422, delay_ms: 800, path: '/backend/api/projects', method: 'POST', times: 1, body: { error: 'Repository is busy; try again' } })
    await create.click()
    await dialog.getByRole('button', { name: 'Creating…' }).waitFor()
    await dialog.getByText('Repository is busy; try again').waitFor()
    assert.equal(await name.inputValue(), '<b>Tokens</b>')
    await expectAccessible(page, 'new project, create failed', { include: '[role="dialog"]' })

    await create.click()
    await page.waitForURL(/\/app\/projects\/\d+$/)
    await dialog.waitFor({ state: 'detached' })
    const posts = (await stack.requests('/backend/api/projects')).filter((r) => r.method === 'POST')
    assert.equal(posts.length, 3)
    assert.equal(posts[2].body, '{"github_owner":"acme","github_repo":"design-tokens","name":"<b>Tokens</b>","default_branch":"main","auto_deploy":true}')
    // The new project's detail, its name shown as text, with the primary domain the backend made for it.
    await page.getByRole('heading', { name: '<b>Tokens</b>', level: 1 }).waitFor()
    assert.equal(await page.locator('.head__title b').count(), 0)
    await page.locator('.domain .tx-chip', { hasText: 'primary' }).waitFor()
  })

  it('new project without GitHub: the connect text and button only', async () => {
    const { page } = browser
    await stack.reset()
    await stack.admin('POST', '/state', { github_connected: false })
    await signIn()
    await openProjects()
    await page.getByRole('button', { name: 'New project' }).click()
    const dialog = await openedDialog(page, 'New project')
    await dialog.getByText('Connect GitHub in the web dashboard to list your repositories.').waitFor()
    assert.equal(await dialog.getByRole('button', { name: 'Connect in web' }).count(), 1)
    assert.equal(await dialog.getByRole('list', { name: 'Repositories' }).count(), 0)
    assert.equal((await stack.requests('/backend/api/github/repositories')).length, 0)
    await expectAccessible(page, 'new project, GitHub not connected', { include: '[role="dialog"]' })
    await shoot(page, 'new-project-connect')
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
  })

  /** A project's detail screen through the projects list. */
  async function openProject(name) {
    const { page } = browser
    await openProjects()
    await page.locator('.projects__grid a').filter({ hasText: name }).click()
    await page.getByRole('heading', { name, level: 1 }).waitFor()
  }

  const tabButton = (page, name) => page.getByRole('tab', { name })

  it('project detail: environments with rails and one database request per class, commits deploy, rollback, build', async () => {
    const { page } = browser
    await stack.reset()
    await signIn()
    await openProject('Storefront')
    assert.equal(await page.locator('.head__repo').innerText(), 'acme/storefront')
    assert.equal(await tabButton(page, 'Environments').getAttribute('aria-selected'), 'true')

    const shop = page.locator('.domain').filter({ has: page.getByRole('heading', { name: 'shop.acme.dev', exact: true }) })
    await shop.waitFor()
    assert.deepEqual(await shop.locator('.tx-chip').allInnerTexts(), ['primary', 'ssl: valid'])
    const rails = shop.locator('.rail')
    assert.equal(await rails.count(), 2)
    const labels = await rails.first().locator('.rail__label').allInnerTexts()
    assert.deepEqual(labels, ['BRANCH', 'SERVER', 'DOMAIN · SSL', 'DATABASE'])
    const staging = page.locator('.domain').filter({ hasText: 'staging.shop.acme.dev' })
    assert.deepEqual(await staging.locator('.tx-chip').allInnerTexts(), ['ssl: pending'])
    assert.equal(await staging.locator('.rail__value').nth(1).innerText(), 'Unconfigured')
    // main is production, staging and Develop are both staging: two classes, two database requests.
    const dbQueries = (await answered('/backend/api/migrations/database', 2)).map((r) => r.query).sort()
    assert.deepEqual(dbQueries, ['project_id=1&environment=production', 'project_id=1&environment=staging'])
    assert.match(await rails.first().locator('.rail__node').nth(3).innerText(), /postgres/i)
    await expectAccessible(page, 'project detail, environments')
    await shoot(page, 'project-environments')

    // At 900 px the four nodes stand two by two and the arrows go.
    await page.setViewportSize({ width: 900, height: 860 })
    assert.equal(await rails.first().evaluate((el) => getComputedStyle(el).display), 'grid')
    assert.equal(await rails.first().locator('.rail__arrow').first().isVisible(), false)
    await shoot(page, 'project-environments-900')
    await page.setViewportSize({ width: 1280, height: 860 })
    assert.equal(await rails.first().locator('.rail__arrow').first().isVisible(), true)

    // Commits: one row's deploy leaves the others enabled, sends one request, then opens the deployment.
    await tabButton(page, 'Commits').click()
    const rows = page.locator('.row')
    await rows.first().waitFor()
    assert.equal(await rows.first().locator('.row__sha').innerText(), '8ce553b')
    assert.equal(await rows.first().locator('.row__message').innerText(), 'Speed up product image loading')
    assert.match(await rows.first().locator('.row__meta').innerText(), /^8ce553b Robin Vale · .+ ago$/)
    await expectAccessible(page, 'project detail, commits')
    await shoot(page, 'project-commits')
    await stack.fault({ kind: 'delay', delay_ms: 1200, path: DEPLOY_PATH, times: 1 })
    await rows.nth(2).getByRole('button', { name: 'Deploy' }).click()
    await rows.nth(2).getByRole('button', { name: 'Deploying…' }).waitFor()
    assert.equal(await rows.nth(0).getByRole('button', { name: 'Deploy' }).isDisabled(), false)
    await page.waitForURL('**/app/deployments/*')
    const sent = await deploysSent()
    assert.equal(sent.length, 1)
    const body = JSON.parse(sent[0].body)
    assert.deepEqual([body.project_id, body.domain_id, body.branch, body.commit_sha.slice(0, 7)], ['1', '101', 'main', '8cec1fb'])
    await page.locator('.deploy-header__status').getByText('success').waitFor({ timeout: 20000 })

    // Deployments: roll back a successful one; the list comes back with the rollback on top.
    await page.goBack()
    await page.getByRole('heading', { name: 'Storefront', level: 1 }).waitFor()
    await tabButton(page, 'Deployments').click()
    const deployRows = page.locator('.row')
    await deployRows.first().waitFor()
    const failedRows = deployRows.filter({ has: page.locator('.tx-chip', { hasText: /^(failed|cancelled)$/ }) })
    for (const row of await failedRows.all()) assert.equal(await row.getByRole('button', { name: 'Rollback' }).count(), 0)
    await expectAccessible(page, 'project detail, deployments')
    await shoot(page, 'project-deployments')
    const before = await deployRows.count()
    const target = deployRows.filter({ has: page.getByRole('button', { name: 'Rollback' }) }).first()
    const targetId = (await target.locator('a').getAttribute('href')).split('/').pop()
    await stack.fault({ kind: 'delay', delay_ms: 800, path: `/backend/api/deployments/${targetId}/rollback`, times: 1 })
    await target.getByRole('button', { name: 'Rollback' }).click()
    await page.getByRole('button', { name: 'Rolling back…' }).waitFor()
    await page.waitForFunction((n) => document.querySelectorAll('.row').length > n && !document.querySelector('[aria-busy]'), before)
    const rollbacks = (await stack.requests(`/backend/api/deployments/${targetId}/rollback`)).filter((r) => r.method === 'POST')
    assert.equal(rollbacks.length, 1)
    assert.equal(await page.getByRole('button', { name: 'Rolling back…' }).count(), 0)

    await tabButton(page, 'Build').click()
    await page.getByText('Build command, install command and environment variables are managed in the web dashboard.').waitFor()
    assert.deepEqual(await page.locator('.build dd').allInnerTexts(), ['acme/storefront', 'main'])
    await expectAccessible(page, 'project detail, build')
    await shoot(page, 'project-build')
  })

  it('project detail: no domain sends nothing; another project from the palette shows only its own data', async () => {
    const { page } = browser
    await stack.reset()
    await signIn()
    await openProject('Docs')
    await page.getByText('No domains yet').waitFor()
    await expectAccessible(page, 'project detail, no domains')
    await tabButton(page, 'Commits').click()
    await page.locator('.row').first().getByRole('button', { name: 'Deploy' }).click()
    await page.getByText('Add a domain in the web dashboard before deploying.').waitFor()
    assert.equal((await deploysSent()).length, 0)
    const docsCommits = await page.locator('.row__message').allInnerTexts()

    // Marketing site's commits are slow: until they come, none of Docs' show.
    await stack.fault({ kind: 'delay', delay_ms: 1200, path: '/backend/api/github/commits', times: 1 })
    await page.keyboard.press('Control+k')
    await openedDialog(page, 'Command palette')
    await page.keyboard.type('Marketing')
    await page.keyboard.press('Enter')
    await page.getByRole('heading', { name: 'Marketing site', level: 1 }).waitFor()
    assert.equal(await tabButton(page, 'Environments').getAttribute('aria-selected'), 'true')
    await tabButton(page, 'Commits').click()
    assert.equal(await page.getByText('Add a domain in the web dashboard before deploying.').count(), 0)
    for (const text of docsCommits) assert.equal(await page.locator('.row__message', { hasText: text }).count(), 0)
    await page.locator('.row').first().waitFor()
    const shown = await page.locator('.row__message').allInnerTexts()
    assert.ok(shown.includes('New pricing page'), `Marketing commits expected, saw ${shown}`)
    assert.deepEqual((await stack.requests('/backend/api/github/commits')).map((r) => r.query), ['project_id=4&branch=trunk', 'project_id=2'])
  })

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
