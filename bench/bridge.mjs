// Bridge round trip: 10,000 sequential calls from the page to the host and back, through the
// real web view of build/torvex-automation (driven by WebKitWebDriver). Prints p50/p99.
// The page's clock ticks in whole milliseconds, so calls are timed in blocks of 10 consecutive
// calls: each sample is a block's duration divided by 10 (1,000 samples at 0.1 ms resolution);
// the mean is the total time over all calls.
// Those two commands are answered inside the host's message handler. A reply that comes later (a
// network request, a dialog) is sent from a later turn of the host's main loop: that way is timed
// by the native fetch of a small reply from the devserver at the build's Torvex site (one bridge
// call each), in turns with the web view's own fetch of the same URL, each timed one by one.
//   node bench/bridge.mjs [calls=10000] [fetches=1000]
import { killGroup, startApp, startEnvironment } from '../e2e/host/harness.mjs'
import { builtSiteUrl, startSiteDevserver } from '../e2e/host/site-support.mjs'

const calls = Number(process.argv[2] ?? 10000)
const fetches = Number(process.argv[3] ?? 1000)
const site = builtSiteUrl()
const devserver = await startSiteDevserver(site)
const env = await startEnvironment()
const app = await startApp({ env })
try {
  for (const cmd of ['plugin:app|version', 'get_config']) {
    const stats = await app.session.executeAsync(
      `const [cmd, n, done] = arguments
       ;(async () => {
         const b = window.__TORVEX__
         for (let i = 0; i < 200; i++) await b.invoke(cmd)   // warm-up
         const block = 10
         const t = new Float64Array(n / block)
         const start = performance.now()
         for (let i = 0; i < t.length; i++) {
           const s = performance.now()
           for (let j = 0; j < block; j++) await b.invoke(cmd)
           t[i] = (performance.now() - s) / block
         }
         const mean = (performance.now() - start) / n
         t.sort()
         const q = (p) => t[Math.min(t.length - 1, Math.floor(p * t.length))]
         return { p50: q(0.5), p99: q(0.99), max: t[t.length - 1], mean }
       })().then(done, (e) => done({ error: String(e) }))`,
      [cmd, calls],
    )
    console.log(`${cmd.padEnd(20)} ${calls} calls: p50 ${stats.p50.toFixed(3)} ms, p99 ${stats.p99.toFixed(3)} ms, mean ${stats.mean.toFixed(3)} ms (target p50 <= 0.35 ms)`)
  }
  // The native fetch beside the web view's own fetch of the same URL in the same view, taken in
  // turns so that both see the same machine.
  const fetchStats = await app.session.executeAsync(
    `const [url, n, done] = arguments
     ;(async () => {
       const b = window.__TORVEX__
       let rid = 1 << 20
       const native = async () => {
         const r = await b.invoke('plugin:http|fetch', { rid: ++rid, method: 'GET', url, headers: [] })
         if (r.failed) throw new Error(r.failed)
         atob(r.body)
       }
       const own = async () => (await fetch(url, { cache: 'no-store' })).arrayBuffer()
       const kinds = { native, own }
       for (const once of Object.values(kinds)) for (let i = 0; i < 50; i++) await once() // warm-up
       const times = { native: new Float64Array(n), own: new Float64Array(n) }
       for (let i = 0; i < n; i++) {
         for (const [name, once] of Object.entries(kinds)) {
           const s = performance.now()
           await once()
           times[name][i] = performance.now() - s
         }
       }
       const stats = (t) => {
         const mean = t.reduce((a, v) => a + v, 0) / t.length
         t.sort()
         const q = (p) => t[Math.min(t.length - 1, Math.floor(p * t.length))]
         return { p50: q(0.5), p99: q(0.99), mean }
       }
       return { native: stats(times.native), own: stats(times.own) }
     })().then(done, (e) => done({ error: String(e) }))`,
    [`${site.origin}/backend/api/version`, fetches],
  )
  if (fetchStats.error) throw new Error(`fetch: ${fetchStats.error}`)
  for (const [name, label] of [['native', 'native fetch'], ['own', "web view's fetch"]]) {
    const st = fetchStats[name]
    console.log(
      `${label.padEnd(20)} ${fetches} requests: p50 ${st.p50.toFixed(2)} ms, p99 ${st.p99.toFixed(2)} ms, mean ${st.mean.toFixed(2)} ms (GET /backend/api/version)`,
    )
  }
  console.log(
    `native / web view mean: ${(fetchStats.native.mean / fetchStats.own.mean).toFixed(2)}x (target <= 1.2x)`,
  )
} finally {
  await app.quit()
  await env.stop()
  await killGroup(devserver)
}
