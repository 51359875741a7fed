// scripts/own-network.sh, the network namespace each end-to-end file and each CTest test that
// starts the app runs in: its loopback ports are its own, nothing leaves it, and yet the browsers
// in it see a network (an offline web view would show the app's offline banner and change what
// the tests see).
import assert from 'node:assert/strict'
import { execFile, spawnSync } from 'node:child_process'
import { createServer } from 'node:net'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'

import { repoRoot } from './children.mjs'

const run = promisify(execFile)
const ownNetwork = path.join(repoRoot, 'scripts/own-network.sh')
const namespaces = spawnSync(ownNetwork, ['--check']).status === 0

/** Runs `source` (an ES module that prints its answer as JSON) with node inside a namespace. */
async function inside(source, args = []) {
  const { stdout } = await run(ownNetwork, [process.execPath, '--input-type=module', '-e', source, ...args], {
    timeout: 30000,
  })
  return JSON.parse(stdout)
}

describe('a network of its own', { skip: !namespaces && 'no network namespace can be made here' }, () => {
  let server, port
  before(async () => {
    server = createServer((socket) => socket.end('outside'))
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    port = server.address().port
  })
  after(() => server?.close())

  test('a port taken outside is free inside, nothing outside answers there, and "localhost" reaches it', async () => {
    const result = await inside(
      `import { connect, createServer } from 'node:net'
       const port = Number(process.argv[1])
       const refused = await new Promise((r) => connect(port, '127.0.0.1').once('connect', () => r(false)).once('error', (e) => r(e.code)))
       const server = createServer((socket) => socket.end('inside'))
       const listened = await new Promise((r) => server.once('error', (e) => r(e.code)).listen(port, '127.0.0.1', () => r(true)))
       // Looked up as Node's own connections do (AI_ADDRCONFIG), once the interfaces have settled.
       await new Promise((r) => setTimeout(r, 3000))
       const byName = await new Promise((r) => {
         let text = ''
         connect(port, 'localhost').on('data', (d) => (text += d)).once('end', () => r(text)).once('error', (e) => r(e.code))
       })
       server.close()
       console.log(JSON.stringify({ refused, listened, byName }))`,
      [String(port)],
    )
    assert.deepEqual(result, { refused: 'ECONNREFUSED', listened: true, byName: 'inside' })
  })

  test('an address outside is unreachable at once, over IPv4 and IPv6', async () => {
    const result = await inside(
      `import { connect } from 'node:net'
       const attempt = (host) => new Promise((r) => {
         const started = Date.now()
         connect(80, host).once('connect', () => r({ code: 'connected' })).once('error', (e) => r({ code: e.code, fast: Date.now() - started < 2000 }))
       })
       console.log(JSON.stringify([await attempt('198.51.100.1'), await attempt('2001:db8::1')]))`,
    )
    for (const { code, fast } of result) {
      assert.ok(['EHOSTUNREACH', 'ENETUNREACH'].includes(code), code)
      assert.equal(fast, true)
    }
  })

  test('GLib (so WebKitGTK) and Chromium take it for a network', async () => {
    const glib = await run(ownNetwork, [
      '/usr/bin/python3',
      '-c',
      'from gi.repository import Gio, GLib\n' +
        'm = Gio.NetworkMonitor.get_default()\n' +
        'for _ in range(20): GLib.MainContext.default().iteration(False)\n' +
        'print(m.get_network_available())',
    ])
    assert.equal(glib.stdout.trim(), 'True')

    const onLine = await inside(
      `import { launchBrowser } from ${JSON.stringify(path.join(repoRoot, 'e2e/browser/support/index.mjs'))}
       const browser = await launchBrowser()
       const onLine = await browser.page.evaluate(() => navigator.onLine)
       await browser.close()
       console.log(JSON.stringify(onLine))
       process.exit(0)`,
    )
    assert.equal(onLine, true)
  })
})
