// The app over HTTPS with a 50 ms round trip: the devserver serves TLS with a certificate of a
// test authority (e2e/tls/authority.mjs) that only the app's processes trust, behind a proxy on
// the build's site port that delays every chunk 25 ms each way (bench/delay-proxy.mjs) and counts
// the TCP connections, so the TLS handshakes, it accepts. The app is an automation build of the
// production shape (https site URLs; scripts/build-https.sh makes build-https/torvex-automation),
// driven by WebKitWebDriver under a private Xvfb and session bus. Prints, for each run (a fresh
// app and home):
//   - sign-in: from the click on "Sign in" to the overview filled with its data (the page's
//     'torvex-overview-filled' mark), and the connections opened meanwhile;
//   - the mean time of one native fetch of a small reply (GET /backend/api/version through the
//     bridge, as bench/bridge.mjs does; the three-call bridge of earlier builds too), repeated one
//     after the other, and the connections opened for them: on a kept connection a request costs
//     one round trip, on a new one three (TCP, TLS 1.3, the request);
// then the medians, and for reference the same small GET from Node's HTTPS client on one kept
// connection through the same proxy (what a kept connection costs here). Figures only; nothing is
// judged.
//
//   node bench/network.mjs [binary=build-https/torvex-automation] [runs=3] [requests=50] [delayMs=25]
// (delayMs 0 leaves the proxy in the path without delay: what the round trips add is the difference)
import { existsSync, readFileSync } from 'node:fs'
import { Agent, get as httpsGet } from 'node:https'
import path from 'node:path'

import { freePort, killGroup, repoRoot, sleep, startApp, startEnvironment } from '../e2e/host/harness.mjs'
import { DEMO, builtSiteUrl, button, click, css, startSiteDevserver, type, waitForPath } from '../e2e/host/site-support.mjs'
import { makeTestAuthority, trusting, trustUnavailable } from '../e2e/tls/authority.mjs'
import { startDelayProxy } from './delay-proxy.mjs'

const [binaryArg, runsArg, requestsArg, delayArg] = process.argv.slice(2)
const binary = path.resolve(binaryArg ?? path.join(repoRoot, 'build-https', 'torvex-automation'))
const runs = Number(runsArg ?? 3)
const requests = Number(requestsArg ?? 50)
const DELAY_MS = Number(delayArg ?? 25)
if (!existsSync(binary) || !(runs > 0) || !(requests > 0) || !(DELAY_MS >= 0)) {
  console.error(`usage: node bench/network.mjs [binary=build-https/torvex-automation] [runs=3] [requests=50] [delayMs=25]
(${binary} ${existsSync(binary) ? 'exists' : 'is missing: bash scripts/build-https.sh makes it'})`)
  process.exit(2)
}
if (trustUnavailable()) {
  console.error(`bench/network.mjs: ${trustUnavailable()}`)
  process.exit(2)
}

// The site the binary was built for: its build folder's CMake cache.
const site = builtSiteUrl(path.dirname(binary))
if (site.protocol !== 'https:') {
  console.error(`${binary} was built for ${site.origin}, not an https site`)
  process.exit(2)
}
const tls = await makeTestAuthority()
const devserver = await startSiteDevserver(site, ['--step-ms', '1200'], {
  tls: { ...tls.server, ca: tls.ca },
  port: await freePort(),
})
const proxy = await startDelayProxy({ port: Number(site.port || 443), target: Number(new URL(devserver.origin).port), delayMs: DELAY_MS })
console.log(
  `${binary}\nsite ${site.origin} -> delay proxy (${DELAY_MS} ms each way, ${2 * DELAY_MS} ms round trip) -> TLS devserver ${devserver.origin}`,
)

const connections = (n) => `${n} connection${n === 1 ? '' : 's'}`
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]

