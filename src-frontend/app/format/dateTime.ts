import { differenceInMonths } from 'date-fns'

// Every display converts backend timestamps (ISO 8601 texts) to the machine's local time zone.
// A missing or unreadable time shows as an empty text rather than "Invalid Date".

function toDate(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null
  const date = value instanceof Date ? value : new Date(value)
  return Number.isNaN(date.getTime()) ? null : date
}

const two = (n: number) => String(n).padStart(2, '0')

/** Local time of day on the 24-hour clock: "15:59:16". */
export function clockTime(value: string | null | undefined): string {
  const date = toDate(value)
  if (!date) return ''
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

/** Medium local date and time: "Dec 14, 2026, 3:59:16 PM". Written out, not left to the locale. */
export function fullDateTime(value: string | null | undefined): string {
  const date = toDate(value)
  if (!date) return ''
  const hours = date.getHours()
  const hour12 = hours % 12 === 0 ? 12 : hours % 12
  const half = hours < 12 ? 'AM' : 'PM'
  const day = `${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`
  return `${day}, ${hour12}:${two(date.getMinutes())}:${two(date.getSeconds())} ${half}`
}

/**
 * Time from start to end in whole seconds: "59s", "1m", "1m 30s", "120m" (there is no hour unit).
 * "N/A" when either time is unreadable or the end is not after the start.
 */
export function duration(start: string | null | undefined, end: string | null | undefined): string {
  const from = toDate(start)
  const to = toDate(end)
  if (!from || !to) return 'N/A'
  const ms = to.getTime() - from.getTime()
  if (!(ms > 0)) return 'N/A'
  const seconds = Math.round(ms / 1000)
  if (seconds < 60) return `${seconds}s`
  const minutes = Math.floor(seconds / 60)
  const rest = seconds % 60
  return rest === 0 ? `${minutes}m` : `${minutes}m ${rest}s`
}

const MINUTES_IN_DAY = 1440
const MINUTES_IN_MONTH = 43_200

const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`

/**
 * The distance in words, from the whole seconds that passed: a daylight-saving change in between
 * moves the wall clock by an hour but not the distance. Months and years past two months are
 * counted in calendar months.
 */
function distanceInWords(earlier: Date, later: Date): string {
  const seconds = Math.trunc((later.getTime() - earlier.getTime()) / 1000)
  const m = Math.round(seconds / 60)
  if (m === 0) return 'less than a minute'
  if (m < 45) return plural(m, 'minute')
  if (m < 90) return 'about 1 hour'
  if (m < MINUTES_IN_DAY) return `about ${Math.round(m / 60)} hours`
  if (m < 2520) return '1 day'
  if (m < 30 * MINUTES_IN_DAY) return `${Math.round(m / MINUTES_IN_DAY)} days`
  if (m < 2 * MINUTES_IN_MONTH) return `about ${plural(Math.round(m / MINUTES_IN_MONTH), 'month')}`
  const months = differenceInMonths(later, earlier)
  if (months < 12) return plural(Math.round(m / MINUTES_IN_MONTH), 'month')
  const years = Math.floor(months / 12)
  const rest = months % 12
  if (rest < 3) return `about ${plural(years, 'year')}`
  if (rest < 9) return `over ${plural(years, 'year')}`
  return `almost ${plural(years + 1, 'year')}`
}

/** "5 minutes ago", "about 2 hours ago", "in 3 days": the English distance from now. */
export function relativeAge(value: string | null | undefined, now: Date = new Date()): string {
  const date = toDate(value)
  if (!date) return ''
  if (date.getTime() > now.getTime()) return `in ${distanceInWords(now, date)}`
  return `${distanceInWords(date, now)} ago`
}
