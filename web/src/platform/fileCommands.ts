// The native file commands the upload engine reads local files with: a byte range of a file and
// the SHA-256 of a whole file. Each rejects with the command's error text.
import { invoke } from './bridge'

function bytesOf(reply: unknown): Uint8Array<ArrayBuffer> | null {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply)
  if (ArrayBuffer.isView(reply)) {
    return new Uint8Array(reply.buffer as ArrayBuffer, reply.byteOffset, reply.byteLength)
  }
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[])
  return null
}

/**
 * Bytes [offset, offset + size) of a local file, fewer at its end. Asked for in binary; the
 * number array of an older shell is taken too, and a reply without bytes rejects.
 */
export async function readFileChunk(
  path: string,
  offset: number,
  size: number,
): Promise<Uint8Array<ArrayBuffer>> {
  const reply = await invoke<unknown>('read_file_chunk', { path, offset, size }, { binary: true })
  const bytes = bytesOf(reply)
  if (!bytes) throw `read_file_chunk answered no bytes for ${path}`
  return bytes
}

/** SHA-256 of the whole file: 64 hex digits. */
export const computeFileChecksum = (path: string) =>
  invoke<string>('compute_file_checksum', { path })
