// For benches: the byte mover's double on a worker thread (`moverWorker.mjs`), so that a test's
// thread carries what the page's does in the app and not the shell's work as well. The handlers
// go into the fake bridge as the in-thread double's do.
import type { FakeHandler } from './fakeBridge'
import type { FakeMoverOptions } from './fakeMover'

interface WorkerMessage {
  ready?: true
  id?: number
  ok?: unknown
  error?: string
  event?: string
  payload?: unknown
}
interface WorkerThread {
  on(event: 'message', listener: (message: WorkerMessage) => void): void
  on(event: 'error', listener: (error: Error) => void): void
  postMessage(message: unknown): void
  terminate(): Promise<number>
}
const { Worker } = (
  globalThis as unknown as {
    process: {
      getBuiltinModule(id: 'node:worker_threads'): {
        Worker: new (path: string, options: { workerData: unknown }) => WorkerThread
      }
    }
  }
).process.getBuiltinModule('node:worker_threads')

export interface MoverInWorker {
  handlers: Record<string, FakeHandler>
  stop(): Promise<void>
}

/** The mover's double started on its thread; resolves once it answers calls. */
export async function moverInWorker({
  serviceUrl = '',
  emit,
}: FakeMoverOptions): Promise<MoverInWorker> {
  // By its path (the page's URL class, happy-dom's, is not Node's).
  const script = `${(import.meta as ImportMeta & { dirname: string }).dirname}/moverWorker.mjs`
  const worker = new Worker(script, { workerData: { serviceUrl } })
  const waiting = new Map<
    number,
    { resolve(value: unknown): void; reject(reason: unknown): void }
  >()
  let next = 0
  let started: () => void = () => {}
  let failedToStart: (error: Error) => void = () => {}
  const ready = new Promise<void>((resolve, reject) => {
    started = resolve
    failedToStart = reject
  })
  worker.on('message', (message) => {
    if (message.ready) return started()
    if (message.event !== undefined) return emit(message.event, message.payload)
    const call = waiting.get(message.id!)
    waiting.delete(message.id!)
    if (message.error !== undefined) call?.reject(message.error)
    else call?.resolve(message.ok)
  })
  worker.on('error', (error) => {
    failedToStart(error)
    for (const call of waiting.values()) call.reject(String(error))
    waiting.clear()
  })
  await ready
  const forward =
    (cmd: string): FakeHandler =>
    (args) =>
      new Promise((resolve, reject) => {
        const id = next++
        waiting.set(id, { resolve, reject })
        worker.postMessage({ id, cmd, args })
      })
  const handlers = Object.fromEntries(
    ['put', 'get', 'send', 'cancel'].map((op) => [
      `plugin:transfer|${op}`,
      forward(`plugin:transfer|${op}`),
    ]),
  )
  return {
    handlers,
    async stop() {
      await worker.terminate()
    },
  }
}
