/** How every failed backend call reports itself: a message ready to show and the HTTP status (0 when no reply arrived). */
export class ApiError extends Error {
  readonly status: number

  constructor(message: string, status: number) {
    super(message)
    this.name = 'ApiError'
    this.status = status
  }
}
