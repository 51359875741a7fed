#!/usr/bin/env node
// Prints the JavaScript the entry document loads up front (its module script and module
// preloads), raw and gzip-compressed. Usage: node tools/entry-size.mjs [dist folder]
import { readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { gzipSync } from 'node:zlib'

const dist = resolve(process.argv[2] ?? 'dist')
const html = readFileSync(join(dist, 'index.html'), 'utf8')
const scripts = [...html.matchAll(/<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="([^"]+\.js)"/g)].map((m) => m[1])
let raw = 0
let gzip = 0
for (const src of scripts) {
  const bytes = readFileSync(join(dist, src.replace(/^\//, '')))
  const packed = gzipSync(bytes, { level: 9 }).length
  raw += bytes.length
  gzip += packed
  console.log(`${src.padEnd(44)} ${(bytes.length / 1024).toFixed(2).padStart(8)} KB  gzip ${(packed / 1024).toFixed(2).padStart(7)} KB`)
}
console.log(`entry JavaScript: ${scripts.length} files, ${(raw / 1024).toFixed(2)} KB, gzip ${(gzip / 1024).toFixed(2)} KB`)
