// Kept connections in the native fetch of the real host: requests to one server share their
// connections, and a server that closes a kept connection at any moment (right after a reply, a
// little later, when the next request arrives, with a reset) never takes the host down; all but a
// few of the requests caught by a close are sent again and answered. The server is a bare HTTP/1.1 speaker over TCP, so every way of
// closing is in the test's hands.
import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { after, before, describe, test } from 'node:test'

import { startApp, startEnvironment } from '../../../e2e/host/harness.mjs'

// How the server treats a connection after a reply, taken in turn over the replies it sends, so
// every way meets every position in the app's use of its connections.
const WAYS = [
  'keep', // an ordinary kept connection
  'close-after-reply', // FIN right after the reply, with no "Connection: close" said
  'reset-after-reply', // RST once the reply has gone out, while the connection sits idle
  'close-later', // FIN a few milliseconds after the reply, racing the next request
  'close-on-next', // the next request is read, then the connection closes unanswered
  'reset-on-next', // the same with a reset
]

let env
let app
let server
let port
const stats = { connections: 0, requests: 0, byWay: Object.fromEntries(WAYS.map((w) => [w, 0])) }
let turn = 0 // replies sent: the next one's way is WAYS[turn % WAYS.length]

// A reply that says nothing of closing: the connection is kept as far as the client can tell.
function reply(socket, path) {
  const body = JSON.stringify({ path })
  socket.write(
    `HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
  )
}

// Reads requests (no bodies but a POST's, by Content-Length) off a connection and answers each,
// then treats the connection the way of that reply.
function serve(socket) {
  let buffered = Buffer.alloc(0)
  let way = 'keep'
  socket.on('error', () => {})
  socket.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk])
    for (;;) {
      const end = buffered.indexOf('\r\n\r\n')
      if (end < 0) return
      const head = buffered.subarray(0, end).toString('latin1')
      const length = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 0)
      if (buffered.length < end + 4 + length) return
      buffered = buffered.subarray(end + 4 + length)
      const path = head.split(' ')[1]
      if (way === 'close-on-next') return socket.end()
      if (way === 'reset-on-next') return socket.resetAndDestroy()
      way = WAYS[turn++ % WAYS.length]
      stats.byWay[way]++
      stats.requests++
      reply(socket, path)
      if (way === 'close-after-reply') return socket.end()
      // A reset drops what the server has not sent yet: it comes once the reply is on its way.
      if (way === 'reset-after-reply') return void setTimeout(() => socket.resetAndDestroy(), 20)
      if (way === 'close-later') return void setTimeout(() => socket.end(), 1 + (turn % 7))
    }
  })
}

before(async () => {
  server = createServer((socket) => {
    stats.connections++
    serve(socket)
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  port = server.address().port
  env = await startEnvironment()
  app = await startApp({ env })
})

after(async () => {
  await app?.quit()
  await env?.stop()
  server?.close()
})

// Runs `rounds` rounds of `width` requests at once through the host's fetch; returns how each
// ended: the path it got back, or the host's words.
const fetchRounds = (rounds, width, method) =>
  app.session.executeAsync(
    `const [base, rounds, width, method, done] = arguments
     const b = window.__TORVEX__
     let rid = 1 << 24
     const one = async (path) => {
       try {
         const r = await b.invoke('plugin:http|fetch', { rid: ++rid, method, url: base + path, headers: [],
           ...(method === 'POST' ? { body: btoa('{"n":1}') } : {}) })
         if (r.failed) return r.failed
         return JSON.parse(atob(r.body)).path === path ? 'answered' : 'answered another request: ' + atob(r.body)
       } catch (e) {
         return 'refused: ' + e
       }
     }
     ;(async () => {
       const outcomes = {}
       for (let round = 0; round < rounds; round++) {
         const results = await Promise.all(Array.from({ length: width }, (_, i) => one('/r/' + round + '/' + i)))
         for (const r of results) outcomes[r] = (outcomes[r] ?? 0) + 1
         // Now and then a pause, so closes that come a little later find the connection idle.
         if (round % 10 === 9) await new Promise((r) => setTimeout(r, 15))
       }
       return outcomes
     })().then(done, (e) => done({ error: String(e) }))`,
    [`http://127.0.0.1:${port}`, rounds, width, method],
  )

describe('kept connections', () => {
  test('thousands of GETs over connections the server closes every way are answered, and connections are shared', async (t) => {
    const before = { ...stats }
    const outcomes = await fetchRounds(700, 3, 'GET')
    const requests = stats.requests - before.requests
    const connections = stats.connections - before.connections
    t.diagnostic(`${requests} replies over ${connections} connections; replies by way: ${JSON.stringify(stats.byWay)}`)
    // A request is answered, or, seldom (a connection the server ends just as curl has sent a
    // request on it again), told in words; nothing else, and the host lives on.
    const dropped = `The server at 127.0.0.1:${port} closed the connection without answering.`
    assert.deepEqual(Object.keys(outcomes).filter((o) => o !== 'answered' && o !== dropped), [], JSON.stringify(outcomes))
    assert.ok(outcomes.answered >= 2079, `${outcomes.answered} of 2100 answered: ${JSON.stringify(outcomes)}`)
    // Every way of closing came hundreds of times, and the 'keep' replies left their connections
    // to the requests after them.
    for (const way of WAYS) assert.ok(stats.byWay[way] >= 300, `${way}: ${stats.byWay[way]} replies`)
    assert.ok(connections < requests * 0.9, `${connections} connections for ${requests} replies`)
  })

  test('POSTs, which are never sent twice, are answered too, and the host still serves afterwards', async () => {
    const outcomes = await fetchRounds(100, 3, 'POST')
    assert.deepEqual(outcomes, { answered: 300 })
    assert.deepEqual(await fetchRounds(1, 1, 'GET'), { answered: 1 })
  })
})
