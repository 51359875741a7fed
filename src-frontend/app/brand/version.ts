import { version } from '@/package.json'

/** The application version shown to the user. */
export const APP_VERSION: string = version
