import { afterEach, describe, expect, it, vi } from 'vitest'

import { emitLocal, invoke, isInHost, listen, nativeFetch } from './index'
import { CertificateFailure, fromBase64, isNetworkFailure, NetworkFailure, toBase64 } from './fetch'
import { installFakeBridge, type FakeBridge } from './testBridge'

let fake: FakeBridge | undefined

afterEach(() => {
  fake?.remove()
  fake = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('in a plain browser', () => {
  it('is not in the host; the UI’s two commands fall back, others reject with text', async () => {
    expect(isInHost()).toBe(false)
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    await expect(invoke('update_tray_status', { buildingCount: 2 })).resolves.toBeNull()
    await expect(invoke('open_external', { url: 'https://t.example/dashboard' })).resolves.toBeNull()
    expect(open).toHaveBeenCalledWith('https://t.example/dashboard', '_blank', 'noopener,noreferrer')
    await expect(invoke('open_external', {})).rejects.toMatch(/`url`/)
    await expect(invoke('get_config')).rejects.toBe('get_config is only available in the desktop app')
  })

  it('delivers local events to every listener until it stops listening', async () => {
    const a = vi.fn()
    const b = vi.fn()
    const stopA = await listen('global-quick-deploy', a)
    await listen('global-quick-deploy', b)
    emitLocal('global-quick-deploy')
    stopA()
    emitLocal('global-quick-deploy', 7)
    expect(a.mock.calls).toEqual([[{ event: 'global-quick-deploy', payload: null }]])
    expect(b.mock.calls.map(([e]) => e.payload)).toEqual([null, 7])
  })

  it('nativeFetch is the page’s own fetch', async () => {
    const res = new Response('ok')
    const fetchSpy = vi.fn().mockResolvedValue(res)
    vi.stubGlobal('fetch', fetchSpy)
    await expect(nativeFetch('http://127.0.0.1:8787/x', { method: 'POST' })).resolves.toBe(res)
    expect(fetchSpy).toHaveBeenCalledWith('http://127.0.0.1:8787/x', { method: 'POST' })
  })
})

describe('inside the host', () => {
  it('invoke and listen go through the bridge', async () => {
    fake = installFakeBridge()
    fake.replies.get_config = () => ({ env: 'local' })
    expect(isInHost()).toBe(true)
    await expect(invoke('get_config')).resolves.toEqual({ env: 'local' })
    await expect(invoke('update_tray_status', { buildingCount: -1 })).rejects.toMatch(/unknown operation/)
    const listenSpy = vi.spyOn(window.__TORVEX__!, 'listen').mockReturnValue(41)
    const unlistenSpy = vi.spyOn(window.__TORVEX__!, 'unlisten')
    const stop = await listen('global-quick-deploy', () => {})
    stop()
    expect(listenSpy).toHaveBeenCalledWith('global-quick-deploy', expect.any(Function))
    expect(unlistenSpy).toHaveBeenCalledWith('global-quick-deploy', 41)
  })

  function hostFetch(reply: { status: number; statusText?: string; headers?: [string, string][]; body?: string }) {
    fake = installFakeBridge()
    fake.replies['plugin:http|fetch'] = () => ({
      status: reply.status,
      statusText: reply.statusText ?? '',
      url: 'http://127.0.0.1:8787/x',
      headers: reply.headers ?? [],
      body: toBase64(new TextEncoder().encode(reply.body ?? '')),
    })
    fake.replies['plugin:http|fetch_cancel'] = null
    return fake
  }

  it('sends method, headers and body in one call and returns a standard Response', async () => {
    const f = hostFetch({ status: 201, statusText: 'Created', headers: [['content-type', 'application/json']], body: '{"ok":true}' })
    const res = await nativeFetch('http://127.0.0.1:8787/api/x', {
      method: 'POST',
      headers: { Authorization: 'Bearer t', 'X-App-ID': 'a1' },
      body: JSON.stringify({ é: 1 }),
    })
    expect(res).toBeInstanceOf(Response)
    expect([res.status, res.statusText, res.ok]).toEqual([201, 'Created', true])
    expect(res.headers.get('content-type')).toBe('application/json')
    await expect(res.json()).resolves.toEqual({ ok: true })
    const sent = f.calls[0].args
    expect(f.calls.map((c) => c.cmd)).toEqual(['plugin:http|fetch'])
    expect(sent.method).toBe('POST')
    expect(sent.url).toBe('http://127.0.0.1:8787/api/x')
    expect(sent.headers).toEqual(expect.arrayContaining([['authorization', 'Bearer t'], ['x-app-id', 'a1']]))
    expect(new TextDecoder().decode(fromBase64(sent.body as string))).toBe('{"é":1}')
  })

  it('numbers each request of the page anew', async () => {
    const f = hostFetch({ status: 200 })
    await Promise.all([nativeFetch('http://127.0.0.1:8787/a'), nativeFetch('http://127.0.0.1:8787/b')])
    const [first, second] = f.calls.map((c) => c.args.rid as number)
    expect(Number.isInteger(first) && first > 0).toBe(true)
    expect(second).not.toBe(first)
  })

  it.each([204, 304])('a %i reply has no body', async (status) => {
    hostFetch({ status })
    const res = await nativeFetch('http://127.0.0.1:8787/x')
    expect(res.status).toBe(status)
    expect(res.body).toBeNull()
  })

  it('a GET carries no body; a refused URL rejects with the host’s text as a TypeError', async () => {
    const f = hostFetch({ status: 200 })
    await nativeFetch('http://127.0.0.1:8787/x')
    expect(f.calls[0].args).not.toHaveProperty('body')
    f.replies['plugin:http|fetch'] = new Error('url not allowed on the configured scope: https://evil.example/')
    const err = await nativeFetch('https://evil.example/').catch((e) => e)
    expect(err).toBeInstanceOf(TypeError)
    expect(isNetworkFailure(err)).toBe(false)
    expect(err.message).toBe('url not allowed on the configured scope: https://evil.example/')
  })

  it.each([
    [false, 'Could not connect to the Torvex server at 127.0.0.1:8787 (connection refused).', NetworkFailure],
    [false, 'The Torvex server took too long to answer.', NetworkFailure],
    [false, 'The connection to the Torvex server at 127.0.0.1:8787 broke off while its reply was being read.', NetworkFailure],
    [true, 'Could not connect securely to the Torvex server at torvex.example: its certificate has expired.', CertificateFailure],
  ])('a request that got no reply (certificate %s) rejects with the host’s words', async (certificate, words, kind) => {
    const f = hostFetch({ status: 200 })
    f.replies['plugin:http|fetch'] = () => ({ failed: words, certificate })
    const err = await nativeFetch('http://127.0.0.1:8787/x').catch((e) => e)
    expect(err).toBeInstanceOf(kind)
    expect(err).toBeInstanceOf(TypeError)
    expect(isNetworkFailure(err)).toBe(!certificate)
    expect(err.message).toBe(words)
  })

  it('names the server for the host’s sentences only when asked to', async () => {
    const f = hostFetch({ status: 200 })
    await nativeFetch('http://127.0.0.1:8787/x', {}, 'the Torvex server')
    await nativeFetch('http://127.0.0.1:8787/x')
    expect(f.calls.filter((c) => c.cmd === 'plugin:http|fetch').map((c) => c.args.server)).toEqual([
      'the Torvex server',
      undefined,
    ])
  })

  it('an aborted request is cancelled in the host by its number and rejects with AbortError', async () => {
    const f = hostFetch({ status: 200 })
    let release!: () => void
    f.replies['plugin:http|fetch'] = () => new Promise((_, reject) => (release = () => reject('Request cancelled')))
    const controller = new AbortController()
    const pending = nativeFetch('http://127.0.0.1:8787/slow', { signal: controller.signal })
    await vi.waitFor(() => expect(f.calls.map((c) => c.cmd)).toContain('plugin:http|fetch'))
    controller.abort()
    release()
    const err = await pending.catch((e) => e)
    expect(err).toMatchObject({ name: 'AbortError' })
    expect(isNetworkFailure(err)).toBe(false)
    const rid = f.calls.find((c) => c.cmd === 'plugin:http|fetch')?.args.rid
    expect(f.calls.find((c) => c.cmd === 'plugin:http|fetch_cancel')?.args).toEqual({ rid })

    const before = f.calls.length
    await expect(nativeFetch('http://127.0.0.1:8787/x', { signal: AbortSignal.abort() })).rejects.toMatchObject({
      name: 'AbortError',
    })
    expect(f.calls.length).toBe(before)
  })
})

it('base64 round-trips every byte value and large bodies', () => {
  const bytes = new Uint8Array(70000).map((_, i) => (i * 7) % 256)
  expect(fromBase64(toBase64(bytes))).toEqual(bytes)
  expect(toBase64(new Uint8Array())).toBe('')
})
