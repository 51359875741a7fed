// Sign-in in the real app while the sign-in service is down (nothing listens at the address the
// build was configured with): the host's native fetch fails with its own sentence, which the page
// must still recognise as a network failure, so the form shows the network-error row.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { connect } from 'node:net'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { buildDir, sleep, startApp, startEnvironment } from './harness.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const NETWORK_ERROR = 'Network error while contacting Bralen. Please check your connection and try again.'

/** The sign-in service the build embeds (CMake cache); it must be on loopback. */
function builtBralenUrl() {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8')
  const value = (name) => new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1]?.trim()
  const site = value('TORVEX_SITE_URL') || 'http://127.0.0.1:8787'
  const url = new URL(value('TORVEX_BRALEN_URL') || `${site}/bralen`)
  assert.ok(['127.0.0.1', 'localhost'].includes(url.hostname), `the build points at ${url.origin}, not at loopback`)
  return url
}

const listening = (port) =>
  new Promise((resolve) => {
    const socket = connect({ port, host: '127.0.0.1' })
    socket.once('connect', () => (socket.destroy(), resolve(true)))
    socket.once('error', () => resolve(false))
  })

async function element(session, using, value, timeoutMs = 20000) {
  for (const end = Date.now() + timeoutMs; ; await sleep(100)) {
    try {
      return (await session.command('POST', '/element', { using, value }))[ELEMENT]
    } catch (err) {
      if (Date.now() > end) throw err
    }
  }
}

describe('sign-in with the sign-in service down, in the real app', () => {
  let env
  let app

  before(async () => {
    const port = Number(builtBralenUrl().port || 80)
    // Another suite's devserver may still hold the port for a moment.
    for (let waited = 0; await listening(port); waited += 500) {
      if (waited > 60000) throw new Error(`port ${port} stays busy; this test needs nothing listening there`)
      await sleep(500)
    }
    env = await startEnvironment()
    app = await startApp({ env })
  })

  after(async () => {
    await app?.quit()
    await env?.stop()
  })

  it('a refused connection shows the network-error row, not the transport text', async () => {
    const { session } = app
    await session.waitFor('return location.pathname === "/welcome"', { timeoutMs: 30000 })
    const skip = await element(session, 'xpath', "//button[normalize-space()='Skip']")
    await session.command('POST', `/element/${skip}/click`, {})
    const email = await element(session, 'css selector', 'input[type=email]')
    await session.command('POST', `/element/${email}/value`, { text: 'demo@torvex.dev' })
    const password = await element(session, 'css selector', 'input[name=password]')
    await session.command('POST', `/element/${password}/value`, { text: 'torvex-demo' })
    await session.command('POST', `/element/${await element(session, 'css selector', 'button[type=submit]')}/click`, {})
    const text = await session.waitFor(`return document.querySelector('[role=alert]')?.textContent.trim()`)
    assert.equal(text, NETWORK_ERROR)
  })
})
