// A TCP proxy on loopback that delays every chunk by `delayMs` in each direction, so a client
// behind it sees a round trip of twice that (the kernel here has no netem). It looks into
// nothing (TLS passes through untouched) and counts the connections it accepts: over TLS each
// one is a handshake.
//
//   const proxy = await startDelayProxy({ port: 8443, target: 9443, delayMs: 25 })
//   proxy.connections      // accepted so far
//   await proxy.close()
//
// Order within a direction is kept; the end of a stream and a reset are passed on after the
// chunks before them. The client's TCP handshake with the proxy costs no time, where over a real
// link it costs a round trip before the client can send: so nothing the client sends on a new
// connection reaches the server before three one-way delays after the accept (the handshake's
// round trip plus the way there).
import { connect, createServer } from 'node:net'

export async function startDelayProxy({ port, target, host = '127.0.0.1', delayMs = 25 }) {
  const sockets = new Set()
  const proxy = { connections: 0 }

  // Copies `from` into `to` with the delay, none of it before `notBefore` (a time of
  // performance.now()); `from`'s end or error reaches `to` after its data. The times at which
  // chunks go on never decrease, and timers due at the same time run in the order they were set.
  const pipeDelayed = (from, to, notBefore = 0) => {
    const later = (fn) => setTimeout(fn, Math.max(delayMs, notBefore - performance.now()))
    from.on('data', (chunk) => later(() => to.destroyed || to.write(chunk)))
    from.on('end', () => later(() => to.destroyed || to.end()))
    from.on('error', () => later(() => to.destroyed || to.resetAndDestroy()))
  }

  const server = createServer({ noDelay: true, allowHalfOpen: true }, (client) => {
    proxy.connections++
    const upstream = connect({ port: target, host, noDelay: true, allowHalfOpen: true })
    for (const s of [client, upstream]) {
      sockets.add(s)
      s.on('close', () => sockets.delete(s))
    }
    pipeDelayed(client, upstream, performance.now() + 3 * delayMs)
    pipeDelayed(upstream, client)
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, resolve)
  })
  proxy.port = server.address().port
  proxy.close = () =>
    new Promise((resolve) => {
      for (const s of sockets) s.destroy()
      server.close(() => resolve())
    })
  return proxy
}
