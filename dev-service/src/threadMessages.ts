// What the service's threads (hashWorker.mjs, md5Worker.mjs) and their owners say to each other.

/**
 * The hasher: add a range of a file to a state (which took `count` ranges before), digest a
 * state, or drop it.
 */
export type HashRequest =
  | {
      seq: number
      op: 'add'
      key: number
      count: number
      file: string
      offset: number
      size: number
    }
  | { seq: number; op: 'digest'; key: number; count: number }
  | { seq: number; op: 'drop'; key: number }

export interface HashReply {
  seq: number
  hex?: string
  error?: string
}

/** An MD5 stream's thread: a batch of a body (handed over, and handed back), or its end. */
export type Md5Request =
  | { id: number; op: 'update'; bytes: ArrayBuffer; length: number }
  | { id: number; op: 'digest' | 'drop' }

export type Md5Reply =
  { id: number; took: number; bytes: ArrayBuffer } | { id: number; hex: string }