async function oneRun(n) {
  await devserver.admin('POST', '/reset')
  const env = await startEnvironment()
  let app
  try {
    app = await startApp({ env, binary, wrap: (command, args) => trusting(tls.bundle, command, args) })
    const { session } = app

    // Sign-in: through the welcome to the form; the click on "Sign in" is timed in the page.
    await waitForPath(session, '/welcome')
    await click(session, await button(session, 'Skip'))
    await type(session, await css(session, 'input[type=email]'), DEMO.email)
    await type(session, await css(session, 'input[name=password]'), DEMO.password)
    const submit = await css(session, 'button[type=submit]')
    await session.execute(`
      addEventListener('click', (e) => {
        if (e.target.closest('button[type=submit]')) window.__signInClick ??= performance.now()
      }, true)
      return true`)
    const before = proxy.connections
    const logFrom = (await devserver.admin('GET', '/requests')).last_id
    await click(session, submit)
    await waitForPath(session, '/app/overview')
    const signIn = await session.waitFor(
      `const mark = performance.getEntriesByName('torvex-overview-filled')[0]
       return mark && document.querySelectorAll('[data-counter]').length === 4 && mark.startTime - window.__signInClick`,
      { timeoutMs: 60000, intervalMs: 50 },
    )
    const signInConnections = proxy.connections - before
    // The requests the sign-in made until the overview was filled, and the connections they used.
    const sent = (await devserver.admin('GET', `/requests?since=${logFrom}`)).requests
    const signInRequests = sent.length
    const signInUsed = new Set(sent.map((r) => r.client_port)).size

    // Let the overview's own requests settle, then the native fetch, one request after another.
    await sleep(2000)
    const url = `${site.origin}/backend/api/version`
    const fetchFrom = proxy.connections
    const stats = await session.executeAsync(
      `const [url, n, done] = arguments
       ;(async () => {
         const b = window.__TORVEX__
         // One bridge call answers the whole request; earlier builds took three (a request id,
         // then the reply's head, then its body), which the first call tells apart.
         let rid = 1 << 20
         const oneCall = async () => {
           const r = await b.invoke('plugin:http|fetch', { rid: ++rid, method: 'GET', url, headers: [] })
           if (r.failed) throw new Error(r.failed)
           return r.status
         }
         const threeCalls = async () => {
           const id = await b.invoke('plugin:http|fetch', { method: 'GET', url, headers: [] })
           const res = await b.invoke('plugin:http|fetch_send', { rid: id })
           await b.invoke('plugin:http|fetch_read_body', { rid: id })
           return res.status
         }
         let once = oneCall
         // The first request may open the connection the others keep.
         const first = await oneCall().then(
           (status) => (typeof status === 'number' ? status : ((once = threeCalls), threeCalls())),
           () => ((once = threeCalls), threeCalls()),
         )
         if (first !== 200) throw new Error('GET version: HTTP ' + first)
         const start = performance.now()
         for (let i = 0; i < n; i++) await once()
         return { mean: (performance.now() - start) / n }
       })().then(done, (e) => done({ error: String(e) }))`,
      [url, requests],
    )
    if (stats.error) throw new Error(`native fetch: ${stats.error}`)
    const fetchConnections = proxy.connections - fetchFrom
    console.log(
      `run ${n}: sign-in to the filled overview ${signIn.toFixed(0)} ms (${signInRequests} requests on ${connections(signInUsed)}, ` +
        `${signInConnections} opened); ` +
        `native fetch ${stats.mean.toFixed(1)} ms per request over ${requests} requests after a first one ` +
        `(${connections(fetchConnections)} opened for the ${requests + 1})`,
    )
    return { signIn, signInConnections, fetchMean: stats.mean, fetchConnections }
  } finally {
    await app?.quit()
    await env.stop()
  }
}

/** Node's HTTPS client, one kept connection through the proxy: mean ms of `n` GETs after a first. */
async function keptReference(n) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1, ca: readFileSync(tls.ca) })
  const get = () =>
    new Promise((resolve, reject) => {
      const req = httpsGet(`${site.origin}/backend/api/version`, { agent }, (res) => {
        res.resume()
        res.on('end', resolve)
      })
      req.on('error', reject)
    })
  const from = proxy.connections
  await get()
  const start = performance.now()
  for (let i = 0; i < n; i++) await get()
  const mean = (performance.now() - start) / n
  agent.destroy()
  return { mean, connections: proxy.connections - from }
}

try {
  const reference = await keptReference(requests)
  console.log(
    `reference: Node's HTTPS client on a kept connection through the proxy ${reference.mean.toFixed(1)} ms per request ` +
      `(${connections(reference.connections)} for ${requests + 1} requests)`,
  )
  const results = []
  for (let n = 1; n <= runs; n++) results.push(await oneRun(n))
  const m = (key) => median(results.map((r) => r[key]))
  console.log(
    `median of ${runs}: sign-in to the filled overview ${m('signIn').toFixed(0)} ms with ${connections(m('signInConnections'))} opened; ` +
      `native fetch ${m('fetchMean').toFixed(1)} ms per request, ${connections(m('fetchConnections'))} for ${requests + 1} requests ` +
      `(${(m('fetchConnections') / (requests + 1)).toFixed(2)} per request; round trip ${2 * DELAY_MS} ms)`,
  )
  console.log(`connections accepted by the proxy in all: ${proxy.connections}`)
} finally {
  await proxy.close()
  await killGroup(devserver)
  await tls.remove()
}
