// The bridge, the permission check, the native fetch and the content security policy inside
// the real web view, driven through WebKitWebDriver (build/torvex-automation).
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { invokeInPage, startApp, startEnvironment } from '../../../e2e/host/harness.mjs'

let env
let app
let server
let port
const seen = [] // every connection and request the loopback listener received

before(async () => {
  server = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      if (req.url === '/seen-slow') {
        // Whether a /slow request has arrived, without recording this question itself.
        res.writeHead(200, { 'content-type': 'text/plain' })
        return res.end(seen.some((s) => s.url?.startsWith('/slow')) ? 'yes' : 'no')
      }
      seen.push({ host: req.headers.host, method: req.method, url: req.url })
      if (req.url.startsWith('/slow')) return // never answers; the test cancels it
      if (req.url === '/evil.js') {
        res.writeHead(200, { 'content-type': 'text/javascript' })
        return res.end('window.__evilRan = true')
      }
      res.writeHead(201, 'Made It', { 'content-type': 'application/json', 'x-echo': 'yes' })
      res.end(JSON.stringify({ method: req.method, url: req.url, auth: req.headers.authorization ?? null, body }))
    })
  })
  server.on('connection', (socket) => seen.push({ connection: socket.localAddress }))
  await new Promise((r) => server.listen(0, '0.0.0.0', r))
  port = server.address().port
  env = await startEnvironment()
  app = await startApp({ env })
})

after(async () => {
  await app?.quit()
  await env?.stop()
  server?.closeAllConnections()
  server?.close()
})

const call = (cmd, args) => invokeInPage(app.session, cmd, args)

