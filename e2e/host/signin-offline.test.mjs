// Sign-in in the real app while the sign-in service is down (nothing listens at the address the
// build was configured with): the host's native fetch fails with its own sentence, which the page
// must still recognise as a network failure, so the form shows the network-error row.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { startApp, startEnvironment, waitUntil } from './harness.mjs'
import { builtSiteUrl, button, click, css, DEMO, portInUse, type, waitForPath } from './site-support.mjs'

const NETWORK_ERROR = 'Network error while contacting Bralen. Please check your connection and try again.'

describe('sign-in with the sign-in service down, in the real app', () => {
  let env
  let app

  before(async () => {
    // The sign-in service is served on the site's address (builtSiteUrl checks it); another
    // suite's devserver may still hold that port for a moment.
    const port = Number(builtSiteUrl().port || 80)
    await waitUntil(async () => !(await portInUse(port)), {
      timeoutMs: 60000,
      intervalMs: 250,
      what: `port ${port} to be free (this test needs nothing listening there)`,
    })
    env = await startEnvironment()
    app = await startApp({ env })
  })

  after(async () => {
    await app?.quit()
    await env?.stop()
  })

  it('a refused connection shows the network-error row, not the transport text', async () => {
    const { session } = app
    await waitForPath(session, '/welcome')
    await click(session, await button(session, 'Skip'))
    await type(session, await css(session, 'input[type=email]'), DEMO.email)
    await type(session, await css(session, 'input[name=password]'), DEMO.password)
    await click(session, await css(session, 'button[type=submit]'))
    const text = await session.waitFor(`return document.querySelector('[role=alert]')?.textContent.trim()`)
    assert.equal(text, NETWORK_ERROR)
  })
})
