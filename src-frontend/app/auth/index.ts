export { useAuthStore, tokenFromLoginReply, UNSAVED_SIGN_IN_NOTICE } from './authStore'
export type { UnsavedSignIn } from './authStore'
export { displayName, initials } from './user'
export type { User } from './user'
