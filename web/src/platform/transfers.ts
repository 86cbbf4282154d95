// The native byte mover: it PUTs or POSTs a byte range of a local file (or a multipart form
// around it) and streams answers into files, so no byte of a local file passes through the page;
// it also sends the page's own requests of text (`send`) over the same kept connections.
// Each transfer has an id the page chooses; `cancel` stops it, and its progress arrives as
// `transfer://progress` events, which one listener hands to the transfer of that id.
import { invoke, listen, type UnlistenFn } from './bridge'

export type Headers = Record<string, string>

/** The multipart form of a `put`: text fields in order, then the file part with the range. */
export interface PutForm {
  fields: [name: string, value: string][]
  file: { field: string; filename: string; contentType: string }
}

export interface PutArgs {
  id: string
  url: string
  method: 'PUT' | 'POST'
  headers: Headers
  /** Absolute path of a regular file. */
  path: string
  offset?: number
  /** Bytes from `offset`; the rest of the file when absent. */
  length?: number
  form?: PutForm
}

export interface GetArgs {
  id: string
  url: string
  method?: 'GET' | 'POST'
  headers: Headers
  /** Request body text (a POST's JSON). */
  body?: string
  /** Absolute path of the file to write, inside `folder`. */
  target: string
  /** An existing absolute folder the target must stay inside. */
  folder: string
  /** A partial kept by an earlier `get` of this target. */
  resumeFrom?: { temporary: string; offset: number }
  /** Keep the temporary of a transfer that failed, to resume it. */
  keepPartial?: boolean
  /** Answer the SHA-256 of the whole file written (a resumed partial's bytes included). */
  sha256?: boolean
}

export type SendMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'

export interface SendArgs {
  id: string
  url: string
  method?: SendMethod
  headers: Headers
  /** Request body text (none with GET). */
  body?: string
}

/** An answer: headers by lower-cased name, the first MiB of the body as text. */
export interface Answer {
  status: number
  headers: Headers
  body: string
  bodyTruncated: boolean
}

export interface PutAnswer extends Answer {
  /** Body bytes sent. */
  bytes: number
}

/** A 2xx answer whose body now is the file at `path`. */
export interface Saved {
  status: number
  headers: Headers
  /** The file's size. */
  bytes: number
  path: string
  /** The file's SHA-256 (64 lower-case hex digits), when it was asked for. */
  sha256?: string
  /** The file's modification time (ms) and inode as written; its rename kept them. */
  mtime?: number
  ino?: number
}

export type FailureKind = 'cancelled' | 'network' | 'file'

/** No answer came, or the body was cut: nothing was written under the target. */
export interface Failure {
  failure: FailureKind
  message: string
  /** The temporary kept by `keepPartial`. */
  partial?: { temporary: string; bytes: number }
}

/**
 * The last progress report of a transfer, when it had not reached the page as an event before
 * the reply was ready: the reply carries it instead (`progress` of a reply).
 */
export interface LastProgress {
  bytes: number
  total: number
}

export type PutReply = (PutAnswer | Failure) & { progress?: LastProgress }
export type GetReply = (Saved | Answer | Failure) & { progress?: LastProgress }
export type SendReply = Answer | Failure

export interface Progress {
  id: string
  /** Bytes sent (put) or in the file (get, a resumed offset included). */
  bytes: number
  /** The length of a put, the expected size of a get; 0 when unknown. */
  total: number
}

export const isFailure = (reply: PutReply | GetReply | SendReply): reply is Failure =>
  'failure' in reply

/**
 * Sends the range and resolves with the answer, whatever its status, or the failure. Rejects
 * (with the shell's text) only when the transfer is refused: its address, headers or path.
 */
export const put = (args: PutArgs) => invoke<PutReply>('plugin:transfer|put', { ...args })

/** Streams the answer into `target` (through a temporary beside it); resolves like `put`. */
export const get = (args: GetArgs) => invoke<GetReply>('plugin:transfer|get', { ...args })

/**
 * Sends the text over the mover's kept connections and resolves with the answer (up to 64 MiB of
 * body), whatever its status, or the failure; rejects like `put` when refused.
 */
export const send = (args: SendArgs) => invoke<SendReply>('plugin:transfer|send', { ...args })

/** Stops this window's transfer of that id; false when none is running. */
export const cancel = (id: string) => invoke<boolean>('plugin:transfer|cancel', { id })

const watchers = new Map<string, (progress: Progress) => void>()
let unlisten: UnlistenFn | null = null

/**
 * Calls `handler` with the progress of the transfer of that id until the returned function is
 * called. Registers for the event while any transfer is watched.
 */
export function onProgress(id: string, handler: (progress: Progress) => void): UnlistenFn {
  watchers.set(id, handler)
  unlisten ??= listen<Progress>('transfer://progress', ({ payload }) => {
    if (payload && typeof payload.id === 'string') watchers.get(payload.id)?.(payload)
  })
  return () => {
    if (watchers.get(id) !== handler) return
    watchers.delete(id)
    if (watchers.size === 0) {
      unlisten?.()
      unlisten = null
    }
  }
}

let counter = 0

/** An id no other transfer of this window has. */
export function newTransferId(): string {
  counter += 1
  return `t${Date.now().toString(36)}-${counter}-${Math.random().toString(36).slice(2, 8)}`
}
