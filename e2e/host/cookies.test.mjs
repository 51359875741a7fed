// Cookies of the web view survive a restart of the real app, as its local storage does: the
// sign-in screen's check for an existing web session relies on them. A small loopback server on a
// free port sets two cookies in the view, one with a lifetime and one for the session only; after
// the app has quit and started again over the same home folder, the view still sends the first
// and, as every browser does, has dropped the second.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, startEnvironment } from './harness.mjs'

/** GET /set sets the cookies; GET /echo answers the Cookie header it got. CORS for the app's page. */
async function startCookieServer() {
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*')
    res.setHeader('Access-Control-Allow-Credentials', 'true')
    if (req.url === '/set') {
      res.setHeader('Set-Cookie', ['kept=yes; Max-Age=86400; Path=/; HttpOnly; SameSite=None', 'brief=yes; Path=/; HttpOnly; SameSite=None'])
    }
    res.end(req.url === '/echo' ? (req.headers.cookie ?? '') : 'ok')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => (server.closeAllConnections(), server.close(resolve))),
  }
}

/** The page's own fetch with the view's cookies; resolves the reply text or { error }. */
function pageFetch(session, url) {
  return session.executeAsync(
    `const [url, done] = arguments
     fetch(url, { credentials: 'include' }).then((res) => res.text()).then(done, (e) => done({ error: String(e) }))`,
    [url],
  )
}

const cookieNames = (header) => header.split(';').map((c) => c.trim()).filter(Boolean).sort()

describe('cookies kept between runs', () => {
  let env
  let app
  let server

  before(async () => {
    server = await startCookieServer()
    env = await startEnvironment()
  })

  after(async () => {
    await app?.quit()
    await env?.stop()
    await server?.close()
  })

  it('a cookie with a lifetime set by a loopback server is sent again after a restart', async () => {
    app = await startApp({ env })
    assert.deepEqual(cookieNames(await pageFetch(app.session, `${server.url}/echo`)), [])
    assert.equal(await pageFetch(app.session, `${server.url}/set`), 'ok')
    assert.deepEqual(cookieNames(await pageFetch(app.session, `${server.url}/echo`)), ['brief=yes', 'kept=yes'])
    await app.quit()

    app = await startApp({ env })
    assert.deepEqual(cookieNames(await pageFetch(app.session, `${server.url}/echo`)), ['kept=yes'])
    assert.ok(existsSync(path.join(env.dataDir, 'webkit', 'cookies.sqlite')), 'the cookie file is beside the web data')
  })
})
