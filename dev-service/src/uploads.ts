// Upload sessions (UPLOADS.md): what each one expects, the chunks it holds on disk, and how its
// parts or chunks become one file. The parts of s3 uploads are held by the object store.
import { createHash, randomBytes, randomUUID } from 'node:crypto'
import {
  createReadStream,
  createWriteStream,
  linkSync,
  mkdirSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { join } from 'node:path'
import { Readable } from 'node:stream'
import { pipeline } from 'node:stream/promises'
import type { ObjectStore, StoredObject } from './objectStore.js'

const MiB = 1024 * 1024
const SESSION_TTL_MS = 24 * 3600 * 1000

export const UPLOAD_METHODS = ['auto', 's3-direct', 's3-multipart', 'chunked', 'none'] as const
export type UploadMethod = (typeof UPLOAD_METHODS)[number]
export type Transport = 's3-direct' | 's3-multipart' | 'chunked'
export type Behavior = 'keep_both' | 'skip' | 'replace'

export interface UploadSettings {
  upload_method: UploadMethod
  part_size: number
  chunk_size: number
  direct_max_bytes: number
  dedup: boolean
}

export const defaultUploadSettings = (): UploadSettings => ({
  upload_method: 'auto',
  part_size: 8 * MiB,
  chunk_size: 5 * MiB,
  direct_max_bytes: 8 * MiB,
  dedup: true,
})

/** Where the finished file goes; finalize may restate it. */
export interface Target {
  parent_id: number | null
  /** Folder names below the parent, created when missing. */
  folders: string[]
  behavior: Behavior
}

export type SessionState = 'open' | 'finalizing' | 'completed' | 'aborted' | 'expired'

export interface UploadSession {
  upload_id: string
  userId: number
  method: Transport
  filename: string
  size: number
  mime: string
  target: Target
  is_vault: boolean
  checksum: string | null
  /** The size of a part or chunk; the whole size for s3-direct. */
  unit: number
  /** How many parts or chunks (at least 1). */
  total: number
  state: SessionState
  expiresAt: number
  /** Chunk indexes held on disk (chunked). */
  chunks: Set<number>
}

/** A file, or `size` bytes of it from `offset`. */
export type Source = string | { file: string; offset: number; size: number }

/** A session's content: its size and SHA-256, and the file that holds it. */
export interface Assembled {
  size: number
  sha256: string
  /** The file, which the caller moves away or leaves to `release`. */
  claim(): string
  /** Removes what is left of the content. */
  release(): void
}

export class Uploads {
  settings = defaultUploadSettings()
  private readonly sessions = new Map<string, UploadSession>()

  constructor(
    private readonly root: string,
    readonly store: ObjectStore,
    private readonly now: () => number,
  ) {}

  /** The transport for a file of `size` bytes under the settings; null: no sessions. */
  transportFor(size: number): Transport | null {
    const method = this.settings.upload_method
    if (method === 'none') return null
    if (method !== 'auto') return method
    return size <= this.settings.direct_max_bytes ? 's3-direct' : 's3-multipart'
  }

  open(
    fields: Omit<UploadSession, 'upload_id' | 'unit' | 'total' | 'state' | 'expiresAt' | 'chunks'>,
  ): UploadSession {
    const unit =
      fields.method === 's3-multipart'
        ? this.settings.part_size
        : fields.method === 'chunked'
          ? this.settings.chunk_size
          : fields.size
    const session: UploadSession = {
      ...fields,
      upload_id: randomUUID(),
      unit,
      total: fields.method === 's3-direct' ? 1 : Math.max(1, Math.ceil(fields.size / unit)),
      state: 'open',
      expiresAt: this.now() + SESSION_TTL_MS,
      chunks: new Set(),
    }
    this.sessions.set(session.upload_id, session)
    if (session.method === 'chunked') mkdirSync(this.chunkDir(session), { recursive: true })
    else {
      this.store.openUpload(
        session.upload_id,
        (n) => this.expectedBytes(session, n || 1),
        session.method === 's3-multipart' ? (n) => (n - 1) * session.unit : undefined,
      )
    }
    return session
  }

  /** The session, or 404 when it is unknown (or another account's), 410 when it has ended. */
  find(userId: number, uploadId: unknown): UploadSession | 404 | 410 {
    const session = typeof uploadId === 'string' ? this.sessions.get(uploadId) : undefined
    if (!session || session.userId !== userId) return 404
    if (session.state === 'open' && this.now() > session.expiresAt) this.end(session, 'expired')
    return session.state === 'open' || session.state === 'finalizing' ? session : 410
  }

  list(userId?: number): UploadSession[] {
    return [...this.sessions.values()].filter((s) => userId === undefined || s.userId === userId)
  }

  byId(uploadId: string): UploadSession | undefined {
    return this.sessions.get(uploadId)
  }

  /** Ends a session and removes what it held; it then answers 410. */
  end(session: UploadSession, state: 'completed' | 'aborted' | 'expired'): void {
    session.state = state
    session.chunks.clear()
    this.store.closeUpload(session.upload_id)
    rmSync(this.chunkDir(session), { recursive: true, force: true })
  }

  /** Ends a session and forgets it: it then answers 404. */
  forget(session: UploadSession): void {
    this.end(session, 'aborted')
    this.sessions.delete(session.upload_id)
  }

  /** Bytes of part `n` (1-based): the unit, the last one the rest. */
  expectedBytes(session: UploadSession, n: number): number {
    return n < session.total ? session.unit : session.size - session.unit * (session.total - 1)
  }

  private chunkDir(session: UploadSession) {
    return join(this.root, 'chunks', session.upload_id)
  }

  chunkFile(session: UploadSession, index: number) {
    return join(this.chunkDir(session), `chunk-${index}`)
  }

  saveChunk(session: UploadSession, index: number, bytes: Buffer): void {
    const file = this.chunkFile(session, index)
    const temp = `${file}.${randomBytes(6).toString('hex')}.tmp`
    writeFileSync(temp, bytes)
    // A chunk sent again replaces the earlier one whole, even while a finalize reads it.
    renameSync(temp, file)
    session.chunks.add(index)
  }

  /**
   * The content made of `sources` in order, in a new file of its own, with its size and
   * SHA-256. A single whole file is hard-linked, not copied: a part or chunk sent again
   * meanwhile replaces the source's name, not this file.
   */
  async assemble(sources: Source[]): Promise<Assembled> {
    mkdirSync(join(this.root, 'incoming'), { recursive: true })
    const file = join(this.root, 'incoming', randomUUID())
    const hash = createHash('sha256')
    let size = 0
    const open = (source: Source) =>
      typeof source === 'string'
        ? createReadStream(source)
        : createReadStream(source.file, {
            start: source.offset,
            end: source.offset + source.size - 1,
          })
    try {
      if (sources.length === 1 && typeof sources[0] === 'string') {
        linkSync(sources[0], file)
        for await (const chunk of createReadStream(file) as AsyncIterable<Buffer>) {
          hash.update(chunk)
          size += chunk.length
        }
      } else {
        async function* read() {
          for (const source of sources) {
            if (typeof source !== 'string' && source.size === 0) continue
            for await (const chunk of open(source) as AsyncIterable<Buffer>) {
              hash.update(chunk)
              size += chunk.length
              yield chunk
            }
          }
        }
        await pipeline(Readable.from(read()), createWriteStream(file))
      }
    } catch (error) {
      rmSync(file, { force: true })
      throw error
    }
    return {
      size,
      sha256: hash.digest('hex'),
      claim: () => file,
      release: () => rmSync(file, { force: true }),
    }
  }

  /**
   * The content of a multipart session from the parts the store holds (`parts`, the records a
   * finalize checked, in order): taken from the store's assembly where it can, at a cost that
   * grows with the number of parts, else assembled from them. Null when one of them was sent
   * again meanwhile: what was read could be the other copy, or a mix of both.
   */
  async completeParts(session: UploadSession, parts: StoredObject[]): Promise<Assembled | null> {
    const id = session.upload_id
    const done = await this.store.complete(id, parts)
    if (!done) {
      if (!this.store.holds(id, parts)) return null
      const assembled = await this.assemble(parts)
      if (this.store.holds(id, parts)) return assembled
      assembled.release()
      return null
    }
    let file: string | null = null
    return {
      size: done.size,
      sha256: done.sha256,
      claim: () => (file = done.claim()),
      release: () => {
        if (file !== null) rmSync(file, { force: true })
      },
    }
  }
}
