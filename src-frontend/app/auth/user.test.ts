import { describe, expect, it } from 'vitest'
import { displayName, initials, type User } from './user'

const u = (fields: Partial<User>): User => ({ id: 'u1', email: '', ...fields })

describe('display name and initials', () => {
  it.each([
    [u({ firstName: 'Ada', lastName: 'Lovelace', name: 'ignored', email: 'ada@x.io' }), 'Ada Lovelace', 'AL'],
    [u({ firstName: 'Ada', email: 'ada@x.io' }), 'Ada', 'A'],
    [u({ lastName: 'Lovelace', email: 'ada@x.io' }), 'Lovelace', 'L'],
    [u({ firstName: '', lastName: '', name: 'grace  hopper', email: 'g@x.io' }), 'grace  hopper', 'GH'],
    [u({ email: 'demo@torvex.dev' }), 'demo@torvex.dev', 'DT'],
    [u({ email: 'ada.lovelace@example.com' }), 'ada.lovelace@example.com', 'AL'],
    [u({ name: 'Ada Byron Lovelace', email: 'a@x.io' }), 'Ada Byron Lovelace', 'AB'],
    [u({ email: '' }), '', '?'],
    [null, '', '?'],
  ])('%j → "%s" / "%s"', (user, name, letters) => {
    expect(displayName(user)).toBe(name)
    expect(initials(user)).toBe(letters)
  })
})
