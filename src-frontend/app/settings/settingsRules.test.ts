import { describe, expect, it } from 'vitest'
import { dashboardUrl, githubDot, githubStatusText, planName, planSlug, SETTINGS_TABS } from './settingsRules'

describe('plan name and chip', () => {
  it.each([
    ['no subscription', undefined, 'Free', 'free'],
    ['null subscription', null, 'Free', 'free'],
    ['subscription without slug', {}, 'Free', 'free'],
    ['empty slug', { slug: '' }, 'Free', 'free'],
    ['slug that is not text', { slug: 7 }, 'Free', 'free'],
    ['pro', { slug: 'pro' }, 'Pro', 'pro'],
    ['only the first letter changes', { slug: 'team-plus' }, 'Team-plus', 'team-plus'],
    ['already capitalised', { slug: 'Enterprise' }, 'Enterprise', 'Enterprise'],
  ])('%s', (_case, subscription, name, chip) => {
    expect(planName(subscription)).toBe(name)
    expect(planSlug(subscription)).toBe(chip)
  })
})

describe('GitHub row', () => {
  it.each([
    [null, 'Checking…', 'queued'],
    [false, 'Not connected', 'queued'],
    [true, 'Connected', 'live'],
  ] as const)('status %s reads %s with a %s dot', (status, text, dot) => {
    expect(githubStatusText(status)).toBe(text)
    expect(githubDot(status)).toBe(dot)
  })
})

describe('dashboard pages', () => {
  it.each([
    ['https://torvex.dev', 'settings', 'https://torvex.dev/dashboard/settings'],
    ['https://torvex.dev/', 'billing', 'https://torvex.dev/dashboard/billing'],
    ['http://127.0.0.1:8787', 'billing', 'http://127.0.0.1:8787/dashboard/billing'],
  ] as const)('%s + %s', (base, page, url) => {
    expect(dashboardUrl(base, page)).toBe(url)
  })
})

it('offers the five tabs in order', () => {
  expect(SETTINGS_TABS.map((t) => t.label)).toEqual(['Account', 'Git providers', 'Secrets', 'Plan', 'Appearance'])
})
