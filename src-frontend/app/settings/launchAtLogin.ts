// Launch at login as the settings screen shows it: the platform's answer, and a change that only
// shows its new state once the platform has accepted it.

export interface AutostartService {
  inHost(): boolean
  isEnabled(): Promise<boolean>
  enable(): Promise<void>
  disable(): Promise<void>
}

/** What the switch shows on opening: the platform's answer, or off outside the host or on failure. */
export async function readLaunchAtLogin(service: AutostartService): Promise<boolean> {
  if (!service.inHost()) return false
  try {
    return (await service.isEnabled()) === true
  } catch {
    return false
  }
}

/**
 * Asks the platform to turn launch at login on or off. Resolves with the state the switch shows
 * afterwards: `wanted` when the platform accepted, `current` when it refused or when the page is
 * not inside the host (nothing is asked then).
 */
export async function changeLaunchAtLogin(
  service: AutostartService,
  current: boolean,
  wanted: boolean,
): Promise<boolean> {
  if (!service.inHost()) return current
  try {
    await (wanted ? service.enable() : service.disable())
    return wanted
  } catch {
    return current
  }
}
