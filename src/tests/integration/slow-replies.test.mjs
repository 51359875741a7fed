// Slow replies must not bring the app down. The shipped binary (build/torvex) is driven the way a
// user drives it: real X input (xdotool) into its window under a private X server and session
// bus, against the devserver with delay faults. Nothing is evaluated in the page: a script run
// through the UI process keeps WebKit's script context in use, and a reply that outlives that
// context is what used to crash the app, about 10 to 15 s after the late reply. The test watches
// the process (exit status and signal), the devserver's request log and the screen.
//
// Each delay (12, 20, 29 s) runs in three app instances side by side; each instance takes a slow
// sign-in, then a slow deploy-commit from quick deploy (Alt+D), then signs out and in again with
// a slow bootstrap. Every later step also keeps watching the process, and the last one is
// followed by a quiet spell long enough for the old crash to have come.
//
// Faults are global to the one devserver (the build's site port), so each is armed under a lock
// and the lock is held until the devserver has seen the faulted request: the user action that
// sends it is the only one of its kind at that moment.
//
//   TORVEX_SLOW_BINARY=/path/to/torvex runs the same cases against another build of the app.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'

import { buildDir, killGroup, shippedBinary, sleep, spawnHost, startEnvironment, waitUntil } from '../../../e2e/host/harness.mjs'
import { builtSiteUrl, DEMO, startSiteDevserver } from '../../../e2e/host/site-support.mjs'

const run = promisify(execFile)
const binary = process.env.TORVEX_SLOW_BINARY || shippedBinary
const DELAYS_MS = [12000, 20000, 29000]
const RUNS_PER_DELAY = 3
// Without bridge traffic WebKit lets go of a message's script context after about 10 s; the old
// crash came 10 to 16 s after the late reply, so 25 s of quiet after the last one covers it.
const QUIET_AFTER_MS = 25000
const shotsDir = path.join(buildDir, 'test-screens', 'slow-replies')

// The window is 1280 × 800, centred on the 1920 × 1080 screen; these are screen coordinates of
// the app's own layout (same for every instance).
// Rectangles are checked for enough pixels of the app's accent colour (or red).
const AT = {
  welcomeSkip: [778, 695],
  welcomeNext: { x: 1113, y: 678, w: 57, h: 34, min: 600 }, // the "Next" button
  signInButton: { x: 1013, y: 648, w: 353, h: 33, min: 4000 }, // the "Sign in" button
  logo: { x: 338, y: 188, w: 24, h: 22, min: 30 }, // the workspace's "//" in the side bar
  accountButton: [349, 910],
  signOutItem: { x: 405, y: 893, w: 120, h: 20, min: 20, red: true }, // "Sign out" in the account menu
  signOut: [452, 903],
  projectFocused: { x: 734, y: 540, w: 8, h: 22, min: 30 }, // quick deploy's project list, focused
  firstCommit: [847, 530],
  deployEnabled: { x: 1108, y: 766, w: 69, h: 30, min: 600 }, // quick deploy's "Deploy", enabled
  deploy: [1142, 781],
}

let site, devserver
const instances = []

// One user action at a time may send a faulted request (see the top of the file).
let lockTail = Promise.resolve()
// Slow sign-ins not finished yet: each ends in a bootstrap request at a time of its own, so a
// bootstrap fault is armed only when there is none.
let signInsUnderway = 0
function exclusive(fn) {
  const result = lockTail.then(fn)
  lockTail = result.catch(() => {})
  return result
}

async function requests(query) {
  const res = await fetch(`${site.origin}/__admin/requests?${new URLSearchParams(query)}`)
  return (await res.json()).requests
}
const lastRequestId = async () => (await requests({})).at(-1)?.id ?? 0

/** Arms a one-time delay on `route`, runs `act`, and returns the log entry of the faulted request. */
function slowRequest(route, delayMs, act, { before } = {}) {
  return exclusive(async () => {
    await before?.()
    const since = await lastRequestId()
    await devserver.admin('POST', '/faults', { kind: 'delay', delay_ms: delayMs, path: route, times: 1 })
    await act()
    try {
      return await waitUntil(
        async () => (await requests({ since, path: route })).find((r) => r.fault === 'delay'),
        { timeoutMs: 20000, what: `the app to send ${route}` },
      )
    } catch (err) {
      await devserver.admin('DELETE', '/faults')
      throw err
    }
  })
}

