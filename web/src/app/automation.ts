// The one seam through which the desktop tests read a window: the features offer what the tests
// read here, and it is on the window, under the name the tests use, only while WebDriver drives
// the page. No other part of the front end looks at `navigator.webdriver`.

/** The names the desktop tests (native/tests/desktop) read on the window. */
export type ProbeName =
  /** The realtime channel (`features/realtime`). */
  | '__vantoryRealtime'
  /** The main window's sync engine, while it runs (`features/sync/mainEngine.ts`). */
  | '__vantorySyncEngine'
  /** A function answering the window's sync store. */
  | '__vantorySyncStore'

const driven = () => typeof navigator !== 'undefined' && navigator.webdriver === true

/**
 * Puts `value` on the window under `name` when the page is driven; answers a function that takes
 * it off again, unless another value was offered under that name since.
 */
export function offerProbe(name: ProbeName, value: unknown): () => void {
  if (!driven() || typeof window === 'undefined') return () => {}
  Object.assign(window, { [name]: value })
  return () => {
    if (Reflect.get(window, name) === value) Reflect.deleteProperty(window, name)
  }
}
