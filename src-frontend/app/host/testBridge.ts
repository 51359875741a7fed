// A stand-in for the bridge object the desktop host injects (window.__TORVEX__), for the
// host-side paths of the service modules. Each operation answers from `replies`: a function of
// the arguments, or an Error whose message the host sends back as its error text.
import type { HostBridge } from './bridge'

type Args = Record<string, unknown>
export type FakeReply = ((args: Args) => unknown) | Error | string | number | boolean | null | unknown[]

export interface FakeBridge {
  calls: { cmd: string; args: Args }[]
  replies: Record<string, FakeReply>
  remove(): void
}

export function installFakeBridge(): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    replies: {},
    remove: () => {
      delete window.__TORVEX__
    },
  }
  const bridge: HostBridge = {
    async invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args })
      if (!(cmd in fake.replies)) throw `unknown operation: ${cmd}`
      const reply = fake.replies[cmd]
      const value = typeof reply === 'function' ? reply(args) : reply
      if (value instanceof Error) throw value.message // the host rejects with plain text
      return value
    },
    listen: () => 0,
    unlisten: () => {},
  }
  window.__TORVEX__ = bridge
  return fake
}
