// Bytes written to a local file through a hidden temporary beside it and a rename, so a failed
// or cancelled write never leaves a torn file under the real name.
import { RequestCancelledError } from '@vantory/upload-core'
import { fs } from '@/platform'

// Bytes per write: the bridge carries each as one Base64 text.
const WRITE_CHUNK = 8 * 1024 * 1024

export async function writeFileReplacing(target: string, bytes: Uint8Array, signal?: AbortSignal) {
  const slash = target.lastIndexOf('/')
  const folder = target.slice(0, Math.max(0, slash))
  // A folder that cannot be made fails the write below, which reports it.
  if (folder) await fs.mkdir(folder, { recursive: true }).catch(() => {})
  const tag = Math.random().toString(36).slice(2, 10)
  const temporary = `${target.slice(0, slash + 1)}.${target.slice(slash + 1)}.${tag}.vtpart`
  try {
    let offset = 0
    do {
      if (signal?.aborted) throw new RequestCancelledError('Transfer cancelled')
      const end = Math.min(offset + WRITE_CHUNK, bytes.length)
      await fs.writeFile(temporary, bytes.subarray(offset, end), { append: offset > 0 })
      offset = end
    } while (offset < bytes.length)
    await fs.rename(temporary, target)
  } catch (error) {
    await fs
      .remove(temporary)
      .catch((reason: unknown) => console.warn(`[Transfers] ${temporary} left behind:`, reason))
    throw error
  }
}
