// One deploy followed to the end inside the real app: WebKitWebDriver drives
// build/torvex-automation under Xvfb against the devserver at the address the build embeds.
// Signs in, opens a finished deployment from the list, presses "Deploy again" and follows the
// new deployment live in the real web view until "success" with the stage bar at 100 %.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { connect } from 'node:net'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { buildDir, killGroup, sleep, startApp, startEnvironment } from './harness.mjs'

const DEMO = { email: 'demo@torvex.dev', password: 'torvex-demo' }
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

function builtSiteUrl() {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8')
  const site = /^TORVEX_SITE_URL:[A-Z]+=(.*)$/m.exec(cache)?.[1]?.trim() || 'http://127.0.0.1:8787'
  const url = new URL(site)
  assert.ok(['127.0.0.1', 'localhost'].includes(url.hostname), `the build points at ${url.origin}, not at loopback`)
  return url
}

const portInUse = (port) =>
  new Promise((resolve) => {
    const socket = connect({ port, host: '127.0.0.1' })
    socket.once('connect', () => (socket.destroy(), resolve(true)))
    socket.once('error', () => resolve(false))
  })

async function startSiteDevserver(port) {
  for (let waited = 0; await portInUse(port); waited += 500) {
    if (waited > 60000) throw new Error(`port ${port} stays busy; the app can only reach a devserver there`)
    await sleep(500)
  }
  const child = spawn(path.join(buildDir, 'torvex-devserver'), ['--port', String(port), '--quiet', '--no-live-seed'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  await new Promise((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error(`devserver not ready:\n${out}`)), 15000)
    child.stdout.on('data', (chunk) => {
      out += chunk
      if (/listening/.test(out)) {
        clearTimeout(timer)
        resolve()
      }
    })
    child.once('exit', (code) => reject(new Error(`devserver exited (${code}):\n${out}`)))
  })
  return child
}

/** Finds an element, waiting for it: screens arrive as lazily loaded chunks after a fade. */
async function element(session, using, value, timeoutMs = 20000) {
  for (const end = Date.now() + timeoutMs; ; await sleep(100)) {
    try {
      return (await session.command('POST', '/element', { using, value }))[ELEMENT]
    } catch (err) {
      if (Date.now() > end) throw err
    }
  }
}
const css = (session, selector) => element(session, 'css selector', selector)
const xpath = (session, query) => element(session, 'xpath', query)
const click = (session, id) => session.command('POST', `/element/${id}/click`, {})
const type = (session, id, text) => session.command('POST', `/element/${id}/value`, { text })
const waitForPath = (session, p, timeoutMs = 30000) => session.waitFor(`return location.pathname === ${JSON.stringify(p)}`, { timeoutMs })

describe('a deploy in the real app', () => {
  let devserver
  let site
  let env
  let app

  const admin = async (method, route, body) => {
    const res = await fetch(`${site.origin}/__admin${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.ok(res.ok, `admin ${method} ${route}: HTTP ${res.status}`)
    return res.status === 204 ? null : res.json()
  }
  const requestsTo = async (p) => (await admin('GET', `/requests?path=${encodeURIComponent(p)}`)).requests

  before(async () => {
    site = builtSiteUrl()
    devserver = await startSiteDevserver(Number(site.port || 80))
    await admin('POST', '/reset')
    env = await startEnvironment()
    app = await startApp({ env })
  })
  after(async () => {
    await app?.quit().catch(() => {})
    await env?.stop().catch(() => {})
    await killGroup(devserver)
  })

  it('deploy again from a finished deployment, followed live until "success"', async () => {
    const { session } = app
    await waitForPath(session, '/welcome')
    await click(session, await xpath(session, "//button[normalize-space()='Skip']"))
    await type(session, await css(session, 'input[type=email]'), DEMO.email)
    await type(session, await css(session, 'input[name=password]'), DEMO.password)
    await click(session, await css(session, 'button[type=submit]'))
    await waitForPath(session, '/app/overview')

    await admin('POST', '/state', { step_ms: 400 })
    await click(session, await css(session, 'a[href="/app/deployments"]'))
    await waitForPath(session, '/app/deployments')
    const finished = await xpath(session, "//a[contains(@class,'deploy-row')][.//span[contains(@class,'tx-chip') and normalize-space()='success']]")
    await click(session, finished)
    await session.waitFor("return document.querySelector('.deploy-header__status')?.textContent === 'success'")
    const finishedPath = await session.execute('return location.pathname')

    await click(session, await xpath(session, "//button[normalize-space()='Deploy again']"))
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

    if (process.env.TORVEX_SHOTS_DIR) {
      mkdirSync(process.env.TORVEX_SHOTS_DIR, { recursive: true })
      writeFileSync(path.join(process.env.TORVEX_SHOTS_DIR, 'host-deployment-success.png'), await session.screenshot())
    }
  })
})
