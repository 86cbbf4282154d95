// Header areas that act as the window's title bar: a press on an empty part that goes on into a
// move of a few pixels with the button held moves the window, a double click maximizes or
// restores it. A click alone never starts a move (where no window manager ends one, the window
// would follow the pointer). Controls, links and anything marked `data-no-drag` keep their own
// behaviour.
import { window as appWindow } from '@/platform'

/** Elements a drag must not start from; the stylesheet gives the same set no-drag regions. */
export const NO_DRAG_SELECTOR =
  'button, input, textarea, select, a, [role="button"], [data-no-drag]'

function startsFromDragArea(event: MouseEvent): boolean {
  if (event.button !== 0) return false
  const target = event.target
  // A text node is tested through its parent element.
  const element =
    target instanceof Element ? target : target instanceof Node ? target.parentElement : null
  return element !== null && element.closest(NO_DRAG_SELECTOR) === null
}

/** How far the pointer moves with the button held before a press becomes a move of the window. */
export const DRAG_THRESHOLD_PX = 4

/** Ends the press being watched, if any. */
let endWatch: (() => void) | null = null

/**
 * Mouse-button press on a drag area: watches the pointer, and starts a system move of the window
 * once it has moved `DRAG_THRESHOLD_PX` with the primary button held. A release, a move without
 * the button or the window losing the focus first ends the watch. Resolves when the watch ends.
 */
export function startWindowDrag(event: MouseEvent): Promise<void> {
  endWatch?.()
  if (!startsFromDragArea(event)) return Promise.resolve()
  const { clientX: x0, clientY: y0 } = event
  return new Promise((resolve) => {
    const stopWatching = () => {
      window.removeEventListener('mousemove', onMove, true)
      window.removeEventListener('mouseup', end, true)
      window.removeEventListener('blur', end)
      if (endWatch === end) endWatch = null
    }
    const end = () => {
      stopWatching()
      resolve()
    }
    const onMove = (move: MouseEvent) => {
      if ((move.buttons & 1) === 0) return end()
      if (Math.hypot(move.clientX - x0, move.clientY - y0) < DRAG_THRESHOLD_PX) return
      stopWatching()
      appWindow
        .startDragging()
        .catch((error: unknown) => console.debug('Window startDragging skipped/failed:', error))
        .finally(resolve)
    }
    window.addEventListener('mousemove', onMove, true)
    window.addEventListener('mouseup', end, true)
    window.addEventListener('blur', end)
    endWatch = end
  })
}

/** Double click on a drag area: maximizes the window, or restores it. */
export async function toggleMaximizeOnDoubleClick(event: MouseEvent): Promise<void> {
  if (!startsFromDragArea(event)) return
  try {
    await appWindow.toggleMaximize()
  } catch (error) {
    console.debug('Window toggleMaximize skipped/failed:', error)
  }
}

export function useWindowDrag() {
  return { startWindowDrag, toggleMaximizeOnDoubleClick }
}
