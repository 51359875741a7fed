export interface BadgePresentation {
  text: 'Production' | 'Local Dev'
  tone: 'amber' | 'signal'
}

/** "production" reads Production in amber; anything else, or no record, is a local build. */
export function environmentBadge(env: string | null | undefined): BadgePresentation {
  return env === 'production' ? { text: 'Production', tone: 'amber' } : { text: 'Local Dev', tone: 'signal' }
}
