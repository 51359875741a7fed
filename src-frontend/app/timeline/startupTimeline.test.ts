import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { router } from '@/app/router'
import { markOverviewFilled, markStartup, OVERVIEW_FILLED_MARK, reopenStartupTimeline } from './startupTimeline'

// The app's router with its own hooks; a light screen of the test's instead of the real ones,
// whose chunks are not what is tested here.
router.addRoute({ path: '/timeline-test/:n', component: { render: () => null } })

const marks = () => performance.getEntriesByType('mark').map((m) => m.name)

describe('start-up timeline', () => {
  beforeEach(() => {
    performance.clearMarks()
    reopenStartupTimeline()
  })
  afterEach(() => performance.clearMarks())

  it('marks the way to the first filled overview, and that moment once', () => {
    markStartup('torvex-route /splash')
    markStartup('torvex-screen-in')
    markOverviewFilled()
    markOverviewFilled()
    markStartup('torvex-screen-out')
    expect(marks()).toEqual(['torvex-route /splash', 'torvex-screen-in', OVERVIEW_FILLED_MARK])
  })

  // The page lives for days: a mark per screen change would grow it with every one.
  it('keeps the route changes of start-up, none after the overview was filled', async () => {
    await router.push('/timeline-test/1')
    await router.push('/timeline-test/2')
    expect(marks()).toEqual(['torvex-route /timeline-test/1', 'torvex-route /timeline-test/2'])
    markOverviewFilled()
    for (let i = 3; i < 23; i++) await router.push(`/timeline-test/${i}`)
    expect(marks()).toEqual(['torvex-route /timeline-test/1', 'torvex-route /timeline-test/2', OVERVIEW_FILLED_MARK])
  })
})
