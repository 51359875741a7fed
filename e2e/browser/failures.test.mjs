// Failed loads in Chromium, against the built UI and the real devserver's faults: every workspace
// screen × a 503, a dropped connection, a reply that is not JSON and a slow reply. A failure shows
// what failed in the failure's own words with "Try again", never an empty state that claims there
// is no data; "Try again" after the fault is cleared brings the data. A slow reply shows the screen
// loading, then its data.
//
// The slow reply: the devserver holds the answer back for SLOW_MS. The page's own fetch has no time
// limit and the host's native fetch gives up only after 30 s, so any delay below 30 s (the 25 s a
// user might meet included) reaches the screen the same way: loading, then the data. A short delay
// keeps the run short without changing what is checked.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { expectAccessible } from './support/index.mjs'
import { shootBothThemes, signInToWorkspace, workspaceInBrowser } from './workspace-support.mjs'

const SLOW_MS = 2500
const API = '/backend/api'

async function open(page, path) {
  await page.evaluate((to) => {
    history.pushState({}, '', to)
    dispatchEvent(new PopStateEvent('popstate'))
  }, path)
  await page.waitForURL(`**${path}`)
}

/**
 * Screens and the request their foreground load cannot do without. `prepare` runs before the
 * fault is set (reaching a tab's screen), `trigger` starts the load, `data` is what the screen
 * shows once it has its data.
 */
const SCREENS = [
  { name: 'overview', fault: '/deployments', trigger: (p) => open(p, '/app/overview'), data: (p) => p.locator('[data-counter="servers"]') },
  { name: 'deployments', fault: '/deployments', trigger: (p) => open(p, '/app/deployments'), data: (p) => p.locator('.deploy-row').first() },
  {
    name: 'deployment detail',
    fault: '/deployments/*',
    trigger: (p, ids) => open(p, `/app/deployments/${ids.deployment}`),
    data: (p) => p.getByText('Deployment information'),
  },
  { name: 'project detail', fault: '/projects/1', trigger: (p) => open(p, '/app/projects/1'), data: (p) => p.locator('.head__title') },
  ...[
    ['Environments', '/domains', (p) => p.getByText('shop.acme.dev', { exact: true })],
    ['Commits', '/github/commits', (p) => p.getByRole('button', { name: 'Deploy', exact: true }).first()],
    ['Deployments', '/deployments', (p) => p.locator('.project a[href^="/app/deployments/"]').first()],
  ].map(([tab, fault, data]) => ({
    name: `project detail › ${tab}`,
    fault,
    // A project's deployments, once fetched, are held for the whole session and not asked for
    // again on the next visit: each fault then needs a fresh session.
    freshSession: tab === 'Deployments',
    prepare: async (p) => {
      await open(p, '/app/projects/1')
      await p.locator('.head__title').waitFor()
      // Entry loads the Environments tab: let it finish before another tab is chosen.
      if (tab !== 'Environments') await p.getByText('shop.acme.dev', { exact: true }).waitFor()
    },
    trigger: async (p) => {
      if (tab === 'Environments') {
        // Environments loads on entry: enter again, this time with the fault set.
        // (The list must be shown first: a move back while the first is still pending would be a
        // move to the route already current, which the router drops.)
        await open(p, '/app/projects')
        await p.getByRole('heading', { name: 'Projects', exact: true }).waitFor()
        await open(p, '/app/projects/1')
      } else {
        await p.getByRole('tab', { name: tab, exact: true }).click()
      }
    },
    data,
  })),
  { name: 'servers', fault: '/monitoring/servers-summary', trigger: (p) => open(p, '/app/servers'), data: (p) => p.locator('.servers__grid li').first() },
  { name: 'server detail', fault: '/monitoring/server-metrics', trigger: (p) => open(p, '/app/servers/21'), data: (p) => p.locator('.detail__title') },
  { name: 'metrics', fault: '/monitoring/top-endpoints', trigger: (p) => open(p, '/app/metrics'), data: (p) => p.locator('.monitoring-screen table') },
  { name: 'logs', fault: '/logs', trigger: (p) => open(p, '/app/logs'), data: (p) => p.locator('.tx-log__row').first() },
  {
    name: 'settings › Git providers',
    fault: '/auth/github-status',
    trigger: async (p) => {
      await open(p, '/app/settings')
      await p.getByRole('tab', { name: 'Git providers', exact: true }).click()
    },
    data: (p) => p.locator('.settings-row__detail', { hasText: 'Connected' }),
  },
]

