// A reply of 200 whose body is not JSON, in the real app: WebKitGTK's Response.json() rejects such
// a body with a DOMException ("The string did not match the expected pattern."), not a
// SyntaxError, and the page must still say the client's own sentence. WebKitWebDriver drives
// build/torvex-automation under Xvfb against the devserver at the build's Torvex site, whose fault
// answers the servers screen's load with an HTML page.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { killGroup, startApp, startEnvironment } from './harness.mjs'
import { builtSiteUrl, signInThroughScreens, startSiteDevserver } from './site-support.mjs'

const SENTENCE = 'The Torvex server sent a reply that could not be read (HTTP 200, not JSON).'

describe('a body that is not JSON in the real web view', () => {
  let devserver, env, app

  before(async () => {
    devserver = await startSiteDevserver(builtSiteUrl())
    env = await startEnvironment()
    app = await startApp({ env })
    await signInThroughScreens(app.session)
  })
  after(async () => {
    await app?.quit()
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  const alertText = () => app.session.execute(`return document.querySelector('[role="alert"]')?.textContent ?? null`)

  it('the servers screen says the client\'s sentence with "Try again", which loads the list once the fault is gone', async () => {
    await devserver.admin('POST', '/faults', { kind: 'bad_json', method: 'GET', path: '/backend/api/monitoring/servers-summary' })
    await app.session.execute(`history.pushState({}, '', '/app/servers'); dispatchEvent(new PopStateEvent('popstate'))`)
    await app.session.waitFor(`return document.querySelector('[role="alert"]') !== null`, { timeoutMs: 20000 })
    const said = await alertText()
    assert.match(said, /Could not load servers/)
    assert.ok(said.includes(SENTENCE), `the alert says the client's sentence: ${said}`)
    assert.ok(!said.includes('did not match the expected pattern'), `no parser text: ${said}`)
    const empty = await app.session.execute(`return document.querySelector('.tx-empty')?.textContent ?? null`)
    assert.equal(empty, null, 'no empty state claims there are no servers')

    await devserver.admin('DELETE', '/faults')
    await app.session.execute(
      `[...document.querySelectorAll('[role="alert"] button')].find((b) => b.textContent.trim() === 'Try again').click()`,
    )
    await app.session.waitFor(`return document.querySelectorAll('.servers__grid li').length > 0`, { timeoutMs: 20000 })
    assert.equal(await alertText(), null)
  })
})
