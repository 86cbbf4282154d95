// A stand-in for the native bridge, for tests. It behaves like the real one: replies are
// promises, failures reject with a plain string, listeners get `{ event, payload }`.
import type {
  EventHandler,
  InvokeArgs,
  InvokeOptions,
  UnlistenFn,
  VantoryIpc,
} from '@/platform/bridge'

export type FakeHandler = (
  args: InvokeArgs | undefined,
  options: InvokeOptions | undefined,
) => unknown

export interface FakeCall {
  cmd: string
  args: InvokeArgs | undefined
  options: InvokeOptions | undefined
}

export interface FakeEmit {
  /** The target window for `emitTo`; absent for `emit`. */
  target?: string
  event: string
  payload: unknown
}

export interface FakeBridgeOptions {
  windowLabel?: string
  platform?: string
  /** The service address of a test run, as the shell passes it. */
  serviceUrl?: string
}

export interface FakeBridge {
  readonly calls: FakeCall[]
  readonly emitted: FakeEmit[]
  /** Delivers an event to this window's listeners, as native code or another window would. */
  deliver(event: string, payload?: unknown): void
  /** Number of listeners currently registered for the event. */
  listenerCount(event: string): number
  uninstall(): void
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

/**
 * Installs `window.__VANTORY_IPC__` answering each command with its handler. A handler may
 * return a value or a promise; throwing (or rejecting) makes `invoke` reject with that text.
 * A command without a handler rejects with "unknown command: <cmd>".
 */
export function installFakeBridge(
  handlers: Record<string, FakeHandler> = {},
  { windowLabel = 'main', platform = 'linux', serviceUrl }: FakeBridgeOptions = {},
): FakeBridge {
  const calls: FakeCall[] = []
  const emitted: FakeEmit[] = []
  const listeners = new Map<string, Set<EventHandler>>()

  const deliver = (event: string, payload?: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload })
  }

  const ipc: VantoryIpc = Object.freeze({
    windowLabel,
    platform,
    ...(serviceUrl === undefined ? {} : { serviceUrl }),
    async invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions) {
      calls.push({ cmd, args, options })
      const handler = handlers[cmd]
      if (!handler) throw `unknown command: ${cmd}`
      try {
        const reply = await handler(args, options)
        return reply === undefined ? null : reply
      } catch (error) {
        throw errorText(error)
      }
    },
    listen(event: string, handler: EventHandler): UnlistenFn {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(handler)
      return () => void set.delete(handler)
    },
    async emit(event: string, payload?: unknown) {
      emitted.push({ event, payload })
      deliver(event, payload)
    },
    async emitTo(target: string, event: string, payload?: unknown) {
      emitted.push({ target, event, payload })
      if (target === windowLabel) deliver(event, payload)
    },
  })

  Object.defineProperty(window, '__VANTORY_IPC__', { value: ipc, configurable: true })

  return {
    calls,
    emitted,
    deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      if (window.__VANTORY_IPC__ === ipc) delete window.__VANTORY_IPC__
    },
  }
}
