// Smoke test of the real host through WebKitWebDriver: the embedded page loads from the app's
// own scheme and a host command answers through the bridge.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { invokeInPage, startApp, startEnvironment } from './harness.mjs'

let env
let app

before(async () => {
  env = await startEnvironment()
  app = await startApp({ env })
})

after(async () => {
  await app?.quit()
  await env?.stop()
})

test('the embedded page loads and get_config answers through the bridge', async () => {
  const location = await app.session.execute('return location.href')
  assert.equal(location.startsWith('torvex://localhost/'), true, location)
  const reply = await invokeInPage(app.session, 'get_config')
  assert.equal(reply.error, undefined)
  assert.equal(reply.value.env, 'local')
  assert.equal(reply.value.torvex_url, 'http://localhost/torvex')
  const png = await app.session.screenshot()
  assert.equal(png.subarray(1, 4).toString(), 'PNG')
})
