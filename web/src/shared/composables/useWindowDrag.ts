// Header areas that act as the window's title bar: a press on an empty part moves the window, a
// double click maximizes or restores it. Controls, links and anything marked `data-no-drag`
// keep their own behaviour.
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

/** Mouse-button press on a drag area: starts a system move of the window. */
export async function startWindowDrag(event: MouseEvent): Promise<void> {
  if (!startsFromDragArea(event)) return
  try {
    await appWindow.startDragging()
  } catch (error) {
    console.debug('Window startDragging skipped/failed:', error)
  }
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
