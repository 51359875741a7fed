import { describe, expect, it } from 'vitest'
import { ApiError, apiPath } from '@/app/api'

const BASE = 'https://torvex.example/backend/api'

/** Where a request for `path` really goes once a URL parser has resolved it, as fetch would. */
const resolved = (path: string) => new URL(`${BASE}${path}`)

describe('ids in API paths', () => {
  it.each([
    { id: '42', path: '/deployments/42/cancel' },
    { id: '7/../../projects/9', path: '/deployments/7%2F..%2F..%2Fprojects%2F9/cancel' },
    { id: '7?x=', path: '/deployments/7%3Fx%3D/cancel' },
    { id: '7#top', path: '/deployments/7%23top/cancel' },
    { id: '7%2F..%2F..', path: '/deployments/7%252F..%252F../cancel' },
    { id: '../9', path: '/deployments/..%2F9/cancel' },
    { id: '..%2f', path: '/deployments/..%252f/cancel' },
    { id: '%2e%2e', path: '/deployments/%252e%252e/cancel' },
    { id: 'a b&c=d', path: '/deployments/a%20b%26c%3Dd/cancel' },
    { id: 'dépl', path: '/deployments/d%C3%A9pl/cancel' },
  ])('$id stays one segment of the deployment path', ({ id, path }) => {
    const built = apiPath`/deployments/${id}/cancel`
    expect(built).toBe(path)
    const url = resolved(built)
    // The request goes to the cancel endpoint of a deployment, with no query and no fragment.
    expect(url.pathname).toBe(`/backend/api${path}`)
    expect(url.search).toBe('')
    expect(url.hash).toBe('')
  })

  it.each([
    { id: '..', why: 'resolved away as the parent' },
    { id: '.', why: 'resolved away as the same folder' },
    { id: '', why: 'an empty segment' },
    { id: '\ud800', why: 'text with no UTF-8 form' },
  ])('refuses "$id" ($why) before anything is built', ({ id }) => {
    let thrown: unknown
    try {
      apiPath`/deployments/${id}/rollback`
    } catch (err) {
      thrown = err
    }
    expect(thrown).toBeInstanceOf(ApiError)
    expect((thrown as ApiError).status).toBe(0)
    expect((thrown as ApiError).message).toBe(`Torvex did not send this request: "${id}" is not a valid id.`)
  })

  it('encodes values in a query too, so an id cannot add or replace a parameter', () => {
    const built = apiPath`/monitoring/server-metrics?range=${'1h'}&server_id=${'21&range=30d'}`
    expect(built).toBe('/monitoring/server-metrics?range=1h&server_id=21%26range%3D30d')
    const query = resolved(built).searchParams
    expect([...query.entries()]).toEqual([
      ['range', '1h'],
      ['server_id', '21&range=30d'],
    ])
  })

  it('takes numbers (a cursor) as their text', () => {
    expect(apiPath`/deployments/${'7'}/events?since=${12}`).toBe('/deployments/7/events?since=12')
  })
})
