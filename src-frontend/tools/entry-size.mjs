#!/usr/bin/env node
// Prints the JavaScript the entry document loads up front (its module script and every module
// that one imports statically, followed through their own static imports; not the screens it
// loads later), raw and gzip-compressed. Usage: node tools/entry-size.mjs [dist folder]
import { readFileSync } from 'node:fs'
import { dirname, join, posix, resolve } from 'node:path'
import { gzipSync } from 'node:zlib'

const dist = resolve(process.argv[2] ?? 'dist')
const html = readFileSync(join(dist, 'index.html'), 'utf8')
const entries = [...html.matchAll(/<script[^>]*\bsrc="([^"]+\.js)"/g)].map((m) => m[1])

// `import … from "./x.js"`, `import "./x.js"` and `export … from "./x.js"` as the bundler writes
// them; `import("./x.js")` (a screen loaded later) has a parenthesis and is not matched.
const STATIC_IMPORT = /\b(?:import|export)\s*(?:[\w$*{}\s,]*?\bfrom\s*)?["'`](\.{1,2}\/[^"'`]+\.js)["'`]/g

const seen = new Set()
const order = []
function visit(src) {
  if (seen.has(src)) return
  seen.add(src)
  order.push(src)
  const code = readFileSync(join(dist, src.replace(/^\//, '')), 'utf8')
  for (const [, spec] of code.matchAll(STATIC_IMPORT)) visit(posix.join(dirname(src), spec))
}
entries.forEach(visit)

let raw = 0
let gzip = 0
for (const src of order) {
  const bytes = readFileSync(join(dist, src.replace(/^\//, '')))
  const packed = gzipSync(bytes, { level: 9 }).length
  raw += bytes.length
  gzip += packed
  console.log(`${src.padEnd(44)} ${(bytes.length / 1024).toFixed(2).padStart(8)} KB  gzip ${(packed / 1024).toFixed(2).padStart(7)} KB`)
}
console.log(`entry JavaScript: ${order.length} files, ${(raw / 1024).toFixed(2)} KB, gzip ${(gzip / 1024).toFixed(2)} KB`)
