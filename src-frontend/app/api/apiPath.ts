import { ApiError } from './ApiError'

// Ids come from the backend's replies and from the route, and are opaque texts: one of them must
// never change which endpoint a request goes to. Put into a path as it is, an id such as
// "7/../../projects/9" or "7?x=" would send the request, with the user's token, somewhere else,
// and a Cancel or a Rollback would POST there.

/** An id or other value that cannot stand in a URL even when encoded. */
function refusedValue(text: string): boolean {
  // "." and ".." are path segments a URL parser resolves away, and so are their percent-encoded
  // forms ("%2e%2e"), so no encoding keeps them in place; an empty value leaves an empty segment.
  return text === '' || text === '.' || text === '..'
}

/**
 * One value (an id, a cursor) as one component of an API path or query: every character that
 * would mean something to a URL ("/", "?", "#", "&", "%", …) is percent-encoded. A value that no
 * encoding can keep in its place fails, before anything is sent, as an ApiError in words.
 */
export function pathValue(value: string | number): string {
  const text = String(value)
  if (!refusedValue(text)) {
    try {
      return encodeURIComponent(text)
    } catch {
      // A lone surrogate has no UTF-8 form; refused below like the other values.
    }
  }
  throw new ApiError(`Torvex did not send this request: "${text}" is not a valid id.`, 0)
}

/**
 * An API path with every interpolated value encoded by `pathValue`:
 * apiPath`/deployments/${id}/events?since=${cursor}`. The literal parts are taken as written.
 */
export function apiPath(parts: TemplateStringsArray, ...values: (string | number)[]): string {
  let path = parts[0]
  values.forEach((value, i) => {
    path += pathValue(value) + parts[i + 1]
  })
  return path
}
