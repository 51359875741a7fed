// The host side of "Save log…": plugin:dialog|save_text in the real app (build/torvex-automation
// under Xvfb, driven through WebKitWebDriver).
//
// With TORVEX_TEST_SAVE_ANSWER the automation build's chooser answers with the path a test wrote
// to that file, and the host writes there: over an old file on a small tmpfs that fills up
// part-way, over files that are kept as they were, and at a pipe, a folder or a device, which are
// refused. Without it the real GTK file chooser opens and real key presses (xdotool, with a
// window manager giving the dialog the focus) answer it: it starts in the documents folder with
// the suggested name made plain, and a second save while it is open is refused.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import {
  chmodSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { invokeInPage, startApp, startEnvironment } from '../../../e2e/host/harness.mjs'
import { startHelper, waitUntil, xdotool } from '../../../e2e/host/presence-support.mjs'

const asRoot = process.getuid() === 0
const BUSY = 'Another file is still being saved: finish or cancel that save first.'

const saveText = (app, args) => invokeInPage(app.session, 'plugin:dialog|save_text', args)

describe('save_text writing the chosen file', () => {
  let env, app, dir, answer, full, mounted

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'torvex-save-text-'))
    answer = path.join(dir, 'answer')
    writeFileSync(answer, '')
    // A file system of 64 KiB that a larger text cannot fit on. Mounting needs root.
    full = path.join(dir, 'small')
    mkdirSync(full)
    if (asRoot) {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k,mode=0755', 'torvex-test', full])
      mounted = true
    }
    env = await startEnvironment()
    app = await startApp({ env, extraEnv: { TORVEX_TEST_SAVE_ANSWER: answer } })
  })
  after(async () => {
    await app?.quit()
    await env?.stop()
    if (mounted) execFileSync('umount', [full])
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  const saveTo = async (target, text) => {
    writeFileSync(answer, target)
    return saveText(app, { text, suggestedName: 'deployment.log' })
  }

  test('a write that fails part-way leaves the old file whole and nothing beside it', { skip: !asRoot && 'mounting a tmpfs needs root' }, async () => {
    const target = path.join(full, 'deployment.log')
    const old = 'an older log, line by line\n'.repeat(600) // 16 KiB of the 64
    writeFileSync(target, old)
    const reply = await saveTo(target, 'x'.repeat(256 * 1024))
    assert.deepEqual(reply, { value: { path: target, error: 'no space left on device' } })
    assert.equal(readFileSync(target, 'utf8'), old)
    assert.deepEqual(readdirSync(full), ['deployment.log'])
    // With the space it needs, the same file is replaced.
    assert.deepEqual(await saveTo(target, 'a shorter log\n'), { value: { path: target } })
    assert.equal(readFileSync(target, 'utf8'), 'a shorter log\n')
    assert.deepEqual(readdirSync(full), ['deployment.log'])
  })

  test('a file saved over keeps its mode, a new one gets the umask, a link keeps leading to the file', async () => {
    const kept = path.join(dir, 'kept.log')
    writeFileSync(kept, 'old\n')
    chmodSync(kept, 0o640)
    assert.deepEqual(await saveTo(kept, 'new\n'), { value: { path: kept } })
    assert.equal(readFileSync(kept, 'utf8'), 'new\n')
    assert.equal(statSync(kept).mode & 0o7777, 0o640)

    const fresh = path.join(dir, 'fresh.log')
    assert.deepEqual(await saveTo(fresh, 'first\n'), { value: { path: fresh } })
    assert.equal(readFileSync(fresh, 'utf8'), 'first\n')
    assert.equal(statSync(fresh).mode & 0o7777, 0o666 & ~process.umask())

    const link = path.join(dir, 'latest.log')
    symlinkSync('kept.log', link)
    assert.deepEqual(await saveTo(link, 'through the link\n'), { value: { path: link } })
    assert.equal(lstatSync(link).isSymbolicLink(), true)
    assert.equal(readlinkSync(link), 'kept.log')
    assert.equal(readFileSync(kept, 'utf8'), 'through the link\n')
    assert.equal(statSync(kept).mode & 0o7777, 0o640)
    assert.deepEqual(readdirSync(dir).filter((n) => n.includes('torvex-save')), [])
  })

  test('a pipe, a folder or a device is refused in words at once and left as it was', async () => {
    const fifo = path.join(dir, 'pipe.log')
    execFileSync('mkfifo', [fifo])
    const folder = path.join(dir, 'folder.log')
    mkdirSync(folder)
    // A pipe with no reader would hold an opening writer for ever; the answer comes at once.
    for (const target of [fifo, folder, '/dev/null']) {
      const reply = await saveTo(target, 'a log\n')
      assert.deepEqual(reply, { value: { path: target, error: 'it is not a regular file' } }, target)
    }
    assert.equal(lstatSync(fifo).isFIFO(), true)
    assert.deepEqual(readdirSync(folder), [])
    assert.equal(lstatSync('/dev/null').isCharacterDevice(), true)
    assert.deepEqual(readdirSync(dir).filter((n) => n.includes('torvex-save')), [])
  })
})

