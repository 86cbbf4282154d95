// The platform layer: the bridge and one typed face per shell service. Every call rejects with
// the shell's error text, a plain string.
export {
  NO_BRIDGE,
  currentWindowLabel,
  emit,
  emitTo,
  invoke,
  isDesktop,
  listen,
  serviceUrlOverride,
  type BridgeEvent,
  type EventHandler,
  type InvokeArgs,
  type InvokeOptions,
  type UnlistenFn,
  type VantoryIpc,
  type WindowLabel,
} from './bridge'

export * as app from './app'
export * as autostart from './autostart'
export * as biometric from './biometric'
export * as crashReport from './crashReport'
export * as dialog from './dialog'
export * as fs from './fs'
export * as notification from './notification'
export * as opener from './opener'
export * as path from './path'
export * as process from './process'
export * as syncBadges from './syncBadges'
export * as transfers from './transfers'
export * as updater from './updater'
/** The window this page runs in. */
export * as window from './window'

export type { AuthenticateOptions, BiometricData, BiometricStatus, DataKey } from './biometric'
export type {
  DialogFilter,
  MessageKind,
  MessageOptions,
  OpenDialogOptions,
  SaveDialogOptions,
} from './dialog'
export type { DirEntry, FileInfo, RecursiveOptions, WriteFileOptions } from './fs'
export type { NotificationAttachment, NotificationOptions, PermissionState } from './notification'
export type { KnownDirectory } from './path'
export type { DownloadEvent, Update, UpdateMetadata } from './updater'
