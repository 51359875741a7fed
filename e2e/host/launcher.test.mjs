// The command line of the real app: the desktop entry's "Quick deploy" action runs
// `torvex --quick-deploy`. Beside a running instance (build/torvex-automation driven through
// WebKitWebDriver, signed in) the shipped build/torvex hands it over, exits 0, and the running
// app comes forward with quick deploy open; an app started with it opens quick deploy once the
// workspace is shown. --version, --help and an unknown argument answer on the terminal.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { promisify } from 'node:util'
import { killGroup, shippedBinary, spawnHost, startApp, startEnvironment } from './harness.mjs'
import { mapState, minimiseMainWindow, startHelper, waitUntil, xdotool } from './presence-support.mjs'
import { builtSiteUrl, signInThroughScreens, startSiteDevserver } from './site-support.mjs'

const run = promisify(execFile)

async function exitOf(args) {
  try {
    const { stdout, stderr } = await run(shippedBinary, args, { timeout: 15000 })
    return { code: 0, stdout, stderr }
  } catch (err) {
    return { code: err.code, stdout: err.stdout, stderr: err.stderr }
  }
}

const quickDeployOpen = `return [...document.querySelectorAll('[role="dialog"] h2')].some((h) => h.textContent === 'Quick deploy')`

describe('the command line', () => {
  for (const [args, code, out, err] of [
    [['--version'], 0, /^Torvex 1\.0\.0\n$/, /^$/],
    [['--help'], 0, /^Usage: torvex \[--quick-deploy \| --version \| --help\]\n[\s\S]*--quick-deploy[\s\S]*--version[\s\S]*--help/, /^$/],
    [['--bogus'], 2, /^$/, /^torvex: unknown option '--bogus'\nUsage: torvex \[--quick-deploy \| --version \| --help\]\n$/],
    [['--quick-deploy', 'extra'], 2, /^$/, /^torvex: unexpected argument 'extra'\nUsage: torvex/],
  ]) {
    it(`torvex ${args.join(' ')} exits ${code}`, async () => {
      const result = await exitOf(args)
      assert.equal(result.code, code)
      assert.match(result.stdout, out)
      assert.match(result.stderr, err)
    })
  }
})

describe('the launcher action "Quick deploy"', () => {
  let site, devserver, env, app

  before(async () => {
    site = builtSiteUrl()
    devserver = await startSiteDevserver(site)
    env = await startEnvironment()
    // A window manager, so the window can be minimised and restored.
    await startHelper(env, 'openbox', ['--sm-disable'])
  })
  after(async () => {
    await app?.quit()
    await env?.stop()
    if (devserver) await killGroup(devserver)
  })

  it('an app started with --quick-deploy opens it once the workspace is shown', async () => {
    app = await startApp({ env, args: ['--quick-deploy'] })
    await signInThroughScreens(app.session)
    await app.session.waitFor(quickDeployOpen)
    // Closed, so the next test sees it open again only if the second launch opens it.
    await app.session.execute(`document.querySelector('[role="dialog"] .tx-modal__close').click(); return true`)
    await app.session.waitFor(`return !document.querySelector('[role="dialog"]')`)
  })

  it('beside the running app, build/torvex --quick-deploy brings its window forward with quick deploy open and exits 0', async () => {
    const windowId = await minimiseMainWindow(env, app.session)
    const second = spawnHost({ env, args: ['--quick-deploy'] })
    const { code, signal } = await second.exited
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, second.output.stderr)
    assert.equal(second.output.stdout, '')
    await app.session.waitFor(quickDeployOpen)
    await waitUntil(async () => (await mapState(env, windowId)) === 'IsViewable', { what: 'the window to be restored' })
    // No second window came up.
    const windows = (await xdotool(env, 'search', '--onlyvisible', '--name', '^Torvex$')).split('\n').filter(Boolean)
    assert.deepEqual(windows, [windowId])
  })
})
