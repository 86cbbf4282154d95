import { invoke } from './bridge'

export {
  NO_BRIDGE,
  currentWindowLabel,
  emit,
  emitTo,
  invoke,
  isDesktop,
  listen,
  type BridgeEvent,
  type EventHandler,
  type InvokeArgs,
  type InvokeOptions,
  type UnlistenFn,
  type VantoryIpc,
  type WindowLabel,
} from './bridge'

export const app = {
  /** The program's version text. */
  getVersion: () => invoke<string>('plugin:app|version'),
}

export const process = {
  /** Ends the whole program with the given exit code. */
  exit: async (code = 0): Promise<void> => {
    await invoke('plugin:process|exit', { code })
  },
}

const currentWindow = {
  /** Starts a system move of this window; call it while the primary button is held down. */
  startDragging: async (): Promise<void> => {
    await invoke('plugin:window|start_dragging')
  },
  /** Maximizes this window, or restores it when it is maximized. */
  toggleMaximize: async (): Promise<void> => {
    await invoke('plugin:window|toggle_maximize')
  },
}

/** The window this page runs in. */
export { currentWindow as window }
