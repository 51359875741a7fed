import { describe, expect, it } from 'vitest'
import { signInErrorText } from './signInErrors'

const NOT_ALLOWED = 'This build is not allowed to reach Bralen. Please update Torvex and try again.'

describe('sign-in error wording', () => {
  it.each([
    ['', 'Authentication failed'],
    [
      'NetworkError when attempting to fetch resource',
      'Network error while contacting Bralen. Please check your connection and try again.',
    ],
    ['NetworkError when attempting to fetch resource.', 'NetworkError when attempting to fetch resource.'],
    ['Access DENIED for this app', NOT_ALLOWED],
    ['Forbidden', NOT_ALLOWED],
    ['url not allowed on the configured scope', NOT_ALLOWED],
    ['Missing Scope', NOT_ALLOWED],
    ['Invalid email or password', 'Invalid email or password'],
    ['Login failed (HTTP 500)', 'Login failed (HTTP 500)'],
  ])('"%s" → "%s"', (raw, shown) => {
    expect(signInErrorText(raw)).toBe(shown)
  })
})
