// Listens on 127.0.0.1:$LANES_PORT and keeps listening until $LANES_PEERS processes (this one
// included) have said so in $LANES_DIR: copies of this file run side by side pass together only
// when each has a loopback of its own.
import assert from 'node:assert/strict'
import { readdirSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import path from 'node:path'
import { test } from 'node:test'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

test('holds the port while its peers hold it too', async () => {
  const server = createServer()
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(Number(process.env.LANES_PORT), '127.0.0.1', resolve)
  })
  const dir = process.env.LANES_DIR
  writeFileSync(path.join(dir, `${process.pid}.listening`), '')
  const end = Date.now() + 20000
  while (readdirSync(dir).filter((f) => f.endsWith('.listening')).length < Number(process.env.LANES_PEERS)) {
    assert.ok(Date.now() < end, 'no peer listened on the port within 20 s')
    await sleep(50)
  }
  await new Promise((r) => server.close(r))
})
