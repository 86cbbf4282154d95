// MD5 of bodies as they arrive, on threads of their own: an object store takes parts in
// parallel, and hashing them all on the main thread would make it the slowest link of every
// upload. Small bodies are hashed in place, where a thread's round trip would cost more.
import { createHash } from 'node:crypto'
import { availableParallelism } from 'node:os'
import { Worker } from 'node:worker_threads'
import type { Md5Reply, Md5Request } from './threadMessages.js'

/** One body's MD5, fed its chunks in order. */
export interface Md5Stream {
  /** Takes a chunk; the promise, when there is one, settles once the thread caught up. */
  update(chunk: Buffer): Promise<void> | void
  /** The lower-case hex MD5 of every chunk taken. */
  digest(): Promise<string>
  /** Forgets the body (it was cut or refused). */
  drop(): void
}

/** Bodies below this many bytes are hashed on the calling thread. */
export const IN_PLACE_BYTES = 1024 * 1024
/** Bytes of one body handed to its thread and not hashed yet, before the body waits. */
const IN_FLIGHT_BYTES = 8 * 1024 * 1024
/** Chunks are copied into batches of this size, each handed to the thread whole. */
const BATCH_BYTES = 1024 * 1024

interface Pending {
  lane: Lane
  inFlight: number
  /** Batches back from the thread, to be filled again. */
  free: ArrayBuffer[]
  failed: Error | null
  caughtUp: (() => void) | null
  digested: ((reply: { hex?: string; error?: Error }) => void) | null
}

interface Lane {
  worker: Worker
  bodies: number
}

function inPlace(): Md5Stream {
  const hash = createHash('md5')
  return {
    update: (chunk) => void hash.update(chunk),
    digest: async () => hash.digest('hex'),
    drop: () => {},
  }
}

export class Md5Streams {
  private readonly lanes: (Lane | null)[]
  private readonly pending = new Map<number, Pending>()
  private nextId = 1

  constructor(threads = Math.min(4, availableParallelism())) {
    this.lanes = new Array<Lane | null>(Math.max(1, threads)).fill(null)
  }

  /** A stream for a body of `size` bytes (NaN: not said). */
  open(size: number): Md5Stream {
    if (size < IN_PLACE_BYTES) return inPlace()
    const lane = this.leastBusy()
    const id = this.nextId++
    const body: Pending = {
      lane,
      inFlight: 0,
      free: [],
      failed: null,
      caughtUp: null,
      digested: null,
    }
    this.pending.set(id, body)
    lane.bodies++
    const end = () => {
      if (!this.pending.delete(id)) return false
      lane.bodies--
      return true
    }
    let batch: Uint8Array | null = null
    let filled = 0
    const flush = () => {
      if (!batch || filled === 0) return
      const bytes = batch.buffer as ArrayBuffer
      body.inFlight += filled
      lane.worker.postMessage({ id, op: 'update', bytes, length: filled } satisfies Md5Request, [
        bytes,
      ])
      batch = null
      filled = 0
    }
    return {
      update: (chunk) => {
        if (body.failed) throw body.failed
        for (let at = 0; at < chunk.length;) {
          batch ??= new Uint8Array(body.free.pop() ?? new ArrayBuffer(BATCH_BYTES))
          const take = Math.min(chunk.length - at, BATCH_BYTES - filled)
          batch.set(chunk.subarray(at, at + take), filled)
          filled += take
          at += take
          if (filled === BATCH_BYTES) flush()
        }
        if (body.inFlight <= IN_FLIGHT_BYTES) return
        return new Promise<void>((resolve) => (body.caughtUp = resolve)).then(() => {
          if (body.failed) throw body.failed
        })
      },
      digest: () =>
        new Promise<string>((resolve, reject) => {
          if (body.failed) return reject(body.failed)
          flush()
          body.digested = (reply) => {
            end()
            if (reply.error || reply.hex === undefined) reject(reply.error ?? new Error('no MD5'))
            else resolve(reply.hex)
          }
          lane.worker.postMessage({ id, op: 'digest' } satisfies Md5Request)
        }),
      drop: () => {
        if (end()) lane.worker.postMessage({ id, op: 'drop' } satisfies Md5Request)
      },
    }
  }

  private leastBusy(): Lane {
    let best = -1
    for (let i = 0; i < this.lanes.length; i++) {
      const lane = this.lanes[i]
      if (!lane) {
        best = i
        break
      }
      if (best < 0 || lane.bodies < this.lanes[best]!.bodies) best = i
    }
    return (this.lanes[best] ??= this.start(best))
  }

  private start(index: number): Lane {
    const worker = new Worker(new URL('./md5Worker.mjs', import.meta.url))
    worker.unref()
    const lane: Lane = { worker, bodies: 0 }
    worker.on('message', (reply: Md5Reply) => {
      const body = this.pending.get(reply.id)
      if (!body) return
      if ('took' in reply) {
        body.inFlight -= reply.took
        body.free.push(reply.bytes)
        if (body.inFlight <= IN_FLIGHT_BYTES / 2 && body.caughtUp) {
          const resume = body.caughtUp
          body.caughtUp = null
          resume()
        }
      } else body.digested?.({ hex: reply.hex })
    })
    worker.on('error', (error) => {
      // Every body on the thread fails; the next one starts a fresh thread.
      if (this.lanes[index] === lane) this.lanes[index] = null
      for (const [id, body] of this.pending) {
        if (body.lane !== lane) continue
        body.failed = error
        body.caughtUp?.()
        body.digested?.({ error })
        this.pending.delete(id)
      }
    })
    return lane
  }

  async close(): Promise<void> {
    const lanes = this.lanes.splice(0, this.lanes.length, ...this.lanes.map(() => null))
    await Promise.all(lanes.map((lane) => lane?.worker.terminate()))
  }
}
