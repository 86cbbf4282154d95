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