describe('commands and the permission set', () => {
  test('operations outside the permission set are refused and have no effect', async () => {
    assert.deepEqual(await call('plugin:window|hide'), { error: 'operation not allowed: plugin:window|hide' })
    assert.deepEqual(await call('plugin:window|set_size', { width: 400, height: 300 }), {
      error: 'operation not allowed: plugin:window|set_size',
    })
    const shortcut = await call('plugin:global-shortcut|register', { shortcut: 'Alt+X' })
    assert.match(shortcut.error, /^(operation not allowed|unknown operation): plugin:global-shortcut\|register$/)
    assert.deepEqual(await call('plugin:window|is_visible'), { value: true })
    assert.deepEqual(await call('plugin:window|inner_size'), { value: { width: 1280, height: 800 } })
    assert.deepEqual(await call('no_such_command'), { error: 'unknown command: no_such_command' })
  })

  test('update_tray_status takes only unsigned 32-bit integers', async () => {
    for (const bad of [-1, 2.5, 4294967296, '3', null, true]) {
      const reply = await call('update_tray_status', { buildingCount: bad })
      assert.match(reply.error ?? '', /argument `buildingCount` for `update_tray_status`/, `value ${bad}`)
    }
    for (const good of [0, 1, 4294967295]) {
      assert.deepEqual(await call('update_tray_status', { buildingCount: good }), { value: null })
    }
  })

  test('messages posted past the bridge script are refused, whatever their shape', async () => {
    // Without the key only the bridge script holds, nothing is decoded: a well-formed call is
    // refused like the malformed ones, and the host still answers the bridge afterwards.
    const replies = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1]
      const post = (m) => window.webkit.messageHandlers.torvex.postMessage(m).then((v) => ({ answered: v }), (e) => ({ refused: String(e) }))
      Promise.all(["get_config", 42, null, [1], { cmd: 7 }, { cmd: 'get_config', args: 'x' }, { cmd: 'get_config' },
                   { cmd: 'get_config', key: '' }, { cmd: 'get_config', key: 42 }].map(post)).then(done)`)
    assert.equal(replies.length, 9)
    for (const reply of replies) {
      assert.deepEqual(reply, { refused: "Error: The desktop app's bridge answers the app's own page only" })
    }
    assert.equal(typeof (await call('get_config')).value, 'object')
  })

  test('switch_environment stores the record in config.json and get_config reads it', async () => {
    const prod = await call('switch_environment', { env: 'production' })
    assert.equal(prod.value.env, 'production')
    assert.deepEqual(await call('get_config'), prod)
    const file = JSON.parse(readFileSync(path.join(env.dataDir, 'config.json'), 'utf8'))
    assert.deepEqual(file.app_config_v2, prod.value)
    assert.equal((await call('switch_environment', { env: 'Production' })).value.env, 'local')
    assert.deepEqual(await call('switch_environment', {}), {
      error: 'missing required argument `env` for `switch_environment`',
    })
  })

  test('thousands of calls in a row all get their reply', async () => {
    // Replies built in a context of our own once corrupted the UI process after a few thousand.
    const r = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1]
      ;(async () => {
        let ok = 0
        for (let i = 0; i < 4000; i++) if ((await window.__TORVEX__.invoke('get_config')).env) ok++
        return ok
      })().then(done, (e) => done(String(e)))`)
    assert.equal(r, 4000)
  })

  test('host events reach every listener, and no longer one that unlistened', async () => {
    // Bridge messages are handled in order, so each 'test-marker' comes after the pings before it:
    // once it is seen, every ping that was going to arrive has arrived.
    const got = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1]
      const bridge = window.__TORVEX__
      const seen = []
      let markerSeen
      bridge.listen('test-marker', (e) => markerSeen(e.payload))
      const marker = (n) => new Promise((resolve) => {
        markerSeen = (payload) => { if (payload === n) resolve() }
        bridge.invoke('plugin:event|emit', { event: 'test-marker', payload: n })
      })
      const a = bridge.listen('test-ping', (e) => seen.push(['a', e.payload]))
      bridge.listen('test-ping', (e) => seen.push(['b', e.payload]))
      ;(async () => {
        await bridge.invoke('plugin:event|emit', { event: 'test-ping', payload: { n: 1 } })
        await marker(1)
        bridge.unlisten('test-ping', a)
        await bridge.invoke('plugin:event|emit', { event: 'test-ping', payload: { n: 2 } })
        await marker(2)
        return seen
      })().then(done, (e) => done(String(e)))`)
    assert.deepEqual(got, [
      ['a', { n: 1 }],
      ['b', { n: 1 }],
      ['b', { n: 2 }],
    ])
  })
})

describe('native fetch', () => {
  // The page's own copy of the native fetch, as the UI module does it, over the raw bridge.
  const fetchInPage = (url, init = {}) =>
    app.session.executeAsync(
      `const [url, init, done] = arguments
       const b = window.__TORVEX__
       window.__rid = (window.__rid ?? 0) + 1
       ;(async () => {
         const r = await b.invoke('plugin:http|fetch', { rid: window.__rid, method: init.method ?? 'GET', url,
           headers: init.headers ?? [], ...(init.body ? { body: btoa(init.body) } : {}) })
         return r.failed ? r : { ...r, body: atob(r.body) }
       })().then(done, (e) => done({ error: String(e) }))`,
      [url, init],
    )

  test('a URL outside the scope is refused without any connection', async () => {
    seen.length = 0
    for (const url of [
      `http://127.0.0.2:${port}/nope`,
      `http://localhost.localdomain:${port}/nope`,
      `http://127.0.0.1:${port}@127.0.0.2:${port}/nope`,
      `https://127.0.0.1:${port}/nope`,
    ]) {
      assert.deepEqual(await fetchInPage(url), { error: `url not allowed on the configured scope: ${url}` })
    }
    // A request that is allowed, sent after the refused ones: when it has arrived, so would they.
    assert.equal((await fetchInPage(`http://127.0.0.1:${port}/marker`)).status, 201)
    assert.deepEqual(
      seen.filter((s) => s.url),
      [{ host: `127.0.0.1:${port}`, method: 'GET', url: '/marker' }],
    )
    assert.equal(seen.filter((s) => s.connection).length, 1, 'one connection, the marker\'s')
  })

  test('an in-scope request passes method, headers and body and returns the reply', async () => {
    seen.length = 0
    const r = await fetchInPage(`http://127.0.0.1:${port}/echo?x=1`, {
      method: 'POST',
      headers: [['authorization', 'Bearer t0k']],
      body: '{"a":1}',
    })
    assert.equal(r.status, 201)
    assert.equal(r.statusText, 'Made It')
    assert.ok(r.headers.some(([n, v]) => n.toLowerCase() === 'x-echo' && v === 'yes'))
    assert.deepEqual(JSON.parse(r.body), { method: 'POST', url: '/echo?x=1', auth: 'Bearer t0k', body: '{"a":1}' })
    assert.equal(seen.filter((s) => s.url).length, 1)
  })

  test('cancelling a request in flight rejects it', async () => {
    const r = await app.session.executeAsync(
      `const [url, seenUrl, done] = arguments
       const b = window.__TORVEX__
       ;(async () => {
         const sending = b.invoke('plugin:http|fetch', { rid: 7001, method: 'GET', url })
         sending.catch(() => {})
         // Cancel once the server holds the request, so it is really in flight.
         for (let ask = 7002; ; ask++) {
           const r = await b.invoke('plugin:http|fetch', { rid: ask, method: 'GET', url: seenUrl })
           if (atob(r.body) === 'yes') break
         }
         await b.invoke('plugin:http|fetch_cancel', { rid: 7001 })
         return await sending
       })().then((v) => done({ value: v }), (e) => done({ error: String(e) }))`,
      [`http://127.0.0.1:${port}/slow`, `http://127.0.0.1:${port}/seen-slow`],
    )
    assert.deepEqual(r, { error: 'Request cancelled' })
  })
})

