// The main view and the bridge belong to the embedded UI: the page cannot take the view to
// another page, a user's web link goes to the system opener (a stand-in that records its calls),
// frames and other documents get no bridge, and window.close() does not end the app.
// Driven through WebKitWebDriver (build/torvex-automation).
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFile, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'

import { buildDir, invokeInPage, killGroup, spawnChild, startApp, startEnvironment } from '../../../e2e/host/harness.mjs'
import { DEBIAN_PYTHON, standInOpener, waitUntil } from '../../../e2e/host/presence-support.mjs'

let env, app, opener, server, origin
const requests = [] // paths the loopback listener was asked for

before(async () => {
  server = createServer((req, res) => {
    requests.push(req.url)
    res.writeHead(200, { 'content-type': 'text/html' })
    res.end('<!doctype html><p>a page of another origin</p>')
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  origin = `http://127.0.0.1:${server.address().port}`
  env = await startEnvironment()
  opener = await standInOpener()
  app = await startApp({ env, extraEnv: opener.extraEnv })
})

after(async () => {
  await app?.quit()
  await env?.stop()
  if (opener) await rm(opener.dir, { recursive: true, force: true })
  server?.closeAllConnections()
  server?.close()
})

const logHas = (line) => waitUntil(() => app.log().includes(line), { what: `the log line "${line}"` })
const here = () => app.session.execute('return [location.protocol, location.host, window.__samePage === true]')
const windowHandles = () => app.session.command('GET', '/window/handles')

async function clickLink(href, { target, id }) {
  await app.session.execute(
    `const [href, target, id] = arguments
     const a = document.createElement('a')
     a.href = href; a.id = id; a.textContent = id
     if (target) a.target = target
     a.style = 'position:fixed;top:10px;left:10px;z-index:2147483647;padding:20px;background:#fff;font-size:20px'
     document.body.appendChild(a)
     return true`,
    [href, target, id],
  )
  const found = await app.session.command('POST', '/element', { using: 'css selector', value: `#${id}` })
  await app.session.command('POST', `/element/${Object.values(found)[0]}/click`, {})
  await app.session.execute('document.getElementById(arguments[0]).remove(); return true', [id])
}

describe('window.close()', () => {
  // First, while the view's history has one entry: only then does WebKit pass the page's
  // request on to the app instead of refusing it itself.
  test('from the page leaves the window and the app running', async () => {
    assert.equal(await app.session.execute('return history.length'), 1)
    await app.session.execute('window.close(); return true')
    await logHas('Refused to close the main window from the page')
    assert.equal((await windowHandles()).length, 1)
    assert.deepEqual(await invokeInPage(app.session, 'plugin:window|is_visible'), { value: true })
  })
})

describe('top-level navigations', () => {
  test('the page sending the view elsewhere stays on torvex://localhost, nothing loaded or opened', async () => {
    await app.session.execute('window.__samePage = true; return true')
    // [what the page sets, how WebKit hands it to the policy]
    const targets = [
      [`${origin}/page`, `${origin}/page`],
      [`HTTP://127.0.0.1:${server.address().port}/upper`, `${origin}/upper`],
      ['data:text/html,<p>replaced</p>', 'data:text/html,<p>replaced</p>'],
      ['torvex://evil/', 'torvex://evil/'],
      ['torvex://localhost.evil/', 'torvex://localhost.evil/'],
      ['torvex://localhost@evil/', 'torvex://localhost@evil/'],
      [`http://localhost@127.0.0.1:${server.address().port}/userinfo`, `http://localhost@127.0.0.1:${server.address().port}/userinfo`],
    ]
    for (const [target, seen] of targets) {
      await app.session.execute('location.href = arguments[0]; return true', [target])
      await logHas(`Refused a navigation: ${seen}`)
      assert.deepEqual(await here(), ['torvex:', 'localhost', true], target)
    }
    // file: is stopped by WebKit itself before the policy; the refused navigation after it marks
    // the point by which it would have happened.
    await app.session.execute('location.href = "file:///etc/hostname"; return true')
    await app.session.execute('location.href = arguments[0]; return true', [`${origin}/after-file`])
    await logHas(`Refused a navigation: ${origin}/after-file`)
    assert.deepEqual(await here(), ['torvex:', 'localhost', true])
    assert.deepEqual(requests, [])
    assert.deepEqual(await opener.calls(), [])
    assert.equal((await invokeInPage(app.session, 'get_config')).error, undefined)
  })

  // WebKit would show an srcdoc document at the top level, blank and without the bridge. No
  // bridge call is in flight when the page navigates (see the WebKit fault in ARCHITECTURE.md).
  test('location.href = "about:srcdoc" is refused: the view stays on the app and the bridge answers', async () => {
    await app.session.execute('window.__samePage = true; return true')
    await app.session.execute('location.href = "about:srcdoc"; return true')
    await logHas('Refused a navigation: about:srcdoc')
    assert.deepEqual(await here(), ['torvex:', 'localhost', true])
    assert.deepEqual(await invokeInPage(app.session, 'plugin:window|is_visible'), { value: true })
    assert.doesNotMatch(app.log(), /The main view showed/)
  })

  test('the Torvex site, which frames may show, does not stay in the main view', async () => {
    // The build's site URL passes the navigation decision (a frame may show it) and is stopped
    // at the main frame's response; with nothing listening there the load fails instead.
    const cache = await readFile(path.join(buildDir, 'CMakeCache.txt'), 'utf8')
    const site = cache.match(/^TORVEX_SITE_URL:STRING=(.*)$/m)[1]
    await app.session.execute('window.__samePage = true; return true')
    const target = `${site}/frame-page`
    await app.session.execute('location.href = arguments[0]; return true', [target])
    await waitUntil(
      () => app.log().includes(`Refused a page in the main view: ${target}`) ||
        app.log().includes(`The main view stays on the app; ${target} did not load`),
      { what: `the refusal or the failed load of ${target}` },
    )
    await app.session.waitFor('return location.protocol === "torvex:"')
    assert.deepEqual(await here(), ['torvex:', 'localhost', true])
    assert.equal((await invokeInPage(app.session, 'get_config')).error, undefined)
  })

  test('web links the user clicks go to the opener once each; others are refused; no window opens', async () => {
    await app.session.execute('window.__samePage = true; return true')
    await clickLink(`${origin}/blank-target`, { target: '_blank', id: 'blank' })
    await clickLink(`${origin}/same-window`, { id: 'same' })
    await clickLink('file:///etc/hostname', { target: '_blank', id: 'file' })
    await clickLink('data:text/html,<p>x</p>', { target: '_blank', id: 'data' })
    await clickLink('torvex://localhost/', { target: '_blank', id: 'self' })
    await logHas('Refused a new window: torvex://localhost/')
    await waitUntil(async () => (await opener.calls()).length >= 2, { what: 'the opener calls' })
    // Each link's opener runs on its own, so they may finish in either order.
    assert.deepEqual((await opener.calls()).sort(), [[`${origin}/blank-target`], [`${origin}/same-window`]])
    // The file: link is stopped by WebKit before the policy, like the file: navigation above.
    await logHas('Refused a new window: data:text/html,<p>x</p>')
    assert.deepEqual(await here(), ['torvex:', 'localhost', true])
    assert.equal((await windowHandles()).length, 1)
    assert.deepEqual(requests, [])
  })
})

describe('frames', () => {
  // A frame with no src holds the initial empty document, which WebKit makes without asking the
  // navigation policy; the page writes a script into it.
  test('a frame of the page has no bridge and its messages to the handler are refused', async () => {
    const result = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1]
      const seen = []
      window.addEventListener('message', (e) => {
        if (typeof e.data !== 'string' || !e.data.startsWith('frame:')) return
        seen.push(e.data.slice(6))
        if (seen.length === 2) done(seen)
      })
      const f = document.createElement('iframe')
      document.body.appendChild(f)
      const script = f.contentDocument.createElement('script')
      script.textContent =
        'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvex;' +
        'parent.postMessage("frame:bridge " + typeof window.__TORVEX__ + ", handler " + typeof h, "*");' +
        'h.postMessage({ cmd: "plugin:process|exit", args: { code: 3 } })' +
        '.then((v) => parent.postMessage("frame:answered " + v, "*"), (e) => parent.postMessage("frame:refused " + e, "*"))'
      f.contentDocument.body.appendChild(script)`)
    assert.deepEqual(result, [
      'bridge undefined, handler object',
      "refused Error: The desktop app's bridge answers the app's own page only",
    ])
    assert.match(app.log(), /Refused a bridge message that did not come from the app's own page/)
    // The refused exit had no effect; the bridge still answers the app's page.
    assert.deepEqual(await invokeInPage(app.session, 'plugin:window|is_visible'), { value: true })
  })

  // The view would show a srcdoc document at the top level as well, and WebKit's navigation
  // decision does not say which frame navigates: srcdoc frames are refused like the rest.
  test('a srcdoc frame is refused and stays empty', async () => {
    await app.session.execute(`
      const f = document.createElement('iframe')
      f.srcdoc = '<p id="shown">srcdoc</p>'
      document.body.appendChild(f)
      return true`)
    await logHas('Refused a navigation: about:srcdoc')
    assert.equal(await app.session.execute(
      "return !!document.querySelector('iframe[srcdoc]').contentDocument?.getElementById('shown')"), false)
    assert.deepEqual(await invokeInPage(app.session, 'plugin:window|is_visible'), { value: true })
  })

  test('a loopback page outside frame-src never loads in a frame', async () => {
    const loaded = await app.session.executeAsync(
      `const [url, done] = arguments
       const f = document.createElement('iframe')
       f.onload = () => done(true)
       f.src = url
       document.body.appendChild(f)`,
      [`${origin}/in-a-frame`],
    )
    assert.equal(loaded, true)
    // A request the page may make (connect-src) marks the point by which the frame's would have come.
    await app.session.executeAsync(
      `const [url, done] = arguments; fetch(url, { mode: 'no-cors' }).then(() => done(true), () => done(false))`,
      [`${origin}/marker`],
    )
    await waitUntil(() => requests.includes('/marker'), { what: 'the marker request' })
    assert.deepEqual(requests, ['/marker'])
  })
})

describe('drops', () => {
  const xdotool = (...args) => promisify(execFile)('xdotool', args, { env: env.vars, timeout: 15000 })
  const dropsSeen = () => app.session.execute('return window.__drops')

  // Drags `uri` from a real GTK drag source (top left of the screen) onto the middle of the view,
  // releases it there once the view has accepted it and the page follows the drag, and keeps the
  // source running (it hands over the data at the drop) until `outcome` resolves.
  async function dragOntoView(uri, outcome) {
    const source = spawnChild(DEBIAN_PYTHON, [path.join(import.meta.dirname, 'fixtures/drag_source.py'), uri], {
      env: env.vars,
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    try {
      let said = ''
      source.stdout.on('data', (d) => (said += d))
      source.once('exit', (code) => (said += `ended ${code}`))
      await waitUntil(() => said.includes('ready') || said.includes('ended'), { what: 'the drag source' })
      assert.ok(said.includes('ready'), said)
      await xdotool('mousemove', '--sync', '100', '100')
      await xdotool('mousedown', '1')
      for (let i = 1; i <= 40; i++) await xdotool('mousemove', '--sync', String(100 + i * 20), String(100 + i * 10))
      let x = 900
      await waitUntil(
        async () => {
          await xdotool('mousemove', '--sync', String((x += 2)), '540')
          return said.includes('accepted')
        },
        { what: 'the view to accept the drag' },
      )
      // The page answers the drag's moves in turn; a few more of them make sure its answer to
      // the last one is in before the button goes up.
      const overs = (await dropsSeen()).overs
      await waitUntil(
        async () => {
          await xdotool('mousemove', '--sync', String((x += 2)), '540')
          return (await dropsSeen()).overs >= overs + 3
        },
        { what: 'the page to follow the drag' },
      )
      await xdotool('mouseup', '1')
      await outcome(() => said)
    } finally {
      await killGroup(source)
    }
  }

  async function watchDrops(takeThem) {
    await app.session.execute(
      `const take = arguments[0]
       window.__samePage = true
       window.__drops = { overs: 0, dropped: [] }
       document.addEventListener('dragover', (e) => { window.__drops.overs++; if (take) e.preventDefault() }, true)
       document.addEventListener('drop', (e) => {
         window.__drops.dropped.push(e.dataTransfer.getData('text/uri-list').trim())
         if (take) e.preventDefault()
       }, true)
       return true`,
      [takeThem],
    )
  }

  test('a drop reaches the page, which may take it; a drop left to the view never replaces the page', async () => {
    const before = (await opener.calls()).length
    await watchDrops(true)
    await dragOntoView(`${origin}/taken-by-the-page`, () => app.session.waitFor('return window.__drops.dropped.length === 1'))
    assert.deepEqual((await dropsSeen()).dropped, [`${origin}/taken-by-the-page`])
    // Drops the page leaves alone: WebKit would load them in the view. A dropped file is refused;
    // a dropped web link goes to the opener, and marks the point by which anything from the
    // earlier drops would have come.
    await app.session.execute('location.reload(); return true')
    await app.session.waitFor('return document.readyState === "complete" && !!window.__TORVEX__ && !window.__drops')
    await watchDrops(false)
    const file = path.join(env.home, 'dropped.html')
    await writeFile(file, '<!doctype html><p>a dropped file</p>')
    await dragOntoView(`file://${file}`, (said) =>
      waitUntil(() => said().includes('finished'), { what: 'the end of the file drag' }),
    )
    // WebKit tries to load a dropped file only at times; when it does, the policy refuses it. The
    // checks below (the same page, only the web link opened) cover both.
    await dragOntoView(`${origin}/dropped-link`, () =>
      waitUntil(async () => (await opener.calls()).length > before, { what: 'the opener call' }),
    )
    assert.deepEqual((await opener.calls()).slice(before), [[`${origin}/dropped-link`]])
    assert.deepEqual(await here(), ['torvex:', 'localhost', true])
    assert.deepEqual((await dropsSeen()).dropped, [])
    assert.ok(!requests.includes('/taken-by-the-page') && !requests.includes('/dropped-link'), String(requests))
  })
})
