// Checks the repository's Markdown pages (README.md, CONTRIBUTING.md, docs/*.md):
//   - every relative link and image points at a file or folder of the repository, and a
//     #fragment at a heading of the page it names;
//   - with --moved-from REV, every line of README.md as it was at git revision REV is still in
//     README.md or docs/*.md (a heading counts at any level), for when sections move out of it.
// Prints what fails and exits 1; prints a one-line summary and exits 0 when all is well.
//
//   node docs/check.mjs [--moved-from REV]
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..')
const pages = ['README.md', 'CONTRIBUTING.md', ...readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)]
const read = (page) => readFileSync(path.join(root, page), 'utf8')

// Text outside fenced code blocks and inline code, where a link is a link.
function prose(text) {
  return text.replace(/^```[\s\S]*?^```/gm, '').replace(/`[^`\n]*`/g, '')
}

// The anchor a heading gets on the usual Markdown hosts: lower case, punctuation dropped,
// spaces to hyphens.
const slug = (heading) =>
  heading
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s_-]/gu, '')
    .replace(/\s/g, '-')
const anchors = (text) => new Set(prose(text).match(/^#+\s.*$/gm)?.map((h) => slug(h.replace(/^#+/, ''))) ?? [])

const problems = []
let links = 0
for (const page of pages) {
  const text = read(page)
  for (const [, target] of prose(text).matchAll(/!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)) {
    if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue // https:, mailto: and the like
    links++
    const [file, fragment] = target.split('#')
    const resolved = file ? path.resolve(root, path.dirname(page), decodeURI(file)) : path.join(root, page)
    if (!resolved.startsWith(root + path.sep) && resolved !== root) problems.push(`${page}: ${target} leaves the repository`)
    else if (!existsSync(resolved)) problems.push(`${page}: ${target} does not exist`)
    else if (fragment !== undefined && resolved.endsWith('.md') && !anchors(readFileSync(resolved, 'utf8')).has(fragment))
      problems.push(`${page}: ${target} names no heading of ${path.relative(root, resolved)}`)
  }
}

const movedFrom = process.argv.indexOf('--moved-from')
let oldLines = 0
if (movedFrom >= 0) {
  const rev = process.argv[movedFrom + 1]
  if (!rev) throw new Error('--moved-from needs a git revision')
  const old = execFileSync('git', ['show', `${rev}:README.md`], { cwd: root, encoding: 'utf8' })
  const key = (line) => (/^#+\s/.test(line) ? `# ${line.replace(/^#+\s*/, '')}` : line).trimEnd()
  const now = new Set(
    pages
      .filter((p) => p === 'README.md' || p.startsWith('docs/'))
      .flatMap((p) => read(p).split('\n'))
      .map(key),
  )
  for (const line of old.split('\n').filter((l) => l.trim() !== '')) {
    oldLines++
    if (!now.has(key(line))) problems.push(`README.md at ${rev}: line no longer in README.md or docs/: ${line}`)
  }
}

if (problems.length) {
  console.log(problems.join('\n'))
  process.exit(1)
}
console.log(
  `${pages.length} pages, ${links} relative links resolve` +
    (movedFrom >= 0 ? `; all ${oldLines} lines of the old README.md are in README.md and docs/` : ''),
)
