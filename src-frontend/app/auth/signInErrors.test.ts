import { describe, expect, it } from 'vitest'
import { CertificateFailure, NetworkFailure } from '@/app/host/fetch'
import { signInErrorFor, signInErrorText } from './signInErrors'

const NOT_ALLOWED = 'This build is not allowed to reach Bralen. Please update Torvex and try again.'
const UNTRUSTED =
  'Could not connect securely to Bralen at localhost:8443: its certificate was issued by an authority this computer ' +
  'does not trust. If your network inspects secure traffic (a company proxy or security software), ask its ' +
  'administrator to set up this computer for it, or try another network.'
const EXPIRED =
  "Could not connect securely to Bralen at localhost:8443: its certificate has expired. Check that this computer's " +
  "date and time are right; if they are, the server's certificate needs renewing, so try again later."
const NETWORK = 'Network error while contacting Bralen. Please check your connection and try again.'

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

describe('sign-in error wording from the failure', () => {
  it.each([
    [new NetworkFailure('Could not connect to the Torvex server at 127.0.0.1:8787 (connection refused).'), NETWORK],
    [new NetworkFailure('The Torvex server took too long to answer.'), NETWORK],
    [new NetworkFailure('Could not connect to Bralen at 127.0.0.1:8787.'), NETWORK],
    [new NetworkFailure(''), NETWORK],
    // a refused certificate is no network failure: the host's sentence is shown as it is
    [new CertificateFailure(UNTRUSTED), UNTRUSTED],
    [new CertificateFailure(EXPIRED), EXPIRED],
    // the host refusing a URL outside its scope is not a network failure
    [new TypeError('url not allowed on the configured scope: https://evil.example/'), NOT_ALLOWED],
    [new TypeError('Failed to fetch'), 'Failed to fetch'],
    [new Error('Invalid email or password'), 'Invalid email or password'],
    [new Error(''), 'Authentication failed'],
    ['Access denied', NOT_ALLOWED],
    [undefined, 'Authentication failed'],
  ])('%o → "%s"', (err, shown) => {
    expect(signInErrorFor(err)).toBe(shown)
  })
})
