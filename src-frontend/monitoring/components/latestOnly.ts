/**
 * Orders overlapping loads of one screen: each load takes a ticket, and only the newest ticket's
 * result may be applied, so a slow earlier reply never overwrites the current range or filters.
 */
export function latestOnly() {
  let newest = 0
  return {
    take(): number {
      return ++newest
    },
    isCurrent(ticket: number): boolean {
      return ticket === newest
    },
  }
}
