/** The signed-in user as Bralen describes it; any other fields Bralen sends are kept as they are. */
export interface User {
  id: string
  email: string
  firstName?: string
  lastName?: string
  name?: string
  [field: string]: unknown
}

/** "First Last" from whichever name parts are present, else `name`, else the e-mail address. */
export function displayName(user: User | null | undefined): string {
  if (!user) return ''
  const parts = [user.firstName, user.lastName].filter((p): p is string => typeof p === 'string' && p !== '')
  if (parts.length > 0) return parts.join(' ')
  if (typeof user.name === 'string' && user.name !== '') return user.name
  return typeof user.email === 'string' ? user.email : ''
}

/** Up to two upper-case letters from the display name (or e-mail), split at blanks, "@" and ".". */
export function initials(user: User | null | undefined): string {
  const source = displayName(user) || (typeof user?.email === 'string' ? user.email : '') || '?'
  return source
    .split(/[\s@.]+/)
    .filter((piece) => piece !== '')
    .slice(0, 2)
    .map((piece) => Array.from(piece)[0].toUpperCase())
    .join('')
}
