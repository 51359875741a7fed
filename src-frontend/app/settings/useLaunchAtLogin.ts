import { ref } from 'vue'
import { disableAutostart, enableAutostart, isAutostartEnabled, isInHost } from '@/app/host'
import { changeLaunchAtLogin, readLaunchAtLogin, type AutostartService } from './launchAtLogin'

const hostAutostart: AutostartService = {
  inHost: isInHost,
  isEnabled: isAutostartEnabled,
  enable: enableAutostart,
  disable: disableAutostart,
}

/** The launch-at-login switch: off until the platform answers, busy while a change runs. */
export function useLaunchAtLogin(service: AutostartService = hostAutostart) {
  const enabled = ref(false)
  const busy = ref(false)
  let changes = 0

  async function refresh(): Promise<void> {
    const before = changes
    const answer = await readLaunchAtLogin(service)
    // A change that started meanwhile knows better than this older answer.
    if (before === changes) enabled.value = answer
  }

  async function change(wanted: boolean): Promise<void> {
    if (busy.value || !service.inHost()) return
    busy.value = true
    changes += 1
    try {
      enabled.value = await changeLaunchAtLogin(service, enabled.value, wanted)
    } finally {
      busy.value = false
    }
  }

  return { enabled, busy, refresh, change }
}
