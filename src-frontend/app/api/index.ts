export { api } from './client'
export type { RequestOptions } from './client'
export { ApiError } from './ApiError'
export { apiPath, pathValue } from './apiPath'
