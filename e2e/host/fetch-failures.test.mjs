// The native fetch of the real app when the server does not answer properly: each failure reaches
// the page as one sentence that names the server and what went wrong, never the transport's own
// text, and a request that gets no answer is given up after the fetch time limit (30 s). Also the
// bridge's answers to arguments it cannot use. WebKitWebDriver drives build/torvex-automation
// under Xvfb; the devserver's faults make the failures, on free ports.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { after, before, describe, it } from 'node:test'
import { startDevserver } from '../browser/support/index.mjs'
import { freePort, invokeInPage, startApp, startEnvironment } from './harness.mjs'

const TIME_LIMIT_MS = 30000

/**
 * Sends one GET through the host's fetch; resolves { value } (the body) or { error } (the host's
 * refusal or its sentence for a request that got no reply), with ms.
 */
function hostGet(session, url, server) {
  return session.executeAsync(
    `const [url, server, done] = arguments
     const t = window.__TORVEX__
     const started = performance.now()
     window.__rid = (window.__rid ?? 0) + 1
     const args = { rid: window.__rid, method: 'GET', url, headers: [] }
     if (server !== null) args.server = server
     t.invoke('plugin:http|fetch', args)
       .then((r) => { if (r.failed) throw r.failed; return atob(r.body) })
       .then((value) => done({ value, ms: performance.now() - started }),
             (error) => done({ error: String(error), ms: performance.now() - started }))`,
    [url, server ?? null],
  )
}

/** A loopback server whose replies break HTTP: /cut stops in the middle of the body, /garbage is not HTTP. */
async function startBrokenServer() {
  const server = createServer((req, res) => {
    if (req.url === '/cut') {
      res.writeHead(200, { 'content-length': '1000' })
      res.write('0123456789', () => res.socket.destroy())
    } else {
      req.socket.end('NOT HTTP AT ALL\r\n\r\n')
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { port: server.address().port, close: () => new Promise((resolve) => (server.closeAllConnections(), server.close(resolve))) }
}

async function addFault(devserver, fault) {
  const res = await fetch(`${devserver.url}/__admin/faults`, { method: 'POST', body: JSON.stringify(fault) })
  assert.equal(res.status, 201, await res.text())
}

describe('native fetch failures in the real app', () => {
  let env
  let app
  let devserver

  before(async () => {
    devserver = await startDevserver({ args: ['--quiet', '--no-live-seed', '--step-ms', '50'] })
    env = await startEnvironment()
    app = await startApp({ env })
  })

  after(async () => {
    await app?.quit()
    await env?.stop()
    await devserver?.close()
  })

  it('a refused connection names the server, its address and the reason', async () => {
    const port = await freePort() // nothing listens there
    const r = await hostGet(app.session, `http://127.0.0.1:${port}/backend/api/bootstrap`, 'the Torvex server')
    assert.equal(r.error, `Could not connect to the Torvex server at 127.0.0.1:${port} (connection refused).`)
    const unnamed = await hostGet(app.session, `http://127.0.0.1:${port}/x`)
    assert.equal(unnamed.error, `Could not connect to the server at 127.0.0.1:${port} (connection refused).`)
  })

  it('a connection dropped without a reply says so in words', async () => {
    await addFault(devserver, { kind: 'drop', path: '/backend/api/version' })
    const r = await hostGet(app.session, `${devserver.url}/backend/api/version`, 'the Torvex server')
    assert.equal(r.error, `The Torvex server at 127.0.0.1:${devserver.port} closed the connection without answering.`)
    await fetch(`${devserver.url}/__admin/faults`, { method: 'DELETE' })
    // The same request answers normally once the fault is gone: the sentence came from the drop.
    const ok = await hostGet(app.session, `${devserver.url}/backend/api/version`, 'the Torvex server')
    assert.equal(typeof ok.value, 'string', JSON.stringify(ok))
  })

  it('a reply cut off in its body, and one that is not HTTP, say so in words', async () => {
    const broken = await startBrokenServer()
    try {
      const cut = await hostGet(app.session, `http://127.0.0.1:${broken.port}/cut`, 'the Torvex server')
      assert.equal(
        cut.error,
        `The connection to the Torvex server at 127.0.0.1:${broken.port} broke off while its reply was being read.`,
      )
      const garbage = await hostGet(app.session, `http://127.0.0.1:${broken.port}/garbage`, 'the Torvex server')
      assert.equal(garbage.error, `The Torvex server at 127.0.0.1:${broken.port} sent a reply that could not be read.`)
    } finally {
      await broken.close()
    }
  })

  it('an optional argument sent as null is treated as absent', async () => {
    assert.deepEqual(await invokeInPage(app.session, 'plugin:window|title', { label: null }), { value: 'Torvex' })
    const r = await app.session.executeAsync(
      `const [url, done] = arguments
       const t = window.__TORVEX__
       t.invoke('plugin:http|fetch', { rid: 4242, method: 'GET', url, headers: null, body: null, server: null })
         .then((v) => done({ status: v.status }), (e) => done({ error: String(e) }))`,
      [`${devserver.url}/backend/api/version`],
    )
    assert.deepEqual(r, { status: 200 })
  })

  it('a value the bridge cannot carry is refused in words at once, not left without an answer', async () => {
    for (const args of ['{ callback: () => 1 }', '{ nested: [{ node: document.body }] }', '{ id: Symbol("x") }', '{ n: 10n }']) {
      const r = await app.session.executeAsync(
        `const done = arguments[0]
         setTimeout(() => done({ hung: true }), 10000)
         window.__TORVEX__.invoke('get_config', ${args}).then((v) => done({ value: v }), (e) => done({ error: String(e) }))`,
      )
      assert.deepEqual(
        r,
        {
          error:
            'invalid bridge message: the arguments of get_config hold a value that cannot be sent to the host (only JSON values can).',
        },
        args,
      )
    }
    assert.equal(typeof (await invokeInPage(app.session, 'get_config', { plain: [1, 'two', { three: null }] })).value, 'object')
  })

  it('a server that never answers is given up after the time limit as a network failure', async () => {
    await addFault(devserver, { kind: 'delay', delay_ms: TIME_LIMIT_MS + 30000, path: '/backend/api/bootstrap' })
    const r = await hostGet(app.session, `${devserver.url}/backend/api/bootstrap`, 'the Torvex server')
    assert.equal(r.error, 'The Torvex server took too long to answer.')
    assert.ok(r.ms >= TIME_LIMIT_MS - 500 && r.ms < TIME_LIMIT_MS + 15000, `gave up after ${Math.round(r.ms)} ms`)
    // The page's own nativeFetch turns it into a network failure (what sign-in shows as its
    // network-error row); the bridge's reply above is what it wraps.
    await fetch(`${devserver.url}/__admin/faults`, { method: 'DELETE' })
  })
})
