// The one module that touches the desktop host. Everything else imports from '@/app/host'.
export { isInHost, type HostEvent, type UnlistenFn } from './bridge'
export { invoke, listen, emitLocal } from './invoke'
export { nativeFetch, NetworkFailure, isNetworkFailure, CertificateFailure } from './fetch'
export { getSecret, setSecret, deleteSecret } from './secrets'
export {
  notificationPermission,
  isNotificationPermissionGranted,
  requestNotificationPermission,
  sendNotification,
  closeAllNotifications,
  type NotificationOptions,
  type NotificationPermissionState,
} from './notifications'
export { isAutostartEnabled, enableAutostart, disableAutostart } from './autostart'
export {
  messageDialog,
  askDialog,
  confirmDialog,
  openFileDialog,
  saveFileDialog,
  saveTextWithDialog,
  type DialogKind,
  type FileFilter,
  type MessageDialogOptions,
  type OpenDialogOptions,
  type SaveDialogOptions,
  type SaveTextOptions,
  type SaveTextOutcome,
} from './dialogs'
export { exitApp, restartApp } from './process'
export { osInfo, osLocale, type OsInfo } from './os'
export { shellOpen } from './shell'
export { takeLaunchAction, type LaunchAction } from './launch'
