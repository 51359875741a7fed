// The native fetch's limits inside the real host: a reply that unpacks far past the body limit is
// given up with a sentence while the host's memory stays bounded, other requests carry on (also
// beside replies a slow server holds back), a request in flight is let go with its page,
// a server that drops requests unanswered never takes the host down, forbidden headers and
// methods are refused, and a failure after a redirect names the server that failed.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { after, before, describe, test } from 'node:test'
import { createGzip } from 'node:zlib'

import { automationBinary, freePort, startApp, startEnvironment, waitUntil } from '../../../e2e/host/harness.mjs'

const MiB = 1 << 20
const INFLATED = 512 * MiB // what the gzip reply unpacks to
const LIMIT_TEXT = 'sent a reply larger than 32 MiB.'

let env
let app
let server
let port
let other // a second server: another origin on this computer
let dead // a port nothing listens on
let huge // gzip of INFLATED zero bytes (about half a MiB)
const endless = new Map() // path → { closed, sent } of the replies that never end
const seen = [] // method and path of every other request that arrived
let flaky = 0 // the /flaky/ requests that arrived
const held = [] // the answers of the /held/ requests that arrived, not yet sent
let holding = true // once false, /held/ requests are answered at once
const trickle = { started: false, closed: false } // the /trickle reply, whose body never ends

// The gzip of `size` zero bytes, made piece by piece so this process never holds them.
function gzipOfZeros(size) {
  return new Promise((resolve, reject) => {
    const gzip = createGzip({ level: 9 })
    const out = []
    gzip.on('data', (d) => out.push(d))
    gzip.on('end', () => resolve(Buffer.concat(out)))
    gzip.on('error', reject)
    const piece = Buffer.alloc(MiB)
    let left = size / MiB
    const write = () => {
      while (left > 0) {
        left--
        if (!gzip.write(piece)) return gzip.once('drain', write)
      }
      gzip.end()
    }
    write()
  })
}

before(async () => {
  huge = await gzipOfZeros(INFLATED)
  dead = await freePort()
  server = createServer((req, res) => {
    if (req.url === '/huge') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-encoding': 'gzip' })
      return res.end(huge)
    }
    if (req.url.startsWith('/endless')) {
      // Zeros for as long as the client takes them; records when the client lets go.
      const state = { closed: false, sent: 0 }
      endless.set(req.url, state)
      res.writeHead(200, { 'content-type': 'application/octet-stream' })
      const piece = Buffer.alloc(64 * 1024)
      const pump = () => {
        while (!state.closed && res.write(piece)) state.sent += piece.length
      }
      res.on('drain', pump)
      res.on('close', () => (state.closed = true))
      return pump()
    }
    if (req.url.startsWith('/flaky/')) {
      // Three requests in ten are read and then dropped without an answer, on whichever
      // connection they came: often one kept alive from an earlier request.
      if ([0, 3, 7].includes(flaky++ % 10)) return req.socket.destroy()
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(JSON.stringify({ url: req.url }))
    }
    if (req.url.startsWith('/held/')) {
      // Answered when the test lets go, as a slow server would.
      const answer = () => {
        res.writeHead(200, { 'content-type': 'application/json' })
        res.end(JSON.stringify({ url: req.url }))
      }
      return holding ? held.push(answer) : answer()
    }
    if (req.url === '/trickle') {
      trickle.started = true
      res.writeHead(200, { 'content-type': 'application/octet-stream' })
      const tick = setInterval(() => res.write('.'), 1000)
      res.on('close', () => {
        clearInterval(tick)
        trickle.closed = true
      })
      return
    }
    if (req.url.startsWith('/hop/')) {
      // /hop/<status>/<where>: a redirect with that status to this server ("same"), to the other
      // server ("other"), or out of the scope ("out"); /hop/loop redirects to itself for ever.
      const [, , status, where] = req.url.split('/')
      const target = { same: url('/echo-headers'), other: otherUrl('/echo-headers'), out: 'https://127.0.0.2/x', loop: url('/hop/302/loop') }
      res.writeHead(Number(status), { location: target[where] })
      return res.end()
    }
    if (req.url === '/echo-headers') {
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(JSON.stringify({ at: 'same', method: req.method, headers: req.headers }))
    }
    if (req.url === '/moved') {
      res.writeHead(302, { location: `http://127.0.0.1:${dead}/gone` })
      return res.end()
    }
    seen.push(`${req.method} ${req.url}`)
    res.writeHead(200, { 'content-type': 'application/json' })
    res.end(JSON.stringify({ url: req.url, host: req.headers.host }))
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  port = server.address().port
  other = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json' })
      res.end(JSON.stringify({ at: 'other', method: req.method, headers: req.headers, body }))
    })
  })
  await new Promise((r) => other.listen(0, '127.0.0.1', r))
  env = await startEnvironment()
  app = await startApp({ env })
})