describe('save_text through the real file chooser', () => {
  let env, app, documents, wm, scratch, cwd

  before(async () => {
    // Left alone, GTK's chooser starts in the app's working folder: a scratch folder here, so a
    // chooser that does shows it without writing into the checkout.
    cwd = process.cwd()
    scratch = mkdtempSync(path.join(tmpdir(), 'torvex-save-cwd-'))
    process.chdir(scratch)
    env = await startEnvironment()
    // The desktop's documents folder, as xdg-user-dirs records it.
    documents = path.join(env.home, 'Documents')
    mkdirSync(documents)
    mkdirSync(env.vars.XDG_CONFIG_HOME, { recursive: true })
    writeFileSync(path.join(env.vars.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    wm = await startHelper(env, 'openbox', ['--sm-disable'])
    app = await startApp({ env })
  })
  after(async () => {
    await app?.quit()
    await wm?.stop()
    await env?.stop()
    process.chdir(cwd)
    if (scratch) rmSync(scratch, { recursive: true, force: true })
  })

  // Starts a save whose answer lands in window.__saves[n].
  const startSave = (n, args) =>
    app.session.execute(
      `const [n, args] = arguments
       window.__saves = window.__saves || {}
       window.__TORVEX__.invoke('plugin:dialog|save_text', args).then(
         (value) => (window.__saves[n] = { value }), (error) => (window.__saves[n] = { error: String(error) }))
       return true`,
      [n, args],
    )
  const saveAnswer = (n) =>
    waitUntil(() => app.session.execute('return window.__saves[arguments[0]] ?? null', [n]), {
      timeoutMs: 20000,
      what: `the answer of save ${n}`,
    })
  const dialogs = (title) =>
    xdotool(env, 'search', '--onlyvisible', '--name', `^${title}$`).then(
      (out) => out.split('\n').filter(Boolean),
      () => [], // xdotool exits 1 when nothing matches
    )
  const openDialog = async (title) => {
    const [id] = await waitUntil(async () => {
      const found = await dialogs(title)
      return found.length ? found : null
    }, { timeoutMs: 20000, what: `the "${title}" dialog` })
    await xdotool(env, 'windowactivate', '--sync', id)
    return id
  }

  test('the chooser starts in the documents folder, with the suggested name made plain', async () => {
    await startSave(1, { text: 'one\n', title: 'Save test log', suggestedName: '.bash\u202elogin' })
    await openDialog('Save test log')
    await xdotool(env, 'key', 'Return')
    const saved = path.join(documents, '_bash_login')
    assert.deepEqual(await saveAnswer(1), { value: { path: saved } })
    assert.equal(readFileSync(saved, 'utf8'), 'one\n')
  })

  test('a second save while the dialog is open is refused in words; once it is answered the next opens', async () => {
    await startSave(2, { text: 'two\n', title: 'Save test log', suggestedName: 'two.log' })
    await openDialog('Save test log')
    assert.deepEqual(await saveText(app, { text: 'three\n', title: 'Save test log', suggestedName: 'three.log' }), {
      error: BUSY,
    })
    assert.equal((await dialogs('Save test log')).length, 1)
    await xdotool(env, 'key', 'Escape')
    assert.deepEqual(await saveAnswer(2), { value: null })

    // The turn is free again; and with no documents folder the chooser starts in the home folder.
    rmSync(documents, { recursive: true })
    await startSave(4, { text: 'four\n', title: 'Save test log', suggestedName: 'four.log' })
    await openDialog('Save test log')
    await xdotool(env, 'key', 'Return')
    const saved = path.join(env.home, 'four.log')
    assert.deepEqual(await saveAnswer(4), { value: { path: saved } })
    assert.equal(readFileSync(saved, 'utf8'), 'four\n')
  })
})
