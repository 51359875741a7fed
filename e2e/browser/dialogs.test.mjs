// The kit in Chromium, on the component gallery: every component passes axe in both themes, and
// the dialogs work by keyboard alone: focus goes in when they open, Tab and Shift+Tab keep it
// inside, closing gives it back to the button that opened them; each open dialog passes axe too.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { expectAccessible, launchBrowser, resolveGalleryDist, serveUi } from './support/index.mjs'

/** The focused element: what names it, whether it is inside the open dialog, and its focus ring. */
const FOCUSED = () => {
  const el = document.activeElement
  const dialog = el.closest('[role="dialog"]')
  const style = getComputedStyle(el)
  return {
    name: (el.getAttribute('aria-label') ?? el.textContent).replace(/\s+/g, ' ').trim(),
    tag: el.tagName.toLowerCase(),
    dialog: dialog ? (dialog.getAttribute('aria-label') ?? document.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent.trim()) : null,
    ring: style.outlineStyle === 'solid' && Number.parseFloat(style.outlineWidth) >= 2,
  }
}

describe('kit dialogs by keyboard in Chromium', () => {
  let server
  let browser
  before(async () => {
    server = await serveUi({ dist: await resolveGalleryDist() })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.close()
  })

  async function focusOpener(page, name) {
    await page.goto(`${server.url}/gallery/index.html`)
    const opener = page.getByRole('button', { name })
    await opener.waitFor()
    // Reaching the button is not what is tested here; everything after it is keys only.
    await opener.focus()
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Tab')
    assert.equal((await page.evaluate(FOCUSED)).name, name)
  }

  async function tabs(page, count, key = 'Tab') {
    const seen = []
    for (let i = 0; i < count; i++) {
      await page.keyboard.press(key)
      seen.push(await page.evaluate(FOCUSED))
    }
    return seen
  }

  it('every component and state in the gallery passes axe, in both themes', async () => {
    const { page } = browser
    await page.goto(`${server.url}/gallery/index.html`)
    await page.locator('.tx-log__row').first().waitFor()
    await expectAccessible(page, 'component gallery')
    // An icon-only button takes its name from its tooltip; a labelled one is described by it.
    assert.equal(await page.locator('[data-tip="icon"]').ariaSnapshot(), '- button "Switch to light"')
    const described = await page.locator('[data-tip="top"]').evaluate((el) => ({
      by: document.getElementById(el.getAttribute('aria-describedby'))?.textContent,
      role: document.getElementById(el.getAttribute('aria-describedby'))?.getAttribute('role'),
    }))
    assert.deepEqual(described, { by: 'Shown above (hover)', role: 'tooltip' })
  })

  it('modal: opens on Enter with focus on its field, keeps Tab inside both ways, Escape leaves it open, Close gives focus back', async () => {
    const { page } = browser
    await focusOpener(page, 'Open modal')
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'New project' })
    await dialog.waitFor()
    assert.equal(await dialog.getAttribute('aria-modal'), 'true')
    await page.waitForFunction(() => document.activeElement?.matches('[role="dialog"] input'))
    assert.equal((await page.evaluate(FOCUSED)).dialog, 'New project')

    // Field → Cancel → Create project → (wrap) Close → field, and back again.
    const forward = await tabs(page, 4)
    assert.deepEqual(forward.map((f) => f.name), ['Cancel', 'Create project', 'Close', ''])
    assert.equal(forward[3].tag, 'input')
    const backward = await tabs(page, 4, 'Shift+Tab')
    assert.deepEqual(backward.map((f) => f.name), ['Close', 'Create project', 'Cancel', ''])
    for (const stop of [...forward, ...backward]) {
      assert.equal(stop.dialog, 'New project', `${stop.name || stop.tag} is inside the dialog`)
      assert.ok(stop.ring, `${stop.name || stop.tag} shows a focus ring`)
    }

    await expectAccessible(page, 'gallery: modal open', { include: '[role="dialog"]' })

    await page.keyboard.press('Escape')
    const afterEscape = await page.evaluate(FOCUSED)
    assert.deepEqual([afterEscape.tag, afterEscape.dialog], ['input', 'New project'], 'Escape leaves the modal open')
    await page.keyboard.press('Shift+Tab')
    assert.equal((await page.evaluate(FOCUSED)).name, 'Close')
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    const back = await page.evaluate(FOCUSED)
    assert.deepEqual([back.name, back.dialog, back.ring], ['Open modal', null, true])
  })

  it('palette: opens on Enter into its query, Tab stays there, arrows and Enter run a command, Escape closes, focus returns each time', async () => {
    const { page } = browser
    await focusOpener(page, 'Open palette')
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'Command palette' })
    await dialog.waitFor()
    await page.waitForFunction(() => document.activeElement?.matches('[role="dialog"] input'))
    const query = await page.evaluate(FOCUSED)
    assert.ok(query.ring, 'the query field shows the focus ring')
    for (const stop of [...(await tabs(page, 2)), ...(await tabs(page, 2, 'Shift+Tab'))]) {
      assert.deepEqual([stop.tag, stop.dialog], ['input', 'Command palette'])
    }

    await page.keyboard.type('go to')
    await page.keyboard.press('ArrowDown')
    const highlighted = await page.evaluate(() => {
      const field = document.activeElement
      return document.getElementById(field.getAttribute('aria-activedescendant'))?.textContent
    })
    assert.match(highlighted, /Go to Deployments/)
    await expectAccessible(page, 'gallery: palette open', { include: '[role="dialog"]' })

    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    assert.equal((await page.evaluate(FOCUSED)).name, 'Open palette')
    await page.getByText('last command: deployments').waitFor()

    await page.keyboard.press('Enter')
    await dialog.waitFor()
    await page.waitForFunction(() => document.activeElement?.matches('[role="dialog"] input'))
    assert.equal(await page.evaluate(() => document.activeElement.value), '', 'the query starts empty again')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    assert.equal((await page.evaluate(FOCUSED)).name, 'Open palette')
  })
})
