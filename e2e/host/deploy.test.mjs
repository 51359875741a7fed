// One deploy followed to the end inside the real app: WebKitWebDriver drives
// build/torvex-automation under Xvfb against the devserver at the address the build embeds.
// Signs in, opens a finished deployment from the list, presses "Deploy again" and follows the
// new deployment live in the real web view until "success" with the stage bar at 100 %.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { killGroup, startApp, startEnvironment } from './harness.mjs'
import { builtSiteUrl, button, click, css, element, signInThroughScreens, startSiteDevserver, waitForPath } from './site-support.mjs'

describe('a deploy in the real app', () => {
  let devserver
  let env
  let app
  const requestsTo = async (p) => (await devserver.admin('GET', `/requests?path=${encodeURIComponent(p)}`)).requests

  before(async () => {
    devserver = await startSiteDevserver(builtSiteUrl())
    await devserver.admin('POST', '/reset')
    env = await startEnvironment()
    app = await startApp({ env })
  })
  after(async () => {
    await app?.quit().catch(() => {})
    await env?.stop().catch(() => {})
    if (devserver) await killGroup(devserver)
  })

  it('deploy again from a finished deployment, followed live until "success"', async () => {
    const { session } = app
    await signInThroughScreens(session)
    await devserver.admin('POST', '/state', { step_ms: 400 })
    await click(session, await css(session, 'a[href="/app/deployments"]'))
    await waitForPath(session, '/app/deployments')
    const finished = await element(
      session,
      'xpath',
      "//a[contains(@class,'deploy-row')][.//span[contains(@class,'tx-chip') and normalize-space()='success']]",
    )
    await click(session, finished)
    await session.waitFor("return document.querySelector('.deploy-header__status')?.textContent === 'success'")
    const finishedPath = await session.execute('return location.pathname')

    await click(session, await button(session, 'Deploy again'))
    await session.waitFor(`return location.pathname !== ${JSON.stringify(finishedPath)}`)
    await session.waitFor(
      "return ['queued', 'building'].includes(document.querySelector('.deploy-header__status')?.textContent) && !!document.querySelector('.tx-log__cursor')",
    )
    await session.waitFor("return document.querySelectorAll('.tx-log__row').length > 5", { timeoutMs: 20000 })
    await session.waitFor(
      "return document.querySelector('.deploy-header__status')?.textContent === 'success' && document.querySelector('[data-testid=stage-progress]')?.textContent.trim() === '100% · stage live'",
      { timeoutMs: 30000 },
    )
    const shown = await session.execute(`return {
      cursor: !!document.querySelector('.tx-log__cursor'),
      cancel: [...document.querySelectorAll('.deploy-header button')].some((b) => b.textContent.trim() === 'Cancel'),
      rollbackRow: document.body.textContent.includes('You can roll back to this deployment.'),
    }`)
    assert.deepEqual(shown, { cursor: false, cancel: false, rollbackRow: true })
    assert.equal((await requestsTo('/backend/api/deployments/deploy-commit')).length, 1)

    if (process.env.TORVEX_SHOTS) {
      mkdirSync(process.env.TORVEX_SHOTS, { recursive: true })
      writeFileSync(path.join(process.env.TORVEX_SHOTS, 'host-deployment-success.png'), await session.screenshot())
    }
  })
})