/** Waits until the devserver has answered request `id`. */
function answered(id, timeoutMs) {
  return waitUntil(
    async () => (await requests({ since: id - 1 })).find((r) => r.id === id && r.status !== null),
    { timeoutMs, intervalMs: 250, what: `the reply to request ${id}` },
  )
}

class Instance {
  constructor(name) {
    this.name = name
    this.steps = []
  }

  async start() {
    this.env = await startEnvironment()
    this.app = spawnHost({ env: this.env, binary })
    this.ended = null
    this.app.exited.then((end) => (this.ended = { ...end, at: Date.now() }))
  }

  async stop() {
    if (this.app) await killGroup(this.app)
    await this.env?.stop()
  }

  alive() {
    if (this.ended) {
      const how = this.ended.signal ? `signal ${this.ended.signal}` : `exit status ${this.ended.code}`
      const since = this.lastReplyAt ? `, ${((this.ended.at - this.lastReplyAt) / 1000).toFixed(1)} s after the last slow reply` : ''
      throw new Error(`${this.name}: the app died (${how}${since}) after: ${this.steps.join(', ')}\n${this.app.output.stderr.slice(-2000)}`)
    }
    return true
  }

  // A slow reply was sent: the step is noted, with the time.
  replied(step) {
    this.steps.push(step)
    this.lastReplyAt = Date.now()
  }

  xdo(...args) {
    return run('xdotool', args, { env: this.env.vars, timeout: 15000 })
  }
  click([x, y]) {
    return this.xdo('mousemove', String(x), String(y), 'click', '1')
  }
  key(...keys) {
    return this.xdo('key', '--clearmodifiers', ...keys)
  }
  type(text) {
    return this.xdo('type', '--delay', '20', text)
  }

