// Bridge round trip: 10,000 sequential calls from the page to the host and back, through the
// real web view of build/torvex-automation (driven by WebKitWebDriver). Prints p50/p99.
//   node bench/bridge.mjs [calls=10000]
import { startApp, startEnvironment } from '../e2e/host/harness.mjs'

const calls = Number(process.argv[2] ?? 10000)
const env = await startEnvironment()
const app = await startApp({ env })
try {
  for (const cmd of ['plugin:app|version', 'get_config']) {
    const stats = await app.session.executeAsync(
      `const [cmd, n, done] = arguments
       ;(async () => {
         const b = window.__TORVEX__
         for (let i = 0; i < 200; i++) await b.invoke(cmd)   // warm-up
         const t = new Float64Array(n)
         for (let i = 0; i < n; i++) {
           const s = performance.now()
           await b.invoke(cmd)
           t[i] = performance.now() - s
         }
         t.sort()
         const q = (p) => t[Math.min(n - 1, Math.floor(p * n))]
         return { p50: q(0.5), p99: q(0.99), max: t[n - 1] }
       })().then(done, (e) => done({ error: String(e) }))`,
      [cmd, calls],
    )
    console.log(`${cmd.padEnd(20)} ${calls} calls: p50 ${stats.p50.toFixed(3)} ms, p99 ${stats.p99.toFixed(3)} ms, max ${stats.max.toFixed(3)} ms`)
  }
} finally {
  await app.quit()
  await env.stop()
}