after(async () => {
  await app?.quit()
  await env?.stop()
  server?.closeAllConnections()
  server?.close()
  other?.closeAllConnections()
  other?.close()
})

const url = (path) => `http://127.0.0.1:${port}${path}`
const otherUrl = (path) => `http://127.0.0.1:${other.address().port}${path}`

// The app's UI process: the driver's child running the automation binary.
function uiPid() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === app.driver.pid && readlinkSync(`/proc/${name}/exe`) === automationBinary) return Number(name)
    } catch {}
  }
  throw new Error('the app process was not found')
}

const statusKiB = (pid, field) =>
  Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1])

// The page's own call for one request; its result is { status, size, body }, { error, at: 'refused' }
// when the host refused the request itself, or { error, at: 'failed' } when it got no reply.
const fetchOneInPage = `async ({ url, server, method = 'GET', headers = [], rid }) => {
  const b = window.__TORVEX__
  window.__rid = (window.__rid ?? 0) + 1
  try {
    const r = await b.invoke('plugin:http|fetch', { rid: rid ?? window.__rid, method, url, headers, ...(server ? { server } : {}) })
    if (r.failed) return { error: r.failed, at: 'failed' }
    const body = atob(r.body)
    return { status: r.status, size: body.length, body: body.length < 1000 ? body : undefined }
  } catch (e) {
    return { error: String(e), at: 'refused' }
  }
}`

// Runs the requests at once and waits for all their results.
const fetchAllInPage = (requests) =>
  app.session.executeAsync(
    `const [requests, done] = arguments
     const one = ${fetchOneInPage}
     Promise.all(requests.map(one)).then(done, (e) => done([{ error: String(e) }]))`,
    [requests],
  )

