import { describe, expect, it } from 'vitest'
import { ApiError } from '@/app/api/ApiError'
import { GITHUB_CHECK_FALLBACK, useGithubStatus } from './useGithubStatus'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('GitHub status check', () => {
  it.each([
    ['connected', () => Promise.resolve(true), true],
    ['not connected', () => Promise.resolve(false), false],
    ['the request fails', () => Promise.reject(new Error('HTTP 500')), null],
  ])('%s', async (_case, fetchStatus, status) => {
    const github = useGithubStatus(fetchStatus)
    const check = github.check()
    expect(github.checking.value).toBe(true)
    await check
    expect(github.status.value).toBe(status)
    expect(github.checking.value).toBe(false)
  })

  it.each([
    ['an ApiError', () => new ApiError('Injected fault: HTTP 503', 503), 'Injected fault: HTTP 503'],
    ['anything else', () => new TypeError('x is undefined'), GITHUB_CHECK_FALLBACK],
  ])('a failed check keeps the words of %s', async (_name, thrown, words) => {
    const github = useGithubStatus(() => Promise.reject(thrown()))
    await github.check()
    expect(github.error.value).toBe(words)
  })

  it('a failed background check keeps the status and says nothing; a good one clears the words', async () => {
    let answer: () => Promise<boolean> = () => Promise.resolve(true)
    const github = useGithubStatus(() => answer())
    await github.check()
    answer = () => Promise.reject(new ApiError('down', 503))
    await github.check(true)
    expect(github.status.value).toBe(true)
    expect(github.error.value).toBeNull()
    await github.check()
    expect(github.error.value).toBe('down')
    answer = () => Promise.resolve(false)
    await github.check(true)
    expect(github.error.value).toBeNull()
    expect(github.status.value).toBe(false)
  })

  it('a failed check after a good one goes back to not known', async () => {
    let fail = false
    const github = useGithubStatus(() => (fail ? Promise.reject(new Error('down')) : Promise.resolve(true)))
    await github.check()
    fail = true
    await github.check()
    expect(github.status.value).toBeNull()
  })

  it('keeps the latest answer when checks overlap', async () => {
    const replies = [deferred<boolean>(), deferred<boolean>()]
    let n = 0
    const github = useGithubStatus(() => replies[n++].promise)
    const first = github.check()
    const second = github.check()
    replies[1].resolve(true)
    await second
    replies[0].resolve(false)
    await first
    expect(github.status.value).toBe(true)
    expect(github.checking.value).toBe(false)
  })
})
