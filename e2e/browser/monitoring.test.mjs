// The monitoring screens in Chromium, against the built UI and the real devserver: the overview's
// counters and lists, the servers list and one server's detail, the metrics and logs screens,
// with axe on every screen in both themes and the charts' tooltips read from the page.
import assert from 'node:assert/strict'
import { beforeEach, describe, it } from 'node:test'
import { expectAccessible } from './support/index.mjs'
import { shootBothThemes, signInToWorkspace, workspaceInBrowser } from './workspace-support.mjs'

describe('monitoring screens in a browser', () => {
  const ws = workspaceInBrowser({ viewport: { width: 1200, height: 820 } })
  let token
  beforeEach(async () => {
    token = (await ws.stack.admin('POST', '/tokens', {})).token
  })

  /** The backend's own answer, read beside the page for comparison. */
  async function backend(path) {
    const res = await fetch(`${ws.stack.devserver.url}/backend/api${path}`, { headers: { Authorization: `Bearer ${token}` } })
    assert.equal(res.status, 200, `GET ${path}`)
    return res.json()
  }

  async function waitFor(condition, timeoutMs = 5000) {
    const end = Date.now() + timeoutMs
    while (!(await condition())) {
      if (Date.now() > end) throw new Error('condition not met in time')
      await new Promise((r) => setTimeout(r, 50))
    }
  }

  const signIn = () => signInToWorkspace(ws.browser.page, ws.stack)

  async function open(page, path) {
    await page.evaluate((to) => {
      history.pushState({}, '', to)
      dispatchEvent(new PopStateEvent('popstate'))
    }, path)
    await page.waitForURL(`**${path}`)
  }

  const shoot = (page, name) => shootBothThemes(page, `${name}`, { fullPage: true })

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
    // Every deployments list is slow from here on: the shell's watcher also asks for one now and
    // then, and must not use up a fault meant for the overview.
    await ws.stack.fault({ path: '/backend/api/deployments', kind: 'delay', delay_ms: 1500 })
    // The overview must really be left (not a move cancelled by the next one) to load again.
    await open(page, '/app/servers')
    await page.getByRole('heading', { name: 'Servers', level: 1 }).waitFor()
    await open(page, '/app/overview')
    await page.locator('[aria-busy="true"]').waitFor()
    assert.equal(await page.locator('.overview__skeletons > *').count(), 4)
    await expectAccessible(page, 'overview loading')
    await page.locator('[data-counter="servers"]').waitFor()
  })

  it('servers: one card per server with its readings, the disk warning, and Add server in web', async () => {
    const page = await signIn()
    const { servers } = await backend('/monitoring/servers-summary')
    await open(page, '/app/servers')
    await page.getByText(`${servers.length} servers`).waitFor()
    const cards = page.locator('.server-card')
    assert.equal(await cards.count(), servers.length)
    for (const [i, server] of servers.entries()) {
      const card = cards.nth(i)
      assert.equal((await card.locator('.server-card__name').textContent()).trim(), server.name)
      const tiles = await card.locator('.tile__value').allTextContents()
      const pct = (v) => (typeof v === 'number' ? `${Math.round(v)}%` : '—')
      assert.deepEqual(tiles, [pct(server.cpu_usage), pct(server.memory_usage), pct(server.disk_usage)], server.name)
      assert.deepEqual(await card.locator('.tile__label').allInnerTexts(), ['CPU', 'MEM', 'DISK'])
      const warned = await card.locator('.tile').nth(2).evaluate((el) => el.classList.contains('tile--warn'))
      assert.equal(warned, (server.disk_usage ?? 0) >= 85, `${server.name} disk ${server.disk_usage}`)
      assert.match(await card.locator('.server-card__meta').textContent(), /^[A-Z]+ · last seen (never|.+ ago)$/)
    }
    await expectAccessible(page, 'servers list')
    await shoot(page, 'servers')

    const popup = ws.browser.context.waitForEvent('page')
    await page.getByRole('button', { name: 'Add server in web' }).click()
    const opened = await popup
    await opened.waitForLoadState('domcontentloaded').catch(() => {})
    assert.equal(opened.url(), `${ws.stack.devserver.url}/dashboard/servers`)
    await opened.close()
  })

  it('servers: a failed summary says so with "Try again", never "No servers yet"', async () => {
    const page = await signIn()
    await ws.stack.fault({ path: '/backend/api/monitoring/servers-summary', kind: 'status', status: 404 })
    await open(page, '/app/servers')
    const alert = page.getByRole('alert').filter({ hasText: 'Could not load servers' })
    await alert.waitFor()
    assert.equal(await page.getByText('No servers yet').count(), 0)
    await expectAccessible(page, 'servers list, failed load')
    await ws.stack.admin('DELETE', '/faults')
    await alert.getByRole('button', { name: 'Try again' }).click()
    await page.locator('.server-card').first().waitFor()
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Could not load servers' }).count(), 0)
  })

  it('server detail: header, tiles and both charts, whose tooltips read every series at the hovered position', async () => {
    const page = await signIn()
    const { servers } = await backend('/monitoring/servers-summary')
    const server = servers.find((s) => s.status === 'online')
    const metrics = await backend(`/monitoring/server-metrics?range=1h&server_id=${server.id}`)
    await open(page, '/app/servers')
    await page.locator('.server-card', { hasText: server.name }).click()
    await page.waitForURL(`**/app/servers/${server.id}`)
    await page.getByRole('heading', { name: server.name }).waitFor()
    assert.deepEqual(await page.locator('.tile__label').allTextContents(), ['CPU', 'Memory', 'Disk', 'Load avg'])
    // Written as given: only the list's small tiles are set in capitals.
    assert.deepEqual(await page.locator('.tile__label').allInnerTexts(), ['CPU', 'Memory', 'Disk', 'Load avg'])
    assert.equal(await page.locator('.tile__value').nth(3).textContent(), server.load_avg.toFixed(2))

    const pick = (prefix) => metrics.datasets.find((d) => d.label.toLowerCase().startsWith(prefix)).data
    const cases = [
      ['CPU & Memory · last 60 min', ['CPU', 'Memory'], [pick('cpu'), pick('memory')]],
      ['Disk & Load · last 60 min', ['Disk', 'Load'], [pick('disk'), pick('load')]],
    ]
    for (const [title, labels, data] of cases) {
      const tip = await hoverChart(page, page.getByRole('img', { name: title }), 0.5)
      const at = metrics.labels.indexOf(tip.title)
      assert.ok(at >= 0, `tooltip title ${tip.title} is one of the labels`)
      const shown = tip.rows.map((row) => row.split(/:\s*/))
      assert.deepEqual(shown.map(([label]) => label), labels)
      shown.forEach(([, value], i) => assert.equal(Number(value.replace(/,/g, '')), data[i][at], `${title} ${labels[i]}`))
    }
    await page.mouse.move(0, 0)
    await expectAccessible(page, 'server detail')
    await shoot(page, 'server-detail')

    await page.getByRole('link', { name: 'Servers', exact: true }).last().click()
    await page.waitForURL('**/app/servers')
  })

  it('server detail for an id not in the summary says the server is not found', async () => {
    const page = await signIn()
    await open(page, '/app/servers/999')
    await page.getByText('Server not found').waitFor()
    assert.equal(await page.locator('.detail__placeholder').count(), 0)
    assert.equal(await page.getByRole('heading', { level: 1 }).count(), 0)
    await page.getByRole('link', { name: 'Servers' }).first().waitFor()
    await expectAccessible(page, 'server detail, server not found')
  })

  it('metrics: chart and endpoints from the backend, tooltip with both series, range change reloads', async () => {
    const page = await signIn()
    const requests = await backend('/monitoring/requests?range=24h')
    const errors = await backend('/monitoring/errors?range=24h')
    const { endpoints } = await backend('/monitoring/top-endpoints?range=24h')
    const week = await backend('/monitoring/top-endpoints?range=7d')
    const paths = ['/backend/api/monitoring/requests', '/backend/api/monitoring/errors', '/backend/api/monitoring/top-endpoints']
    // The test's own reads are in the request log too; the page's come after these.
    const already = await Promise.all(paths.map(async (path) => (await ws.stack.requests(path)).length))
    await open(page, '/app/metrics')
    const rows = page.locator('.tx-table tbody tr')
    await rows.first().waitFor()
    assert.equal(await rows.count(), endpoints.length)
    for (const [i, stat] of endpoints.entries()) {
      const cells = await rows.nth(i).locator('td').allTextContents()
      assert.deepEqual(cells, [stat.endpoint, String(stat.requests), `${Math.round(stat.avg_duration ?? 0)}ms`, `${((stat.error_rate ?? 0) * 100).toFixed(1)}%`])
      const marked = await rows.nth(i).locator('td').nth(3).evaluate((el) => el.classList.contains('endpoints__rate--high'))
      assert.equal(marked, (stat.error_rate ?? 0) > 0.05, stat.endpoint)
    }

    const tip = await hoverChart(page, page.getByRole('img', { name: 'Requests and errors' }), 0.3)
    const at = requests.labels.indexOf(tip.title)
    assert.ok(at >= 0, `tooltip title ${tip.title} is one of the labels`)
    const shown = tip.rows.map((row) => row.split(/:\s*/))
    assert.deepEqual(shown.map(([label]) => label), ['Requests', 'Errors'])
    assert.equal(Number(shown[0][1].replace(/,/g, '')), requests.datasets[0].data[at])
    assert.equal(Number(shown[1][1].replace(/,/g, '')), errors.datasets[0].data[at])
    await page.mouse.move(0, 0)
    await expectAccessible(page, 'metrics')
    await shoot(page, 'metrics')

    await page.getByLabel('Time range').selectOption('7d')
    await page.waitForFunction((first) => document.querySelector('.tx-table tbody td')?.textContent === first, week.endpoints[0].endpoint)
    // Both calls go out together; the table shows one answer, the other may still be on its way.
    for (const [i, path] of paths.entries()) {
      const seen = async () => (await ws.stack.requests(path)).slice(already[i]).map((r) => r.query)
      await waitFor(async () => (await seen()).length >= 2, 10000).catch(() => {})
      assert.deepEqual(await seen(), ['range=24h', 'range=7d'], path)
    }
  })

  it('metrics: a call that fails says which part failed with "Try again"; the parts that loaded stay', async () => {
    const page = await signIn()
    const { endpoints } = await backend('/monitoring/top-endpoints?range=24h')
    const chart = page.getByRole('img', { name: 'Requests and errors' })
    const rows = page.locator('.tx-table tbody tr')
    const partFailure = (title) => page.locator('[role="alert"]', { hasText: title })

    // The errors line fails: the chart draws the requests alone, the table is there.
    await ws.stack.fault({ kind: 'status', status: 503, method: 'GET', path: '/backend/api/monitoring/errors' })
    await open(page, '/app/metrics')
    const errorsFailed = partFailure('Could not load errors')
    await errorsFailed.waitFor()
    assert.match(await errorsFailed.innerText(), /Injected fault: HTTP 503/)
    assert.equal(await page.locator('[role="alert"]').count(), 1)
    await rows.first().waitFor()
    assert.equal(await rows.count(), endpoints.length)
    const alone = await hoverChart(page, chart, 0.3)
    assert.deepEqual(alone.rows.map((row) => row.split(/:\s*/)[0]), ['Requests'])
    await page.mouse.move(0, 0)
    await expectAccessible(page, 'metrics, errors failed')
    await shoot(page, 'metrics-errors-failed')
    await ws.stack.admin('DELETE', '/faults')
    await errorsFailed.getByRole('button', { name: 'Try again' }).click()
    await errorsFailed.waitFor({ state: 'detached' })
    const both = await hoverChart(page, chart, 0.3)
    assert.deepEqual(both.rows.map((row) => row.split(/:\s*/)[0]), ['Requests', 'Errors'])
    await page.mouse.move(0, 0)

    // The requests fail on a range change: no chart, its failure in its card; the table of the new range.
    const week = await backend('/monitoring/top-endpoints?range=7d')
    await ws.stack.fault({ kind: 'status', status: 502, method: 'GET', path: '/backend/api/monitoring/requests' })
    await page.getByLabel('Time range').selectOption('7d')
    const requestsFailed = partFailure('Could not load requests')
    await requestsFailed.waitFor()
    assert.equal(await chart.count(), 0)
    await page.waitForFunction((first) => document.querySelector('.tx-table tbody td')?.textContent === first, week.endpoints[0].endpoint)
    await shoot(page, 'metrics-requests-failed')

    // The endpoints fail too, when asked again for 30 days: both failures, each in its own card.
    await ws.stack.fault({ kind: 'status', status: 500, method: 'GET', path: '/backend/api/monitoring/top-endpoints' })
    await page.getByLabel('Time range').selectOption('30d')
    await partFailure('Could not load top endpoints').waitFor()
    assert.equal(await rows.count(), 0)
    assert.equal(await page.locator('[role="alert"]').count(), 2)
    await expectAccessible(page, 'metrics, two parts failed')
    await ws.stack.admin('DELETE', '/faults')
    await partFailure('Could not load top endpoints').getByRole('button', { name: 'Try again' }).click()
    await rows.first().waitFor()
    assert.equal(await page.locator('[role="alert"]').count(), 1, 'the requests part still says it failed')
  })

  it('logs: a Refresh or an auto-refresh tick that fails keeps the lines shown; the Refresh says so beside them', async () => {
    await ws.browser.page.clock.install()
    const page = await signIn()
    const { logs } = await backend('/logs?limit=200')
    await open(page, '/app/logs')
    const lines = page.locator('.tx-log__row')
    await page.getByText(logs[0].message, { exact: true }).first().waitFor()
    const shown = await lines.count()
    assert.ok(shown > 0)

    await ws.stack.fault({ kind: 'status', status: 503, method: 'GET', path: '/backend/api/logs' })
    const failures = async () => (await ws.stack.requests('/backend/api/logs')).filter((r) => r.fault).length
    await page.getByRole('button', { name: 'Refresh', exact: true }).click()
    const beside = page.locator('[role="alert"]', { hasText: 'Could not refresh logs' })
    await beside.waitFor()
    assert.match(await beside.innerText(), /Injected fault: HTTP 503/)
    assert.equal(await lines.count(), shown)
    await page.getByText(logs[0].message, { exact: true }).first().waitFor()
    await expectAccessible(page, 'logs, refresh failed')
    await shoot(page, 'logs-refresh-failed')

    // A tick that fails changes nothing on screen.
    const auto = page.getByRole('button', { name: /^Auto-refresh/ })
    await auto.click()
    const before = await failures()
    await page.clock.runFor(10_000)
    await waitFor(async () => (await failures()) === before + 1)
    assert.equal(await lines.count(), shown)
    assert.equal(await page.locator('[role="alert"]').count(), 1)
    await auto.click()

    await ws.stack.admin('DELETE', '/faults')
    await beside.getByRole('button', { name: 'Try again' }).click()
    await beside.waitFor({ state: 'detached' })
    assert.equal(await lines.count(), shown)

    // Another level that fails: its box alone, no lines of all levels beside it.
    await ws.stack.fault({ kind: 'status', status: 503, method: 'GET', path: '/backend/api/logs' })
    await page.getByRole('button', { name: 'Error', exact: true }).click()
    await page.locator('[role="alert"]', { hasText: 'Could not load logs' }).waitFor()
    assert.equal(await lines.count(), 0)
    await shoot(page, 'logs-load-failed')
  })

  it('logs: lines from the backend, level and search sent, auto-refresh every 10 s until switched off', async () => {
    await ws.browser.page.clock.install()
    const page = await signIn()
    const { logs } = await backend('/logs?limit=200')
    const { logs: errorLogs } = await backend('/logs?level=error&search=deploy&limit=200')
    const already = (await ws.stack.requests('/backend/api/logs')).length
    await open(page, '/app/logs')
    // Oldest first, and the console opens at its foot on the newest entry.
    await page.getByText(logs[0].message, { exact: true }).first().waitFor()
    const foot = await page.locator('.tx-log__body').evaluate((body) => {
      const rows = body.querySelectorAll('.tx-log__row')
      const last = rows[rows.length - 1]
      const inView = last.getBoundingClientRect().bottom <= body.getBoundingClientRect().bottom + 1
      return { message: last.querySelector('.tx-log__message').textContent, inView, atBottom: body.scrollHeight - body.scrollTop - body.clientHeight < 2 }
    })
    assert.deepEqual(foot, { message: logs[0].message, inView: true, atBottom: true })
    await expectAccessible(page, 'logs')
    await shoot(page, 'logs')

    await page.getByRole('button', { name: 'Error', exact: true }).click()
    await page.getByRole('textbox', { name: 'Search logs' }).fill('deploy')
    await page.getByRole('textbox', { name: 'Search logs' }).press('Enter')
    if (errorLogs.length > 0) await page.getByText(errorLogs[0].message, { exact: true }).first().waitFor()
    const queries = async () => (await ws.stack.requests('/backend/api/logs')).slice(already).map((r) => r.query)
    assert.deepEqual(await queries(), ['limit=200', 'level=error&limit=200', 'level=error&search=deploy&limit=200'])

    const auto = page.getByRole('button', { name: /^Auto-refresh/ })
    assert.equal((await auto.textContent()).trim(), 'Auto-refresh: off')
    await auto.click()
    assert.equal((await auto.textContent()).trim(), 'Auto-refresh: on')
    const count = async () => (await queries()).length
    const before = await count()
    await page.clock.runFor(10_000)
    await waitFor(async () => (await count()) === before + 1)
    await page.clock.runFor(10_000)
    await waitFor(async () => (await count()) === before + 2)
    await auto.click()
    await page.clock.runFor(30_000)
    // Refresh is the marker: once its request is logged, any tick after switching off would be too.
    await page.getByRole('button', { name: 'Refresh', exact: true }).click()
    await waitFor(async () => (await count()) === before + 3)
    assert.equal(await count(), before + 3)
  })
})