const FAULTS = [
  { name: '503', fault: { kind: 'status', status: 503 }, words: () => 'Injected fault: HTTP 503' },
  { name: 'dropped connection', fault: { kind: 'drop' }, words: (stack) => `Could not connect to the Torvex server at 127.0.0.1:${stack.devserver.port}.` },
  { name: 'not JSON', fault: { kind: 'bad_json' }, words: () => 'The Torvex server sent a reply that could not be read (HTTP 200, not JSON).' },
  { name: 'slow reply', fault: { kind: 'delay', delay_ms: SLOW_MS, times: 1 }, slow: true },
]

describe('failed loads in a browser', () => {
  const ws = workspaceInBrowser({ viewport: { width: 1200, height: 820 } })

  async function firstDeploymentId() {
    const { token } = await ws.stack.admin('POST', '/tokens', {})
    const res = await fetch(`${ws.stack.devserver.url}${API}/deployments?limit=1`, { headers: { Authorization: `Bearer ${token}` } })
    return (await res.json()).deployments[0].id
  }

  /** Nothing on the page claims there is no data: no empty state at all while a load failed or runs. */
  async function noEmptyState(page, what) {
    const empties = await page.locator('.tx-empty').allTextContents()
    assert.deepEqual(empties, [], `${what}: no empty state`)
  }

  for (const screen of SCREENS) {
    it(`${screen.name}: every fault in words with "Try again", then the data once it is cleared`, async () => {
      const { page } = ws.browser
      const { stack } = ws
      await signInToWorkspace(page, stack)
      const ids = { deployment: await firstDeploymentId() }
      let checkedLook = false

      for (const [n, fault] of FAULTS.entries()) {
        const label = `${screen.name} × ${fault.name}`
        if (screen.freshSession && n > 0) {
          await stack.reset()
          await signInToWorkspace(page, stack)
        }
        // Start from another screen, so the load under test is a fresh foreground one. That screen
        // must be shown, not only its address: a move back while its code still loads cancels the
        // move away, and the screen under test would stay as it was, with no new load.
        const [away, heading] = screen.name.startsWith('settings') ? ['/app/servers', 'Servers'] : ['/app/settings', 'Settings']
        await open(page, away)
        await page.getByRole('heading', { name: heading, exact: true }).waitFor()
        await screen.prepare?.(page)
        await stack.fault({ ...fault.fault, method: 'GET', path: `${API}${screen.fault}` })
        await screen.trigger(page, ids)

        if (fault.slow) {
          // While the reply is held back the screen is loading: no failure, no empty state.
          await page.waitForFunction(
            () => document.querySelector('[aria-busy="true"]') !== null || document.body.textContent.includes('Checking…'),
          )
          assert.equal(await page.locator('[role="alert"]').count(), 0, `${label}: no failure while waiting`)
          await noEmptyState(page, label)
          await screen.data(page).waitFor({ timeout: SLOW_MS + 15000 })
          await stack.admin('DELETE', '/faults')
          continue
        }

        const alert = page.locator('[role="alert"]', { hasText: fault.words(stack) })
        await alert.waitFor({ timeout: 15000 })
        const retry = alert.getByRole('button', { name: 'Try again' })
        assert.equal(await retry.count(), 1, `${label}: "Try again"`)
        await noEmptyState(page, label)
        assert.equal(await screen.data(page).count(), 0, `${label}: no data shown as if loaded`)
        if (!checkedLook) {
          checkedLook = true
          await expectAccessible(page, `${screen.name} after a failed load`)
          await shootBothThemes(page, `failed-${screen.name.replace(/[^a-z]+/gi, '-')}`)
        }

        await stack.admin('DELETE', '/faults')
        await retry.click()
        await screen.data(page).waitFor({ timeout: 15000 })
        assert.equal(await page.locator('[role="alert"]').count(), 0, `${label}: the failure is gone`)
      }
    })
  }
})
