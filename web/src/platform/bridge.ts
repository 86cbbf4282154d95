// The native bridge. Every other module reaches the shell through this folder.
//
// The shell injects a frozen `window.__VANTORY_IPC__` into every page of its own origin before
// the page's scripts run. Without it (a plain browser, unit tests) nothing here throws: calls
// reject with NO_BRIDGE and listeners are never called.

export const NO_BRIDGE = 'Vantory desktop bridge is not available'

export type WindowLabel = 'main' | 'tray'

export interface BridgeEvent<T = unknown> {
  event: string
  payload: T
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void
export type UnlistenFn = () => void
export type InvokeArgs = Record<string, unknown>

export interface InvokeOptions {
  /** Ask for the reply as an ArrayBuffer when the command offers bytes. */
  binary?: boolean
}

export interface VantoryIpc {
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>
  listen(event: string, handler: EventHandler): UnlistenFn
  emit(event: string, payload?: unknown): Promise<void>
  emitTo(target: string, event: string, payload?: unknown): Promise<void>
  readonly windowLabel: string
  readonly platform: string
  /** The service address of a development or test run, else "". */
  readonly serviceUrl?: string
}

declare global {
  interface Window {
    __VANTORY_IPC__?: VantoryIpc
  }
}

// Looked up on every call, so a bridge installed after this module loaded is still found.
function bridge(): VantoryIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__VANTORY_IPC__
}

export function isDesktop(): boolean {
  return bridge() !== undefined
}

/** The operating system the shell reports ("linux", "windows", "macos"), or "" outside it. */
export function hostPlatform(): string {
  return bridge()?.platform ?? ''
}

/** The service address the shell was started with (development and tests), or "". */
export function serviceUrlOverride(): string {
  const url = bridge()?.serviceUrl
  return typeof url === 'string' ? url.trim() : ''
}

/**
 * Runs a shell service (`plugin:<service>|<operation>`) or an application command (snake_case
 * name, camelCase argument keys) and resolves with its JSON reply (null when it has none), or an
 * ArrayBuffer when `binary` was asked.
 *
 * A failure rejects with the native error text: a plain one-line string, passed on exactly as the
 * bridge gives it, never wrapped in an Error. Callers show it or compare it as it is.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  const ipc = bridge()
  if (!ipc) throw NO_BRIDGE
  return (await ipc.invoke(cmd, args, options)) as T
}

/**
 * A file's bytes through a command with a binary reply. The number array of an older shell is
 * taken too; a reply without bytes rejects with "<cmd> answered no bytes for <path>".
 */
export async function invokeBytes(
  cmd: string,
  args: InvokeArgs & { path: string },
): Promise<Uint8Array<ArrayBuffer>> {
  const reply = await invoke<unknown>(cmd, args, { binary: true })
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply)
  if (ArrayBuffer.isView(reply)) {
    return new Uint8Array(reply.buffer as ArrayBuffer, reply.byteOffset, reply.byteLength)
  }
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[])
  throw `${cmd} answered no bytes for ${args.path}`
}

/** Registers a handler for an event from native code or another window. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  const ipc = bridge()
  if (!ipc) return () => {}
  return ipc.listen(event, handler as EventHandler)
}

/** Sends an event to every window, this one included. Rejects like `invoke`. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const ipc = bridge()
  if (!ipc) throw NO_BRIDGE
  await ipc.emit(event, payload)
}

/** Sends an event to the window with the given label. Rejects like `invoke`. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  const ipc = bridge()
  if (!ipc) throw NO_BRIDGE
  await ipc.emitTo(target, event, payload)
}

/**
 * The window this page runs in: the bridge's label when there is one, else the page address
 * (`?window=tray` in the query or "tray" in the fragment) decides.
 */
export function currentWindowLabel(): WindowLabel {
  const ipc = bridge()
  if (ipc) return ipc.windowLabel === 'tray' ? 'tray' : 'main'
  if (typeof location === 'undefined') return 'main'
  return location.search.includes('window=tray') || location.hash.includes('tray') ? 'tray' : 'main'
}
