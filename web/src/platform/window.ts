// The window this page runs in.
import { invoke } from './bridge'

/** Starts a system move of this window; call it while the primary button is held down. */
export async function startDragging(): Promise<void> {
  await invoke('plugin:window|start_dragging')
}

/** Maximizes this window, or restores it when it is maximized. */
export async function toggleMaximize(): Promise<void> {
  await invoke('plugin:window|toggle_maximize')
}