  /** Whether the rectangle holds at least `min` pixels of the accent colour (or red). */
  async shows({ x, y, w, h, min, red = false }) {
    const { stdout } = await run('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'rgb:-'], {
      env: this.env.vars,
      encoding: 'buffer',
      maxBuffer: 1 << 22,
      timeout: 15000,
    })
    let n = 0
    for (let i = 0; i + 2 < stdout.length; i += 3) {
      const [r, g, b] = [stdout[i], stdout[i + 1], stdout[i + 2]]
      if (red ? r > 180 && g < 110 && b < 110 : r < 90 && g > 160 && b > 170) n++
    }
    return n >= min
  }

  /** Waits, watching the process, until the rectangle shows its colour. */
  waitToShow(rect, what, timeoutMs = 60000) {
    return waitUntil(async () => this.alive() && (await this.shows(rect)), {
      timeoutMs,
      intervalMs: 250,
      what: `${this.name}: ${what}`,
    }).catch((err) => {
      this.alive()
      throw err
    })
  }

  async screenshot(label) {
    await mkdir(shotsDir, { recursive: true })
    const { stdout } = await run('import', ['-window', 'root', 'png:-'], {
      env: this.env.vars,
      encoding: 'buffer',
      maxBuffer: 1 << 24,
      timeout: 15000,
    })
    await writeFile(path.join(shotsDir, `${this.name}-${label}.png`), stdout)
  }

  async fillSignIn() {
    await this.waitToShow(AT.signInButton, 'the sign-in screen')
    await this.type(DEMO.email)
    await this.key('Tab')
    await this.type(DEMO.password)
  }

  // Sign-in with the reply of /bralen/api/auth/login slowed by `delayMs`.
  async slowSignIn(delayMs) {
    await waitUntil(async () => {
      this.alive()
      return (await this.xdo('search', '--onlyvisible', '--name', '^Torvex$')).stdout.trim()
    }, { timeoutMs: 60000, what: `${this.name}: the main window` })
    await this.waitToShow(AT.welcomeNext, 'the welcome screen')
    await this.click(AT.welcomeSkip)
    await this.fillSignIn()
    const login = await slowRequest('/bralen/api/auth/login', delayMs, () => {
      signInsUnderway++
      return this.key('Return')
    })
    try {
      assert.equal((await answered(login.id, delayMs + 30000)).status, 200)
      this.replied(`sign-in (${delayMs} ms)`)
      await this.waitToShow(AT.logo, 'the workspace after the slow sign-in')
    } finally {
      signInsUnderway--
    }
    await this.screenshot(`sign-in-${delayMs}`)
  }

  // Quick deploy of Storefront's newest commit with the reply of deploy-commit slowed.
  async slowDeploy(delayMs) {
    await this.key('alt+d')
    await this.waitToShow(AT.projectFocused, 'quick deploy open')
    await this.type('S') // the project list has the focus; "S" picks Storefront
    // The commits load; a click on the first one chooses it, which enables Deploy.
    await waitUntil(
      async () => {
        this.alive()
        await this.click(AT.firstCommit)
        return this.shows(AT.deployEnabled)
      },
      { timeoutMs: 30000, intervalMs: 500, what: `${this.name}: a commit chosen in quick deploy` },
    )
    const deploy = await slowRequest('/backend/api/deployments/deploy-commit', delayMs, () => this.click(AT.deploy))
    this.token = deploy.headers.authorization
    assert.equal((await answered(deploy.id, delayMs + 30000)).status, 201)
    this.replied(`deploy-commit (${delayMs} ms)`)
    // The app opens the new deployment, whose id it has only from the slow reply.
    const opened = await waitUntil(
      async () => {
        this.alive()
        return (await requests({ since: deploy.id, method: 'GET', path: '/backend/api/deployments/*' })).find(
          (r) => r.headers.authorization === this.token && /^\/backend\/api\/deployments\/\d+$/.test(r.path),
        )
      },
      { timeoutMs: 30000, what: `${this.name}: the new deployment opened` },
    )
    assert.ok(opened)
    await this.screenshot(`deploy-${delayMs}`)
  }

  // Signs out and in again (a quick sign-in) with the bootstrap reply slowed.
  async slowBootstrap(delayMs) {
    await this.click(AT.accountButton)
    await this.waitToShow(AT.signOutItem, 'the account menu')
    await this.click(AT.signOut)
    await this.fillSignIn()
    const boot = await slowRequest('/backend/api/bootstrap', delayMs, () => this.key('Return'), {
      before: () => waitUntil(() => signInsUnderway === 0, { timeoutMs: 120000, what: 'the slow sign-ins to finish' }),
    })
    assert.equal((await answered(boot.id, delayMs + 30000)).status, 200)
    this.replied(`bootstrap (${delayMs} ms)`)
    await this.waitToShow(AT.logo, 'the workspace after the slow bootstrap')
    await this.screenshot(`bootstrap-${delayMs}`)
  }

  /** Keeps watching the process for `ms`: the old crash came this long after a late reply. */
  async quiet(ms) {
    const end = Date.now() + ms
    while (Date.now() < end) {
      this.alive()
      await sleep(250)
    }
    this.alive()
  }
}

before(async () => {
  site = builtSiteUrl()
  devserver = await startSiteDevserver(site, ['--step-ms', '50'])
})

after(async () => {
  await Promise.all(instances.map((i) => i.stop().catch(() => {})))
  await killGroup(devserver)
})

describe(`slow replies in the shipped app (${binary})`, { concurrency: true }, () => {
  for (const delayMs of DELAYS_MS) {
    test(`sign-in, deploy-commit and bootstrap answered after ${delayMs / 1000} s, ${RUNS_PER_DELAY} runs`, async () => {
      const runs = []
      for (let n = 1; n <= RUNS_PER_DELAY; n++) {
        const instance = new Instance(`${delayMs / 1000}s-run${n}`)
        instances.push(instance)
        runs.push(
          (async () => {
            try {
              await instance.start()
              await instance.slowSignIn(delayMs)
              await instance.slowDeploy(delayMs)
              await instance.slowBootstrap(delayMs)
              await instance.quiet(QUIET_AFTER_MS)
            } catch (err) {
              if (!instance.ended) await instance.screenshot('failed').catch(() => {})
              throw err
            }
          })(),
        )
      }
      const results = await Promise.allSettled(runs)
      const failures = results.filter((r) => r.status === 'rejected').map((r) => r.reason.message)
      assert.deepEqual(failures, [])
    })
  }
})
