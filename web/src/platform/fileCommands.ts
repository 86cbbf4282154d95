// The native file commands that read local files: a byte range of a file and the SHA-256 of a
// whole file (the upload engine's checksum; its bytes go through the mover, see transfers.ts).
// Each rejects with the command's error text.
import { invoke, invokeBytes } from './bridge'

/**
 * Bytes [offset, offset + size) of a local file, fewer at its end. Asked for in binary; the
 * number array of an older shell is taken too, and a reply without bytes rejects.
 */
export const readFileChunk = (path: string, offset: number, size: number) =>
  invokeBytes('read_file_chunk', { path, offset, size })

/** SHA-256 of the whole file: 64 hex digits. */
export const computeFileChecksum = (path: string) =>
  invoke<string>('compute_file_checksum', { path })
