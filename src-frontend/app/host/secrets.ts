import { isInHost } from './bridge'
import { invoke } from './invoke'

// Secrets (the remembered sign-in token) live in the system secret store when the app runs in
// its desktop host. In a plain browser there is no such store, so the page's local storage
// stands in, under the secret's name.
//
// Inside the host every operation fails with an Error whose message says what went wrong when
// no secret store answers; nothing is then written anywhere else.

const OP_GET = 'plugin:secrets|get'
const OP_SET = 'plugin:secrets|set'
const OP_DELETE = 'plugin:secrets|delete'

function checkName(name: string): void {
  if (typeof name !== 'string' || name.length === 0) {
    throw new TypeError('A secret needs a non-empty name')
  }
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err))
}

/** The secret stored under `name`, or null when there is none. */
export async function getSecret(name: string): Promise<string | null> {
  checkName(name)
  if (!isInHost()) return localStorage.getItem(name)
  try {
    const value: unknown = await invoke(OP_GET, { name })
    return typeof value === 'string' ? value : null
  } catch (err) {
    throw asError(err)
  }
}

/** Stores `value` under `name`, replacing what was there. */
export async function setSecret(name: string, value: string): Promise<void> {
  checkName(name)
  if (typeof value !== 'string') throw new TypeError('A secret value must be text')
  if (!isInHost()) {
    localStorage.setItem(name, value)
    return
  }
  try {
    await invoke(OP_SET, { name, value })
  } catch (err) {
    throw asError(err)
  }
}

/** Removes the secret stored under `name`; no secret is not an error. */
export async function deleteSecret(name: string): Promise<void> {
  checkName(name)
  if (!isInHost()) {
    localStorage.removeItem(name)
    return
  }
  try {
    await invoke(OP_DELETE, { name })
  } catch (err) {
    throw asError(err)
  }
}