describe('reply size', () => {
  test('a reply unpacking to 512 MiB is given up with a sentence, and the host stays far below it', async (t) => {
    const pid = uiPid()
    // Start the peak from here: "5" resets the high-water mark to the present resident size.
    writeFileSync(`/proc/${pid}/clear_refs`, '5')
    const before = statusKiB(pid, 'VmHWM')
    const [named, unnamed] = await fetchAllInPage([
      { url: url('/huge'), server: 'the Torvex server' },
      { url: url('/huge') },
    ])
    const peak = statusKiB(pid, 'VmHWM')
    const rise = (peak - before) / 1024
    t.diagnostic(
      `UI process VmHWM ${(before / 1024).toFixed(1)} MiB before, ${(peak / 1024).toFixed(1)} MiB peak: ` +
        `+${rise.toFixed(1)} MiB for two replies of ${INFLATED / MiB} MiB each ` +
        `(${(huge.length / 1024).toFixed(0)} KiB on the wire)`,
    )
    assert.deepEqual(named, { error: `The Torvex server ${LIMIT_TEXT}`, at: 'failed' })
    assert.deepEqual(unnamed, { error: `The server at 127.0.0.1:${port} ${LIMIT_TEXT}`, at: 'failed' })
    assert.ok(rise < 128, `the peak rose by ${rise.toFixed(1)} MiB`)
  })

  test('a reply that never ends is cut at the limit and its connection closed', async () => {
    const [r] = await fetchAllInPage([{ url: url('/endless-cut'), server: 'the Torvex server' }])
    assert.deepEqual(r, { error: `The Torvex server ${LIMIT_TEXT}`, at: 'failed' })
    const state = await waitUntil(() => endless.get('/endless-cut')?.closed && endless.get('/endless-cut'), {
      what: 'the host to close the endless reply',
    })
    assert.ok(state.sent < 256 * MiB, `${state.sent} bytes went out before the host let go`)
  })

  test('other requests keep working while a huge reply is read, and after it', async () => {
    const small = Array.from({ length: 6 }, (_, i) => ({ url: url(`/small/${i}`) }))
    const [big, ...rest] = await fetchAllInPage([{ url: url('/huge'), server: 'the Torvex server' }, ...small])
    assert.deepEqual(big, { error: `The Torvex server ${LIMIT_TEXT}`, at: 'failed' })
    rest.forEach((r, i) => {
      assert.equal(r.status, 200, JSON.stringify(r))
      assert.equal(JSON.parse(r.body).url, `/small/${i}`)
    })
    const [later] = await fetchAllInPage([{ url: url('/small/after') }])
    assert.equal(JSON.parse(later.body).url, '/small/after')
  })

  test('a request in flight is let go when the page goes', async () => {
    // Started in the page without waiting; the reply's head comes at once, its body a byte a second.
    await app.session.execute(
      `const one = ${fetchOneInPage}
       one({ url: arguments[0] })`,
      [url('/trickle')],
    )
    await waitUntil(() => trickle.started, { what: 'the trickling reply to start' })
    assert.equal(trickle.closed, false)
    await app.session.execute('location.reload()')
    await waitUntil(() => trickle.closed, {
      timeoutMs: 15000, // well inside the 30 s time limit, which would also let it go
      what: 'the host to close the request of the page that went',
    })
    await app.session.waitFor('return document.readyState === "complete" && !!window.__TORVEX__')
    const [r] = await fetchAllInPage([{ url: url('/small/reloaded') }])
    assert.equal(r.status, 200)
  })
})

describe('dropped connections', () => {
  test('a server that drops requests unanswered, kept-alive connections or not, never takes the host down', async () => {
    // A request dropped on a kept-alive connection may be sent again on a new one; one dropped
    // there too is answered with the sentence. Three at a time, as the app's screens ask.
    const dropped = 'The server at 127.0.0.1:' + port + ' closed the connection without answering.'
    const outcomes = new Map()
    for (let round = 0; round < 300; round++) {
      const results = await fetchAllInPage([0, 1, 2].map((i) => ({ url: url(`/flaky/${round}/${i}`) })))
      for (const r of results) {
        const outcome = r.status === 200 ? 'answered' : r.error === dropped && r.at === 'failed' ? 'dropped' : JSON.stringify(r)
        outcomes.set(outcome, (outcomes.get(outcome) ?? 0) + 1)
      }
    }
    assert.deepEqual([...outcomes.keys()].sort(), ['answered', 'dropped'], JSON.stringify([...outcomes]))
    const [after] = await fetchAllInPage([{ url: url('/small/after-drops') }])
    assert.equal(JSON.parse(after.body).url, '/small/after-drops')
  })
})

describe('slow replies', () => {
  test('five replies a server holds back leave room for a sixth request to it, as in a browser', async () => {
    // Started in the page without waiting: the session runs one script at a time.
    await app.session.execute(
      `const one = ${fetchOneInPage}
       window.__held = Promise.all(arguments[0].map(one))`,
      [Array.from({ length: 5 }, (_, i) => ({ url: url(`/held/${i}`) }))],
    )
    try {
      await waitUntil(() => held.length === 5, { what: 'all five held requests to reach the server' })
      const [quick] = await fetchAllInPage([{ url: url('/small/beside-held') }])
      assert.equal(JSON.parse(quick.body).url, '/small/beside-held')
    } finally {
      holding = false
      for (const answer of held.splice(0)) answer()
    }
    const slow = await app.session.executeAsync('window.__held.then(arguments[0])')
    assert.deepEqual(
      slow.map((r) => JSON.parse(r.body).url),
      Array.from({ length: 5 }, (_, i) => `/held/${i}`),
    )
  })
})

