// Certificates the app refuses, in the production-shaped build (build-https/, built for
// https://localhost:8443) with the test authority trusted by its processes only: for each bad
// certificate the devserver serves, the host's fetch answers with the sentence that says which
// server, why and what the user can do, and no request reaches the server; the sign-in screen shows
// that sentence as it is, not the network-failure row.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { request } from 'node:https'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'

import { makeTestAuthority, trusting, trustUnavailable } from '../tls/authority.mjs'
import { killGroup, repoRoot, startApp, startEnvironment } from './harness.mjs'
import { builtSiteUrl, button, click, css, DEMO, startSiteDevserver, type, waitForPath } from './site-support.mjs'

const httpsBuild = process.env.TORVEX_HTTPS_BUILD_DIR ?? path.join(repoRoot, 'build-https')
const binary = path.join(httpsBuild, 'torvex-automation')

const AT = 'Could not connect securely to Bralen at localhost:8443'
const INSPECTING =
  'If your network inspects secure traffic (a company proxy or security software), ask its administrator to set up ' +
  'this computer for it, or try another network.'
const SENTENCES = {
  expired:
    `${AT}: its certificate has expired. Check that this computer's date and time are right; if they are, the ` +
    "server's certificate needs renewing, so try again later.",
  notYetValid: `${AT}: its certificate is not valid yet. Check that this computer's date and time are right.`,
  wrongHost:
    `${AT}: its certificate was made out for another name. Something on your network may be intercepting secure ` +
    'traffic; try another network, or ask its administrator.',
  selfSigned: `${AT}: it presented a self-signed certificate, which nobody vouches for. ${INSPECTING}`,
  untrusted: `${AT}: its certificate was issued by an authority this computer does not trust. ${INSPECTING}`,
}

// The devserver's request log, read past its certificate (this process checks nothing here).
function loggedRequests(origin) {
  return new Promise((resolve, reject) => {
    const req = request(`${origin}/__admin/requests`, { rejectUnauthorized: false }, (res) => {
      let text = ''
      res.on('data', (d) => (text += d))
      res.on('end', () => resolve(JSON.parse(text).requests))
    })
    req.on('error', reject)
    req.end()
  })
}

describe('certificates the app refuses', { skip: trustUnavailable() ?? false }, () => {
  let tls, site, env, app, devserver

  before(async () => {
    assert.ok(existsSync(binary), `${binary} is missing: bash scripts/build-https.sh makes it`)
    site = builtSiteUrl(httpsBuild)
    tls = await makeTestAuthority()
    env = await startEnvironment()
    app = await startApp({ env, binary, wrap: (command, args) => trusting(tls.bundle, command, args) })
  })
  after(async () => {
    await app?.quit()
    await env?.stop()
    if (devserver) await killGroup(devserver)
    await tls?.remove()
  })

  const serve = async (name) => {
    if (devserver) await killGroup(devserver)
    devserver = await startSiteDevserver(site, [], { tls: { ...tls[name], ca: tls.ca } })
  }

  it('each bad certificate gets its own sentence from the host, and no request is sent past it', async () => {
    for (const [name, sentence] of Object.entries(SENTENCES)) {
      await serve(name)
      const reply = await app.session.executeAsync(
        `const [url, done] = arguments
         window.__TORVEX__.invoke('plugin:http|fetch', { rid: 1 + Math.floor(Math.random() * 1e9), method: 'GET', url,
           headers: [], server: 'Bralen' }).then(done, (e) => done({ error: String(e) }))`,
        [`${site.origin}/bralen/api/version`],
      )
      assert.deepEqual(reply, { failed: sentence, certificate: true }, name)
      assert.deepEqual(
        (await loggedRequests(devserver.origin)).filter((r) => !r.path.startsWith('/__admin')),
        [],
        `${name}: a request reached the server`,
      )
    }
  })

  it("the sign-in screen shows the certificate's sentence, not the network-failure row", async () => {
    await serve('untrusted')
    const { session } = app
    await waitForPath(session, '/welcome')
    await click(session, await button(session, 'Skip'))
    await type(session, await css(session, 'input[type=email]'), DEMO.email)
    await type(session, await css(session, 'input[name=password]'), DEMO.password)
    await click(session, await css(session, 'button[type=submit]'))
    const text = await session.waitFor(`return document.querySelector('[role=alert]')?.textContent.trim()`)
    assert.equal(text, SENTENCES.untrusted)
  })
})
