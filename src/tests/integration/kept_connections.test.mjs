// Kept connections in the native fetch of the real host: requests to one server share their
// connections, and a server that ends a kept connection at any moment (right after a reply, a
// little later, when the next request arrives; with a FIN or a reset) never takes the host down:
// every GET caught by a close is sent again and answered, and no POST is sent twice. The same
// torture runs over HTTP/1.1 on TCP (the default build), and against the production-shaped build
// (https://localhost:8443, with a test authority that only its processes trust) over HTTP/1.1 on
// TLS, ending connections with the close_notify alert first and without it, and over HTTP/2, whose
// connections end with a GOAWAY or are cut. The servers (fixtures/closing_servers.mjs) are written
// here, so every way of closing is in the test's hands.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { repoRoot, startApp, startEnvironment } from '../../../e2e/host/harness.mjs'
import { makeTestAuthority, trusting, trustUnavailable } from '../../../e2e/tls/authority.mjs'
import { WAYS, startClosingServer } from './fixtures/closing_servers.mjs'

const httpsBuild = process.env.TORVEX_HTTPS_BUILD_DIR ?? path.join(repoRoot, 'build-https')
const httpsBinary = path.join(httpsBuild, 'torvex-automation')

// `rounds` of three GETs at once, and `posts` of three POSTs (each a new connection: over TLS a
// handshake); the default build allows any port on 127.0.0.1, the production-shaped one only
// https://localhost:8443.
const TLS = { secure: true, rounds: 300, posts: 50 }
const TRANSPORTS = [
  { name: 'HTTP/1.1', rounds: 700, posts: 100 },
  { name: 'HTTP/1.1 over TLS, close_notify before each close', ...TLS, notify: true, protocol: 'http/1.1' },
  { name: 'HTTP/1.1 over TLS, closes without close_notify', ...TLS, notify: false, protocol: 'http/1.1' },
  { name: 'HTTP/2 over TLS, GOAWAY or a cut connection', ...TLS, protocol: 'h2' },
]
const WIDTH = 3

let tls
let running = null // the app running now: { secure, env, app }

// The app for a transport: the default build, or the production-shaped one trusting the test
// authority; each under an X server and session bus of its own, one at a time.
async function appFor(secure) {
  if (running?.secure === secure) return running.app
  await stopApp()
  const env = await startEnvironment()
  running = { secure, env, app: null }
  running.app = secure
    ? await startApp({ env, binary: httpsBinary, wrap: (command, args) => trusting(tls.bundle, command, args) })
    : await startApp({ env })
  return running.app
}

async function stopApp() {
  await running?.app?.quit()
  await running?.env.stop()
  running = null
}

// Sends `rounds` rounds of `width` requests at once through the host's fetch, each to a path of
// its own under `prefix`; returns how many ended each way (answered with their own reply, or the
// host's words) and the paths of those that were not answered.
const fetchRounds = (session, base, { rounds, width, method = 'GET', prefix = '/r' }) =>
  session.executeAsync(
    `const [base, rounds, width, method, prefix, done] = arguments
     const b = window.__TORVEX__
     let rid = 1 << 24
     const one = async (path) => {
       try {
         const r = await b.invoke('plugin:http|fetch', { rid: ++rid, method,
           url: base + path, headers: [], ...(method === 'POST' ? { body: btoa('{"n":1}') } : {}) })
         if (r.failed) return r.failed
         return JSON.parse(atob(r.body)).path === path ? 'answered' : 'answered another request: ' + atob(r.body)
       } catch (e) {
         return 'refused: ' + e
       }
     }
     ;(async () => {
       const outcomes = {}
       const unanswered = {}
       for (let round = 0; round < rounds; round++) {
         const paths = Array.from({ length: width }, (_, i) => prefix + '/' + round + '/' + i)
         const results = await Promise.all(paths.map(one))
         results.forEach((r, i) => {
           outcomes[r] = (outcomes[r] ?? 0) + 1
           if (r !== 'answered') unanswered[paths[i]] = r
         })
         // Now and then a pause, so closes that come a little later find the connection idle.
         if (round % 10 === 9) await new Promise((r) => setTimeout(r, 15))
       }
       return { outcomes, unanswered }
     })().then(done, (e) => done({ error: String(e) }))`,
    [base, rounds, width, method, prefix],
  )

