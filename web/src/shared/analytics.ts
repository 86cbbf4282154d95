// Product analytics. Analytics arrives later; until then these are no-ops with their final
// signatures, so the bootstrap and the error reporting are already wired to them.

/** Extra fields sent with an exception, such as `componentInfo` or `context`. */
export type ExceptionExtras = Record<string, unknown>

/**
 * Sends an error to product analytics with the given extra fields. A value that is not an Error
 * is wrapped in one (a text as its message, anything else as its JSON text).
 */
export function reportException(_error: unknown, _extras: ExceptionExtras = {}): void {}

/**
 * Starts product analytics once per window (key and host from the arguments, else the build or
 * cached settings), records "app_opened" and relays a pending native crash report. Never throws.
 */
export function startAnalytics(_apiKey?: string, _apiHost?: string): void {}
