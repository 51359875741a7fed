// Shared by the sign-in browser tests: the real devserver, and the UI built to talk to it.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { buildUi, serveUi, startDevserver } from './support/index.mjs'

export const DEMO = { email: 'demo@torvex.dev', password: 'torvex-demo' }

/**
 * Starts the devserver on a free port and serves the UI built with that port as its Torvex and
 * Bralen addresses, the way a build configured for another site would be.
 */
export async function startStack() {
  const devserver = await startDevserver({ args: ['--step-ms', '50', '--no-live-seed', '--quiet'] })
  const dist = mkdtempSync(join(tmpdir(), 'torvex-signin-ui-'))
  try {
    await buildUi(dist, { env: { VITE_TORVEX_URL: devserver.url, VITE_BRALEN_URL: `${devserver.url}/bralen` } })
  } catch (err) {
    await devserver.close()
    throw err
  }
  const ui = await serveUi({ dist })

  const admin = async (method, path, body) => {
    const res = await fetch(`${devserver.url}/__admin${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!res.ok) throw new Error(`admin ${method} ${path}: HTTP ${res.status}`)
    return res.status === 204 ? null : res.json()
  }

  return {
    devserver,
    ui,
    admin,
    reset: () => admin('POST', '/reset'),
    fault: (fault) => admin('POST', '/faults', fault),
    /** Requests the devserver saw, optionally only those to `path` (a prefix ending in * works). */
    requests: async (path) =>
      (await admin('GET', `/requests${path ? `?path=${encodeURIComponent(path)}` : ''}`)).requests,
    close: async () => {
      await ui.close()
      await devserver.close()
      rmSync(dist, { recursive: true, force: true })
    },
  }
}

/** Installed before any page script: records every history move and the console's errors. */
export const HISTORY_RECORDER = () => {
  const record = { moves: [], rejections: [] }
  window.__signinRecord = record
  for (const name of ['pushState', 'replaceState']) {
    const original = history[name].bind(history)
    history[name] = (state, title, url) => {
      const result = original(state, title, url)
      record.moves.push({ how: name === 'pushState' ? 'push' : 'replace', path: location.pathname })
      return result
    }
  }
  window.addEventListener('unhandledrejection', (event) => record.rejections.push(String(event.reason)))
}

export const historyRecord = (page) => page.evaluate(() => window.__signinRecord)
