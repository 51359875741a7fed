// "Save log…" in the real app: build/torvex-automation under Xvfb, driven through WebKitWebDriver,
// against the devserver. The automation build's save dialog answers with the path a test wrote to
// the file named by TORVEX_TEST_SAVE_ANSWER (an empty answer is a cancelled dialog); the host then
// writes the log there. The file holds exactly the lines the console shows; a folder that cannot
// be written says why, and a cancelled dialog writes nothing.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { killGroup, startApp, startEnvironment } from './harness.mjs'
import { builtSiteUrl, signInThroughScreens, startSiteDevserver } from './site-support.mjs'

describe('saving a deployment log', () => {
  let site, devserver, env, app, dir, answer, readOnly, mounted

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'torvex-save-log-'))
    answer = path.join(dir, 'answer')
    writeFileSync(answer, '')
    // A folder that cannot be written. Root writes through a folder's mode, so for root it is a
    // read-only mount instead.
    readOnly = path.join(dir, 'read-only')
    mkdirSync(readOnly, { mode: 0o555 })
    if (process.getuid() === 0) {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=64k', 'torvex-test', readOnly])
      mounted = true
    }
    site = builtSiteUrl()
    devserver = await startSiteDevserver(site)
    env = await startEnvironment()
    app = await startApp({ env, extraEnv: { TORVEX_TEST_SAVE_ANSWER: answer } })
    await signInThroughScreens(app.session)
    // The rail is there once the connecting screen has handed over to the workspace.
    await app.session.waitFor(`return !!document.querySelector('a[href="/app/deployments"]')`, { timeoutMs: 30000 })
    await app.session.execute(`document.querySelector('a[href="/app/deployments"]').click(); return true`)
    await app.session.waitFor(`return !!document.querySelector('.deploy-row')`, { timeoutMs: 30000 })
    await app.session.execute(`document.querySelector('.deploy-row').click(); return true`)
    await app.session.waitFor(`return document.querySelectorAll('.tx-log__row').length > 0`, { timeoutMs: 30000 })
  })
  after(async () => {
    await app?.quit()
    await env?.stop()
    if (devserver) await killGroup(devserver)
    if (mounted) execFileSync('umount', [readOnly])
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  /** Every line the console shows, as drawn: scrolled through, since it draws only the rows in view. */
  const shownLines = () =>
    app.session.executeAsync(`
      const done = arguments[arguments.length - 1]
      const body = document.querySelector('.tx-log__body')
      const seen = new Map()
      const collect = () => {
        for (const row of body.querySelectorAll('.tx-log__row')) {
          const parts = [...row.querySelectorAll('span')].map((s) => s.textContent.trim()).filter(Boolean)
          seen.set(Number(row.dataset.position), parts.join(' '))
        }
      }
      ;(async () => {
        for (let top = 0; ; top += body.clientHeight / 2) {
          body.scrollTop = top
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
          collect()
          if (body.scrollTop + body.clientHeight >= body.scrollHeight) break
        }
        done([...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, text]) => text))
      })()`)

  const notice = () => app.session.execute(`return document.querySelector('.log-file__notice')?.textContent.trim() ?? ''`)
  const save = () =>
    app.session.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save log\u2026').click(); return true`,
    )

  it('writes the lines shown, one per line, to the chosen path', async () => {
    const target = path.join(dir, 'deployment.log')
    writeFileSync(answer, target)
    await save()
    await app.session.waitFor(`return document.querySelector('.log-file__notice')?.textContent.trim() === ${JSON.stringify(`Log saved to ${target}.`)}`)
    const lines = await shownLines()
    assert.ok(lines.length > 3, `a finished deployment has a log, saw ${lines.length} lines`)
    assert.equal(readFileSync(target, 'utf8'), lines.map((l) => `${l}\n`).join(''))
  })

  it('a folder that cannot be written says why and writes nothing', async () => {
    const target = path.join(readOnly, 'deployment.log')
    writeFileSync(answer, target)
    await save()
    const reason = mounted ? 'read-only file system' : 'permission denied'
    const sentence = `Could not save the log to ${target}: ${reason}.`
    await app.session.waitFor(`return document.querySelector('.log-file__notice')?.textContent.trim() === ${JSON.stringify(sentence)}`)
    assert.equal(await app.session.execute(`return document.querySelector('.log-file__notice').getAttribute('role')`), 'alert')
    assert.equal(existsSync(target), false)
  })

  it('a cancelled dialog writes nothing and clears the last save\'s line', async () => {
    writeFileSync(answer, '')
    const before = readdirSync(dir).sort()
    assert.notEqual(await notice(), '', 'the failed save before this one left its line')
    // The button reads "Saving…" from the click until the dialog has answered.
    await app.session.execute(`
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save log\u2026')
      window.__saveAnswered = false
      let busy = false
      new MutationObserver(() => {
        if (button.textContent.trim() === 'Saving\u2026') busy = true
        else if (busy) window.__saveAnswered = true
      }).observe(button, { childList: true, characterData: true, subtree: true })
      button.click()
      return true`)
    await app.session.waitFor('return window.__saveAnswered === true')
    // An earlier save's words would read as this one's outcome.
    assert.equal(await notice(), '')
    assert.deepEqual(readdirSync(dir).sort(), before)
  })
})
