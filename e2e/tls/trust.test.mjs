// The test authority of the HTTPS tests (authority.mjs, make-certs.sh) against the devserver
// serving TLS, through both TLS stacks the app stands on: OpenSSL (curl; libcurl carries the
// host's native fetch) and GnuTLS through GLib's glib-networking (gio_get.py), which WebKit's
// network process uses. Inside
// `trusting` the server certificate is accepted by both; outside it by neither; and each of the
// bad certificates is refused inside for the reason it was made for, so tests of the app's
// certificate failures can rely on them.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, it } from 'node:test'

import { buildDir, freePort, killGroup, spawnChild } from '../host/harness.mjs'
import { makeTestAuthority, trusting, trustUnavailable } from './authority.mjs'

const run = promisify(execFile)
const gioGet = path.join(path.dirname(new URL(import.meta.url).pathname), 'gio_get.py')

/** Runs `command args`, inside the trust wrapper when `bundle` is given; never throws. */
async function outcome(command, args, bundle) {
  const line = bundle ? trusting(bundle, command, args) : { command, args }
  try {
    const { stdout, stderr } = await run(line.command, line.args, { timeout: 30000 })
    return { code: 0, out: `${stdout}${stderr}`.trim() }
  } catch (err) {
    return { code: err.code, out: `${err.stdout ?? ''}${err.stderr ?? ''}`.trim() }
  }
}
const curl = (port, bundle) =>
  outcome('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code}', `https://localhost:${port}/backend/api/version`], bundle)
const gio = (port, bundle) => outcome('/usr/bin/python3', [gioGet, 'localhost', String(port), '/backend/api/version'], bundle)

describe('the test authority, trusted only inside the wrapper', { skip: trustUnavailable() ?? false }, () => {
  let tls

  before(async () => {
    tls = await makeTestAuthority()
  })
  after(async () => {
    await tls?.remove()
  })

  /** Runs `fn(port)` with the devserver serving `pair` on a free port. */
  async function withServer(pair, fn) {
    const port = await freePort()
    const child = spawnChild(
      path.join(buildDir, 'torvex-devserver'),
      ['--port', String(port), '--quiet', '--no-live-seed', '--tls-cert', pair.cert, '--tls-key', pair.key],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    )
    try {
      await new Promise((resolve, reject) => {
        let out = ''
        child.stdout.on('data', (d) => (out += d) && /listening on https:/.test(out) && resolve())
        child.once('exit', (code) => reject(new Error(`devserver exited (${code}): ${out}`)))
      })
      return await fn(port)
    } finally {
      await killGroup(child)
    }
  }

  it('the server certificate is accepted by OpenSSL and GnuTLS inside, and by neither outside', async () => {
    await withServer(tls.server, async (port) => {
      assert.deepEqual(await curl(port, tls.bundle), { code: 0, out: '200' })
      assert.deepEqual(await gio(port, tls.bundle), { code: 0, out: 'HTTP/1.1 200 OK' })

      const curlOutside = await curl(port)
      assert.equal(curlOutside.code, 60, curlOutside.out)
      assert.match(curlOutside.out, /unable to get local issuer certificate/)
      assert.deepEqual(await gio(port), { code: 1, out: 'refused: unknown-ca' })
    })
  })

  const badOnes = [
    { name: 'expired', pair: 'expired', curl: /certificate has expired/, gnutls: 'expired' },
    { name: 'not yet valid', pair: 'notYetValid', curl: /certificate is not yet valid/, gnutls: 'not-activated' },
    { name: 'for another host', pair: 'wrongHost', curl: /no alternative certificate subject name matches/, gnutls: 'bad-identity' },
    { name: 'self-signed', pair: 'selfSigned', curl: /self-signed certificate/, gnutls: 'unknown-ca' },
    { name: 'from an untrusted authority', pair: 'untrusted', curl: /unable to get local issuer certificate/, gnutls: 'unknown-ca' },
  ]
  for (const bad of badOnes) {
    it(`a certificate ${bad.name} is refused inside by both, for that reason`, async () => {
      await withServer(tls[bad.pair], async (port) => {
        const byCurl = await curl(port, tls.bundle)
        assert.equal(byCurl.code, 60, byCurl.out)
        assert.match(byCurl.out, bad.curl)
        assert.deepEqual(await gio(port, tls.bundle), { code: 1, out: `refused: ${bad.gnutls}` })
      })
    })
  }
})
