// The native file commands the upload engine reads local files with: a byte range of a file and
// the SHA-256 of a whole file. Each rejects with the command's error text.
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
