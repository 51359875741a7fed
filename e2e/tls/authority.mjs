// A test certificate authority that only the processes a test starts trust, for HTTPS tests.
//
//   const tls = await makeTestAuthority()      // fresh CA and certificates in a temp folder
//   tls.server                                 // { cert, key }: localhost + 127.0.0.1, signed by the CA
//   tls.expired, tls.notYetValid, tls.wrongHost, tls.selfSigned, tls.untrusted   // the same shape
//   const { command, args } = trusting(tls.bundle, 'curl', ['-sS', 'https://localhost:8443/'])
//   const res = await tlsFetch(url, { ca: tls.ca })   // Node's own requests, trusting tls.ca
//   await tls.remove()
//
// The machine's trust store is never changed. `trusting` runs a command in a mount namespace of
// its own (root only: `unshare -m`) where the system bundle, /etc/ssl/certs/ca-certificates.crt,
// is replaced by a bind mount of tls.bundle (the system bundle plus the test CA). Both TLS stacks
// the app uses read that file: OpenSSL (libcurl in the host's native fetch, and curl) and GnuTLS
// through glib-networking (WebKit's network process, so the web view's own fetch, inside its
// bubblewrap sandbox too). Outside that namespace nothing trusts the test CA. The certificates
// themselves are made by make-certs.sh beside this file.
import { execFile } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import { request as httpsRequest } from 'node:https'
import { readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

import { recordTempDir } from '../children.mjs'

const run = promisify(execFile)
const here = path.dirname(fileURLToPath(import.meta.url))
export const makeCertsScript = path.join(here, 'make-certs.sh')
export const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt'

/** Makes the authority and its certificates in a new temporary folder (see make-certs.sh). */
export async function makeTestAuthority() {
  const dir = recordTempDir(await mkdtemp(path.join(tmpdir(), 'torvex-tls-')))
  try {
    await run('bash', [makeCertsScript, dir], { timeout: 60000 })
  } catch (err) {
    await rm(dir, { recursive: true, force: true })
    throw new Error(`making the test certificates failed: ${err.stderr || err.message}`)
  }
  const pair = (name) => ({ cert: path.join(dir, `${name}.crt`), key: path.join(dir, `${name}.key`) })
  return {
    dir,
    ca: path.join(dir, 'ca.crt'),
    bundle: path.join(dir, 'ca-bundle.crt'),
    server: pair('server'),
    expired: pair('expired'),
    notYetValid: pair('not-yet-valid'),
    wrongHost: pair('wrong-host'),
    selfSigned: pair('self-signed'),
    untrusted: pair('untrusted'),
    otherCa: pair('other-ca'),
    remove: () => rm(dir, { recursive: true, force: true }),
  }
}

/** Why `trusting` cannot work here, or null when it can (it needs root for its mount namespace). */
export function trustUnavailable() {
  if (process.getuid?.() !== 0) return 'trusting a test authority needs root (unshare -m and a bind mount)'
  return null
}

/**
 * The command line that runs `command args` with `bundle` in place of the system's CA bundle, for
 * that process and everything it starts only. Its exit status is the command's; should the mount
 * fail, the shell says why on standard error and exits non-zero without running the command.
 */
export function trusting(bundle, command, args = []) {
  return {
    command: 'unshare',
    args: [
      '--mount',
      '--propagation',
      'private',
      'sh',
      '-c',
      `mount --bind "$0" ${SYSTEM_BUNDLE} && exec "$@"`,
      bundle,
      command,
      ...args,
    ],
  }
}

/**
 * A request from this Node process over HTTPS that trusts `ca` (a PEM file) and nothing else;
 * Node's fetch cannot be given an authority. Resolves a small reply: { status, ok, headers, text(),
 * json() }. Plain http:// URLs go through fetch.
 */
export async function tlsFetch(url, { method = 'GET', headers = {}, body, ca, timeoutMs = 30000 } = {}) {
  const target = new URL(url)
  if (target.protocol !== 'https:') {
    const res = await fetch(url, { method, headers, body, signal: AbortSignal.timeout(timeoutMs) })
    const text = await res.text()
    return reply(res.status, Object.fromEntries(res.headers), text)
  }
  const caPem = ca ? readFileSync(ca) : undefined
  return new Promise((resolve, reject) => {
    const req = httpsRequest(
      target,
      { method, headers, ca: caPem, agent: false, timeout: timeoutMs },
      (res) => {
        const chunks = []
        res.on('data', (c) => chunks.push(c))
        res.on('end', () => resolve(reply(res.statusCode, res.headers, Buffer.concat(chunks).toString('utf8'))))
        res.on('error', reject)
      },
    )
    req.on('timeout', () => req.destroy(new Error(`${method} ${url}: no reply within ${timeoutMs} ms`)))
    req.on('error', reject)
    req.end(body)
  })
}

function reply(status, headers, text) {
  return {
    status,
    ok: status >= 200 && status < 300,
    headers,
    text: async () => text,
    json: async () => JSON.parse(text),
  }
}