describe('kept connections', () => {
  after(async () => {
    await stopApp()
    await tls?.remove()
  })

  for (const transport of TRANSPORTS) {
    const skip = transport.secure ? trustUnavailable() ?? false : false
    describe(transport.name, { skip }, () => {
      let server
      let session
      // A server for this transport, on the build's site for the TLS ones.
      const serve = (options = {}) =>
        transport.secure
          ? startClosingServer({
              port: 8443,
              origin: 'https://localhost:8443',
              tls: tls.server,
              notify: transport.notify,
              protocol: transport.protocol,
              ...options,
            })
          : startClosingServer(options)
      before(async () => {
        if (transport.secure) {
          assert.ok(existsSync(httpsBinary), `${httpsBinary} is missing: bash scripts/build-https.sh makes it`)
          tls ??= await makeTestAuthority()
        }
        server = await serve()
        session = (await appFor(!!transport.secure)).session
      })
      after(async () => {
        await server?.stop()
      })

      test('thousands of GETs over connections the server ends every way are all answered, over shared connections', async (t) => {
        const gets = transport.rounds * WIDTH
        const { stats } = server
        const { outcomes, unanswered } = await fetchRounds(session, server.origin, {
          rounds: transport.rounds,
          width: WIDTH,
        })
        const caught = WAYS.reduce((sum, way) => sum + stats.byWay[way].caught, 0)
        t.diagnostic(
          `${gets} GETs: ${JSON.stringify(outcomes)}; the server read ${stats.read} requests (${caught} caught by a ` +
            `close) over ${stats.connections} connections` +
            (transport.secure ? `, ${stats.handshakes} TLS handshakes (${stats.resumed} resumed)` : ''),
        )
        t.diagnostic(`replies and caught requests by way: ${JSON.stringify(stats.byWay)}`)
        const told = Object.entries(unanswered).map(
          ([p, outcome]) => `${p}: ${outcome} (server: ${server.history(p).join('; ') || 'never read'})`,
        )
        assert.deepEqual(outcomes, { answered: gets }, told.join('\n'))
        // Every way came over a hundred times, the ways that wait for the next request caught
        // many (all sent again, since all were answered), and connections were shared.
        for (const way of WAYS) {
          const { replies } = stats.byWay[way]
          assert.ok(replies >= (0.9 * gets) / WAYS.length, `${way}: ${replies} replies`)
        }
        for (const way of ['close-on-next', 'reset-on-next']) {
          const { replies, caught: caughtHere } = stats.byWay[way]
          assert.ok(caughtHere >= 0.1 * replies, `${way} caught ${caughtHere} requests after ${replies} replies`)
        }
        assert.ok(stats.connections < stats.read * 0.9, `${stats.connections} connections for ${stats.read} requests`)
        if (transport.secure) assert.deepEqual(stats.protocols, { [transport.protocol]: stats.handshakes })
      })

      test('POSTs are answered and each reaches the server once', async () => {
        const rounds = transport.posts
        const posts = { rounds, width: WIDTH, method: 'POST', prefix: '/p' }
        const { outcomes } = await fetchRounds(session, server.origin, posts)
        assert.deepEqual(outcomes, { answered: rounds * WIDTH })
        for (let round = 0; round < rounds; round++) {
          for (let i = 0; i < WIDTH; i++) assert.equal(server.history(`/p/${round}/${i}`).length, 1, `/p/${round}/${i}`)
        }
      })

      test('a GET the server always drops goes again until a new connection fails it, a POST goes once; both are told in words', async () => {
        // A server that keeps its connections, but reads a request to /drop/… and resets its
        // connection, every time.
        await server.stop()
        server = await serve({ ways: ['keep'], dropping: true })
        const dropped = `The server at ${new URL(server.origin).host} closed the connection without answering.`
        for (const method of ['GET', 'POST']) {
          // A GET before leaves a kept connection.
          assert.deepEqual(await fetchRounds(session, server.origin, { rounds: 1, width: 1, prefix: '/kept' }), {
            outcomes: { answered: 1 },
            unanswered: {},
          })
          const one = { rounds: 1, width: 1, method, prefix: `/drop/${method}` }
          const result = await fetchRounds(session, server.origin, one)
          assert.deepEqual(result.outcomes, { [dropped]: 1 }, method)
          // A POST goes once, on a new connection. A GET goes again (curl tries the other kept
          // connections, the host a new one) until a new connection fails it too, and no more.
          const sent = server.history(`/drop/${method}/0/0`)
          const kept = method === 'GET' ? Math.max(sent.length - 1, 1) : 0
          const expected = [...Array(kept).fill('dropped on a kept connection'), 'dropped on a new connection']
          assert.deepEqual(sent, expected, method)
        }
        // The host still serves.
        const afterwards = await fetchRounds(session, server.origin, { rounds: 1, width: 1, prefix: '/after' })
        assert.deepEqual(afterwards.outcomes, { answered: 1 })
      })
    })
  }
})