describe('embedded content', () => {
  test('the policy blocks a script from another origin; the own scripts ran', async () => {
    seen.length = 0
    const r = await app.session.executeAsync(
      `const [src, done] = arguments
       // The report of the violation and the script's error event come in either order.
       const violation = new Promise((resolve) =>
         document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }))
       const s = document.createElement('script')
       s.src = src
       const outcome = new Promise((resolve) => {
         s.onload = () => resolve(true)
         s.onerror = () => resolve(false)
       })
       document.head.appendChild(s)
       outcome.then(async (loaded) => {
         if (loaded) return done({ loaded, ran: !!window.__evilRan })
         done({ loaded, ran: !!window.__evilRan, violations: [await violation] })
       })`,
      [`http://127.0.0.1:${port}/evil.js`],
    )
    assert.equal(r.loaded, false)
    assert.equal(r.ran, false)
    assert.ok(r.violations.some((d) => d.startsWith('script-src')), JSON.stringify(r))
    assert.deepEqual(seen.filter((s) => s.url === '/evil.js'), [])
    const own = await app.session.execute(
      `return [...document.querySelectorAll('script[src]')].map((s) => s.src).filter((s) => s.startsWith('torvex://localhost/assets/'))`,
    )
    assert.ok(own.length > 0)
  })

  test('history routes and unknown assets', async () => {
    const r = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1]
      Promise.all(['/some/route', '/assets/missing.js', '/'].map((p) =>
        fetch(p).then(async (res) => [res.status, res.headers.get('content-security-policy') !== null, (await res.text()).includes('<div id="app">')])
      )).then(done, (e) => done(String(e)))`)
    assert.deepEqual(r, [
      [200, true, true],
      [404, false, false],
      [200, true, true],
    ])
  })

  test('local storage survives a restart', async () => {
    await app.session.execute(`localStorage.setItem('torvex_restart_probe', 'kept')`)
    await app.quit()
    app = await startApp({ env })
    assert.equal(await app.session.execute(`return localStorage.getItem('torvex_restart_probe')`), 'kept')
  })
})
