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
