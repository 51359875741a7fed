export interface ModelModifiers {
  trim?: boolean
  number?: boolean
  lazy?: boolean
}

/** What an edited text reports to its owner: trimmed and/or converted like a native v-model would. */
export function toModelValue(raw: string, modifiers: ModelModifiers): string | number {
  const text = modifiers.trim ? raw.trim() : raw
  if (!modifiers.number) return text
  const parsed = Number.parseFloat(text)
  return Number.isNaN(parsed) ? text : parsed
}
