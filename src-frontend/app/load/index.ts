export { failureWords, useForegroundLoad } from './useForegroundLoad'
export type { ForegroundLoad, ForegroundLoadOptions } from './useForegroundLoad'
