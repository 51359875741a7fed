import { isInHost } from './bridge'
import { invoke } from './invoke'

// System notifications. Inside the host they go to the desktop's notification service; in a
// plain browser the web Notification API stands in.

export type NotificationPermissionState = 'granted' | 'denied' | 'default'

export interface NotificationOptions {
  title: string
  body?: string
  /**
   * The deployment the notification is about. Inside the host, where the desktop's notification
   * server can show actions, invoking the notification raises the host event "open-deployment"
   * with this id.
   */
  deploymentId?: string
}

function webNotifications(): typeof Notification | undefined {
  return typeof Notification === 'undefined' ? undefined : Notification
}

function asPermission(value: unknown): NotificationPermissionState {
  return value === 'granted' || value === 'denied' ? value : 'default'
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err))
}

/** Current permission, without asking the user. */
export async function notificationPermission(): Promise<NotificationPermissionState> {
  if (isInHost()) return asPermission(await invoke('plugin:notification|permission_state'))
  return asPermission(webNotifications()?.permission ?? 'denied')
}

/** Whether notifications may be sent now. */
export async function isNotificationPermissionGranted(): Promise<boolean> {
  return (await notificationPermission()) === 'granted'
}

/**
 * Asks for permission where the platform asks the user; answers with the resulting state.
 * Inside the host on Linux it is granted whenever a notification service is reachable.
 */
export async function requestNotificationPermission(): Promise<NotificationPermissionState> {
  if (isInHost()) return asPermission(await invoke('plugin:notification|request_permission'))
  const web = webNotifications()
  if (!web) return 'denied'
  return asPermission(await web.requestPermission())
}

/** Shows a notification with a title and a body. Rejects when it could not be delivered. */
export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  const { title, body = '', deploymentId } = typeof options === 'string' ? { title: options } : options
  if (typeof title !== 'string' || title.length === 0) throw new TypeError('A notification needs a title')
  if (isInHost()) {
    try {
      await invoke('plugin:notification|notify', deploymentId ? { title, body, deploymentId } : { title, body })
    } catch (err) {
      throw asError(err)
    }
    return
  }
  const web = webNotifications()
  if (!web || web.permission !== 'granted') throw new Error('Notifications are not permitted')
  new web(title, { body })
}

/**
 * Closes the notifications this app has shown; their actions do nothing afterwards. Nothing to do
 * in a plain browser.
 */
export async function closeAllNotifications(): Promise<void> {
  if (isInHost()) await invoke('plugin:notification|remove_all_active')
}