describe('what the page may send', () => {
  test('forbidden headers and methods are refused by name and nothing is sent', async () => {
    seen.length = 0
    const [host, length, sec, trace, connect, override] = await fetchAllInPage([
      { url: url('/h'), headers: [['Host', 'evil.example']] },
      { url: url('/h'), method: 'POST', headers: [['content-length', '5']] },
      { url: url('/h'), headers: [['Sec-Fetch-Site', 'same-origin']] },
      { url: url('/h'), method: 'TRACE' },
      { url: url('/h'), method: 'connect' },
      { url: url('/h'), headers: [['X-HTTP-Method-Override', 'TRACE']] },
    ])
    const refused = (error) => ({ error, at: 'refused' })
    assert.deepEqual(host, refused('The request header "Host" may not be set by the page.'))
    assert.deepEqual(length, refused('The request header "content-length" may not be set by the page.'))
    assert.deepEqual(sec, refused('The request header "Sec-Fetch-Site" may not be set by the page.'))
    assert.deepEqual(trace, refused('The request method "TRACE" is not allowed.'))
    assert.deepEqual(connect, refused('The request method "connect" is not allowed.'))
    assert.deepEqual(
      override,
      refused('The request header "X-HTTP-Method-Override" is not allowed with the method "TRACE".'),
    )
    const [ok] = await fetchAllInPage([{ url: url('/h'), headers: [['X-Requested-With', 'XMLHttpRequest']] }])
    assert.deepEqual(JSON.parse(ok.body), { url: '/h', host: `127.0.0.1:${port}` })
    assert.deepEqual(seen, ['GET /h'], 'only the allowed request reached the server')
  })

  test('a failure after a redirect names the server that failed', async () => {
    const [r] = await fetchAllInPage([{ url: url('/moved'), server: 'the Torvex server' }])
    assert.equal(r.at, 'failed')
    assert.equal(r.error, `Could not connect to the server at 127.0.0.1:${dead} (connection refused).`)
  })
})

describe('redirects', () => {
  const credentials = [
    ['authorization', 'Bearer t0k'],
    ['x-api-key', 'k3y'],
    ['x-app-id', 'app-1'],
  ]
  const headers = [...credentials, ['x-requested-with', 'XMLHttpRequest']]

  test('the credentials follow a redirect on the same origin and stay behind on a hop to another', async () => {
    const [same, elsewhere] = await fetchAllInPage([
      { url: url('/hop/307/same'), headers },
      { url: url('/hop/307/other'), headers },
    ])
    const got = (r) => JSON.parse(r.body)
    assert.equal(got(same).at, 'same')
    for (const [name, value] of headers) assert.equal(got(same).headers[name], value, name)
    assert.equal(got(elsewhere).at, 'other')
    for (const [name] of credentials) assert.equal(got(elsewhere).headers[name], undefined, name)
    assert.equal(got(elsewhere).headers['x-requested-with'], 'XMLHttpRequest')
  })

  test('303 turns a POST into a GET without its body; 307 keeps both', async () => {
    const post = (status) =>
      app.session.executeAsync(
        `const [url, done] = arguments
         window.__TORVEX__.invoke('plugin:http|fetch', { rid: 9000 + Number(url.split('/')[4]), method: 'POST', url,
           headers: [['content-type', 'application/json']], body: btoa('{"deploy":1}') })
           .then((r) => done(JSON.parse(atob(r.body))), (e) => done({ error: String(e) }))`,
        [url(`/hop/${status}/other`)],
      )
    const seeOther = await post(303)
    assert.deepEqual([seeOther.method, seeOther.body, seeOther.headers['content-type']], ['GET', '', undefined])
    const temporary = await post(307)
    assert.deepEqual([temporary.method, temporary.body], ['POST', '{"deploy":1}'])
  })

  test('a redirect out of the scope is refused, and one without end is given up in words', async () => {
    const [out, loop] = await fetchAllInPage([{ url: url('/hop/302/out') }, { url: url('/hop/302/loop'), server: 'Bralen' }])
    assert.deepEqual(out, { error: 'url not allowed on the configured scope: https://127.0.0.2/x', at: 'refused' })
    assert.deepEqual(loop, { error: `Bralen at 127.0.0.1:${port} redirected the request too many times.`, at: 'failed' })
  })
})
