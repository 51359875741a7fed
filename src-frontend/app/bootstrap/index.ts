export { useBootstrapStore } from './bootstrapStore'
export type { BootstrapPayload, BootstrapProject, BootstrapDomain } from './bootstrapStore'
