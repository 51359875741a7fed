import { isInHost } from './bridge'
import { invoke } from './invoke'

// Facts about the operating system. Inside the host they are given to the page at load time by
// a start-up script (no call needed); the locale is asked for. In a plain browser they are
// read from the browser's own description of the platform.

export interface OsInfo {
  platform: string // "linux", "macos", "windows", …
  osType: string
  family: string // "unix" or "windows"
  version: string
  arch: string // "x86_64", "aarch64", …
  exeExtension: string // "" on Linux and macOS, "exe" on Windows
}

declare global {
  interface Window {
    __TORVEX_OS__?: Readonly<OsInfo>
  }
}

function browserOsInfo(): OsInfo {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent
  const platform = /Windows/i.test(ua) ? 'windows' : /Mac OS X|Macintosh/i.test(ua) ? 'macos' : /Linux|X11/i.test(ua) ? 'linux' : 'unknown'
  const arch = /aarch64|arm64/i.test(ua) ? 'aarch64' : /x86_64|x64|Win64|amd64/i.test(ua) ? 'x86_64' : 'unknown'
  return {
    platform,
    osType: platform,
    family: platform === 'windows' ? 'windows' : 'unix',
    version: 'unknown',
    arch,
    exeExtension: platform === 'windows' ? 'exe' : '',
  }
}

/** The operating system the app runs on; synchronous. */
export function osInfo(): OsInfo {
  const given = typeof window === 'undefined' ? undefined : window.__TORVEX_OS__
  return given ? { ...given } : browserOsInfo()
}

/** The user's locale as a language tag ("de-DE"), or null when none is set. */
export async function osLocale(): Promise<string | null> {
  if (!isInHost()) return typeof navigator === 'undefined' ? null : navigator.language || null
  const locale = await invoke('plugin:os|locale')
  return typeof locale === 'string' && locale.length > 0 ? locale : null
}
