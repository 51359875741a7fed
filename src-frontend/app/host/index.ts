// The one module that touches the desktop host. Everything else imports from '@/app/host'.
export { isInHost, type HostEvent, type UnlistenFn } from './bridge'
export { invoke, listen, emitLocal } from './invoke'
export { nativeFetch } from './fetch'
export { getSecret, setSecret, deleteSecret } from './secrets'
