export { useAuthStore, tokenFromLoginReply } from './authStore'
export { displayName, initials } from './user'
export type { User } from './user'
export { saveSignIn } from './signInStorage'
