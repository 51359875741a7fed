import { isInHost } from './bridge'
import { invoke } from './invoke'

// Native dialogs of the desktop host. In a plain browser the page's own alert and confirm
// stand in, and the file dialogs answer as if cancelled.

export type DialogKind = 'info' | 'warning' | 'error'

export interface MessageDialogOptions {
  title?: string
  kind?: DialogKind
}

export interface FileFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  directory?: boolean
  multiple?: boolean
  filters?: FileFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: FileFilter[]
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err))
}

async function call(op: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await invoke(`plugin:dialog|${op}`, args)
  } catch (err) {
    throw asError(err)
  }
}

/** Drops undefined fields so the host sees only what was given. */
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined))
}

/** A message with an OK button; resolves when it is closed. */
export async function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<void> {
  if (!isInHost()) {
    window.alert(message)
    return
  }
  await call('message', defined({ message, title: options.title, kind: options.kind }))
}

/** A Yes / No question; true for Yes. */
export async function askDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  if (!isInHost()) return window.confirm(message)
  return (await call('ask', defined({ message, title: options.title, kind: options.kind }))) === true
}

/** An OK / Cancel question; true for OK. */
export async function confirmDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  if (!isInHost()) return window.confirm(message)
  return (await call('confirm', defined({ message, title: options.title, kind: options.kind }))) === true
}

/** Chooses files or a folder; null when cancelled, a list when `multiple` is set. */
export async function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (!isInHost()) return null
  const chosen = await call('open', defined({ ...options }))
  if (typeof chosen === 'string') return chosen
  if (Array.isArray(chosen)) return chosen.filter((p): p is string => typeof p === 'string')
  return null
}

/** Chooses where to save; null when cancelled. */
export async function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  if (!isInHost()) return null
  const chosen = await call('save', defined({ ...options }))
  return typeof chosen === 'string' ? chosen : null
}

export interface SaveTextOptions {
  title?: string
  /** A file name the dialog proposes ("deployment-12.log"); never a folder or a path. */
  suggestedName?: string
  filters?: FileFilter[]
}

/** What became of a save: cancelled, written to `path`, or not written there for `reason`. */
export type SaveTextOutcome =
  | { kind: 'cancelled' }
  | { kind: 'saved'; path: string }
  | { kind: 'failed'; path: string; reason: string }

/**
 * Opens the save dialog and writes `text` to the file the user chooses there. Inside the host it
 * is the host that writes, once, to that path alone. In a plain browser the text is downloaded
 * under the suggested name.
 */
export async function saveTextWithDialog(text: string, options: SaveTextOptions = {}): Promise<SaveTextOutcome> {
  if (!isInHost()) {
    const name = options.suggestedName || 'download.txt'
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }))
    const link = Object.assign(document.createElement('a'), { href: url, download: name })
    link.click()
    setTimeout(() => URL.revokeObjectURL(url), 0)
    return { kind: 'saved', path: name }
  }
  const answer = (await call('save_text', defined({ text, ...options }))) as { path?: unknown; error?: unknown } | null
  if (!answer || typeof answer.path !== 'string') return { kind: 'cancelled' }
  if (typeof answer.error === 'string') return { kind: 'failed', path: answer.path, reason: answer.error }
  return { kind: 'saved', path: answer.path }
}
