// axe-core in the browser tests. See the summary at the top of ./index.mjs.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(import.meta.url)
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

export const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']
const FAILING_IMPACTS = new Set(['serious', 'critical'])

// Settled: no transition or finite animation still running (a fade half done would make text
// look fainter than it is). Endless ones, such as a spinner, are part of the state. A Vue
// transition holds its enter/leave classes from the frame before its CSS transition starts until
// it ends, so an element just inserted (still at opacity 0, no animation yet) counts as moving.
const settled = () =>
  !document.querySelector('[class*="-enter-from"], [class*="-enter-active"], [class*="-leave-active"]') &&
  document.getAnimations().every((animation) => {
    if (animation.playState !== 'running') return true
    return animation.effect?.getComputedTiming().iterations === Infinity
  })

async function runAxe(page, include) {
  await page.waitForFunction(settled, undefined, { polling: 'raf' })
  return page.evaluate(
    async ({ source, tags, include }) => {
      // Evaluated rather than added as a script tag, so a page's content security policy does not apply.
      if (!window.axe) (0, eval)(source)
      const context = include ? { include: [include] } : document
      const result = await window.axe.run(context, {
        runOnly: { type: 'tag', values: tags },
        resultTypes: ['violations'],
      })
      return result.violations.map((violation) => ({
        rule: violation.id,
        impact: violation.impact,
        help: violation.help,
        nodes: violation.nodes.map((node) => ({ target: node.target.join(' '), summary: node.failureSummary })),
      }))
    },
    { source: AXE_SOURCE, tags: WCAG_TAGS, include },
  )
}

const currentTheme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'))
const applyTheme = (page, theme) =>
  page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute('data-theme')
    else document.documentElement.setAttribute('data-theme', value)
  }, theme)

// Enough elements per rule to find the fault; the first one with axe's explanation.
const ELEMENTS_SHOWN = 6

function describe(label, theme, violations) {
  const lines = violations.flatMap((v) => [
    `  [${v.impact}] ${v.rule}: ${v.help} (${v.nodes.length} element${v.nodes.length === 1 ? '' : 's'})`,
    ...v.nodes
      .slice(0, ELEMENTS_SHOWN)
      .map((n, i) => `      ${n.target}${i === 0 && n.summary ? `\n        ${n.summary.replace(/\n/g, '\n        ')}` : ''}`),
    ...(v.nodes.length > ELEMENTS_SHOWN ? [`      … and ${v.nodes.length - ELEMENTS_SHOWN} more`] : []),
  ])
  return `${label} (${theme} theme): ${violations.length} serious or critical accessibility violation${
    violations.length === 1 ? '' : 's'
  }\n${lines.join('\n')}`
}

// The web view keeps memory for every element that ever had a custom property (`--name`) in its
// style attribute, long after the element is gone: a list re-rendered all day grows the web process
// without bound. Components set plain properties inline; custom properties belong in style sheets.
const inlineCustomProperties = (include) =>
  [...document.querySelectorAll(include ? `${include}, ${include} [style]` : '[style]')].flatMap((element) => {
    const names = [...element.style].filter((name) => name.startsWith('--'))
    if (names.length === 0) return []
    const tag = element.tagName.toLowerCase()
    const classes = [...element.classList].map((c) => `.${c}`).join('')
    return [`${tag}${classes} sets ${names.join(', ')}`]
  })

export async function expectAccessible(page, label, { themes = ['dark', 'light'], include } = {}) {
  const inline = await page.evaluate(inlineCustomProperties, include)
  if (inline.length > 0) {
    const shown = inline.slice(0, ELEMENTS_SHOWN).map((line) => `  ${line}`)
    if (inline.length > ELEMENTS_SHOWN) shown.push(`  … and ${inline.length - ELEMENTS_SHOWN} more`)
    throw new Error(`${label}: ${inline.length} element(s) with a custom property in the style attribute\n${shown.join('\n')}`)
  }
  const original = await currentTheme(page)
  const failures = []
  try {
    for (const theme of themes) {
      if ((await currentTheme(page)) !== theme) await applyTheme(page, theme)
      const violations = (await runAxe(page, include)).filter((v) => FAILING_IMPACTS.has(v.impact))
      if (violations.length > 0) failures.push(describe(label, theme, violations))
    }
  } finally {
    if ((await currentTheme(page)) !== original) await applyTheme(page, original)
  }
  if (failures.length > 0) throw new Error(failures.join('\n'))
}
