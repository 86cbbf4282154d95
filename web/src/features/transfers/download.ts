// Downloads of drive entries to local files: a download address from the service (usually object
// storage, reached without the session), else the service's own download stream. The native
// mover streams the bytes into a temporary file beside the target and renames it into place, so
// no byte passes through the page and a failed or cancelled download never leaves a torn file
// under the real name.
import axios from 'axios'
import { shownName, toRequestId } from '@vantory/capabilities'
import type { EntryId } from '@vantory/types'
import { fs } from '@/platform'
import { computeFileChecksum } from '@/platform/fileCommands'
import { apiClient, apiEndpoints, getApiBaseUrl } from '@/api'
import {
  nativeAdapter,
  serviceAdapter,
  writtenFacts,
  type LocalTarget,
  type SavedFile,
} from './nativeTransport'

export interface DownloadFileData {
  id?: EntryId
  /** The file's path below the requested entries, "/" or "\" separated; a plain file's name. */
  name?: string
  url?: string
  size?: number
}

export interface DownloadUrlsReply {
  files: DownloadFileData[]
  fallback: boolean
}

/** Bytes received, total bytes (0 when unknown) and bytes per second. */
export type DownloadProgress = (received: number, total: number, speed: number) => void

export interface DownloadRequest {
  /** Local path of the file to write, "/" separated. */
  targetPath: string
  entryId?: EntryId
  fileData?: DownloadFileData
  signal?: AbortSignal
  onProgress?: DownloadProgress
  /**
   * Keep a file already at the target that differs from the download: the download then goes to
   * the first free "name (n).ext" beside it (see `saveKeepingDifferent`).
   */
  keepDifferent?: boolean
  /** Answer the SHA-256 of the file written (not with `keepDifferent`). */
  sha256?: boolean
  /** The target's folder is there: it is not made first (a missing one fails the download). */
  folderExists?: boolean
}

export interface DownloadResult {
  success: true
  /** Where the file was written: the target, or the free name beside a different file there. */
  targetPath: string
  bytesWritten: number
  /** The file's SHA-256, when it was asked for and the transport gave it. */
  sha256?: string
  /** The file's time (ms) and inode as written, when the transport gave them. */
  mtime?: number
  ino?: number
}

const HTTP_URL = /^https?:\/\//
const baseUrl = () => getApiBaseUrl().replace(/\/+$/, '')

/** An address made absolute on the service; absolute addresses and "" stay as they are. */
export function toAbsoluteApiUrl(address: string): string {
  if (!address || HTTP_URL.test(address)) return address
  return baseUrl() + (address.startsWith('/') ? address : `/${address}`)
}

/** Whether an absolute address lies outside the service (object storage, a CDN, …). */
export function isOutsideApiUrl(address: string): boolean {
  try {
    return !!address && HTTP_URL.test(address) && !address.startsWith(baseUrl())
  } catch {
    return false
  }
}

/** The download addresses of entries; a folder lists every file below it. */
export async function fetchDownloadUrls(
  ids: EntryId[],
  signal?: AbortSignal,
): Promise<DownloadUrlsReply> {
  const { data } = await apiClient.post<DownloadUrlsReply | '' | null>(
    apiEndpoints.DRIVE.DOWNLOAD_URLS,
    { ids: ids.map((id) => toRequestId(id)) },
    // In the shell over the mover's kept connections, as the bytes that follow.
    { signal, adapter: serviceAdapter() },
  )
  return data ? data : { files: [], fallback: true }
}

/** Bytes received and the total (0 when unknown). */
type ReceiveProgress = (received: number, total: number) => void

/**
 * The answer at an address streamed natively into `target` (through a temporary beside it, renamed
 * into place once whole): through the API client on the service, through the plain HTTP client
 * (no token, no signature) elsewhere. A failure leaves the target as it was.
 */
export async function fetchToFile(
  address: string,
  into: LocalTarget,
  onProgress?: ReceiveProgress,
  signal?: AbortSignal,
): Promise<SavedFile> {
  const url = toAbsoluteApiUrl(address)
  const config = {
    adapter: nativeAdapter,
    localTarget: into,
    signal,
    onDownloadProgress: (event: { loaded?: number; total?: number }) =>
      onProgress?.(event.loaded ?? 0, event.total ?? 0),
  }
  const reply = isOutsideApiUrl(url)
    ? await axios.get<SavedFile>(url, { ...config, headers: {} })
    : await apiClient.get<SavedFile>(url, config)
  return reply.data
}

/** The name of an archive of several entries: one entry's name + ".zip", else dated. */
export function archiveName(entries: { name?: string }[], now: Date = new Date()): string {
  if (entries.length === 1) return `${entries[0].name ?? 'Download'}.zip`
  return `Vantory-Download-${now.toISOString().slice(0, 10)}.zip`
}

// Names Windows reserves for devices, with or without an extension.
const RESERVED_NAME = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\.|$)/i
// Control characters and the characters Windows forbids in names.
// eslint-disable-next-line no-control-regex
const FORBIDDEN_CHARACTERS = /[\u0000-\u001f\u007f<>:"|?*]/g

/**
 * One name from the service made safe as one local path segment: no separators, control or
 * forbidden characters, no trailing dots or blanks (any that `trim` knows), no device name, and
 * its bidirectional controls written as the views show them ("[U+202E]"), so the saved name shows
 * the extension it has. A name left empty, as "." and ".." are, gives `fallback`.
 */
export function safePathSegment(name: string, fallback = 'download'): string {
  let segment = shownName(name)
    .replace(/[/\\]/g, '_')
    .replace(FORBIDDEN_CHARACTERS, '_')
    .replace(/[.\s]+$/, '')
    .trim()
  if (segment === '') return fallback
  if (RESERVED_NAME.test(segment)) segment = segment.replace(/^([^.]*)/, '$1_')
  return segment
}

/**
 * The local path of a file the service names, inside `folder`. With `keepFolders` the name's
 * "/" or "\" separated folders become subfolders (".", ".." and empty folder names are left
 * out); without, the whole name is one segment. Throws when the result would leave the folder.
 */
export function localPathFor(folder: string, name: string, keepFolders = false): string {
  const root = folder.replace(/\/+$/, '') || '/'
  const parts = keepFolders ? name.split(/[/\\]/) : [name]
  const fileName = parts.pop() ?? ''
  const folders = parts.filter((part) => part !== '' && part !== '.' && part !== '..')
  const segments = [...folders, fileName].map((part) => safePathSegment(part))
  const inside = root === '/' ? '/' : `${root}/`
  const path = inside + segments.join('/')
  if (!path.startsWith(inside) || segments.some((s) => s === '.' || s === '..')) {
    throw new Error(`Refusing to write outside ${root}: ${name}`)
  }
  return path
}

/** Everything before the last "/"; "" without one. */
const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf('/')))

/**
 * Where the mover writes `targetPath`: its folder, made first. A folder that cannot be made
 * fails the transfer, which reports it.
 */
export async function localTargetFor(targetPath: string): Promise<LocalTarget> {
  const folder = folderOf(targetPath)
  if (folder) await fs.mkdir(folder, { recursive: true }).catch(() => {})
  return targetIn(targetPath)
}

const targetIn = (targetPath: string): LocalTarget => {
  const folder = folderOf(targetPath)
  return { target: targetPath, folder: folder || (targetPath.startsWith('/') ? '/' : '') }
}

/** Brings one file of the drive to `targetPath` (beside it, see `keepDifferent`). */
export async function downloadToPath(request: DownloadRequest): Promise<DownloadResult> {
  if (!request.keepDifferent) return downloadInto(request)
  const { path, bytes } = await saveKeepingDifferent(
    request.targetPath,
    async (targetPath) => (await downloadInto({ ...request, targetPath })).bytesWritten,
  )
  return { success: true, targetPath: path, bytesWritten: bytes }
}

async function downloadInto(request: DownloadRequest): Promise<DownloadResult> {
  const { targetPath, entryId, signal, onProgress } = request
  const started = Date.now()
  const report = (received: number, total: number) => {
    const seconds = Math.max(0.001, (Date.now() - started) / 1000)
    onProgress?.(received, total, received / seconds)
  }

  let fileData = request.fileData
  if (!fileData?.url && entryId !== undefined && entryId !== null) {
    try {
      fileData = (await fetchDownloadUrls([entryId], signal)).files[0] ?? fileData
    } catch (error) {
      console.warn('Could not resolve download URL, will attempt fallback:', String(error))
    }
  }

  const knownSize = fileData?.size ?? 0
  const progress = (received: number, total: number) => report(received, total || knownSize)
  // The bytes go natively into a temporary beside the target; its folder is made first.
  let target: LocalTarget | undefined
  const into = async () =>
    (target ??= {
      ...(request.folderExists ? targetIn(targetPath) : await localTargetFor(targetPath)),
      ...(request.sha256 ? { sha256: true } : {}),
    })
  let saved: SavedFile | null = null
  if (fileData?.url) {
    try {
      saved = await fetchToFile(fileData.url, await into(), progress, signal)
    } catch (error) {
      console.warn('Direct URL fetch failed, falling back to server stream:', String(error))
    }
  }

  if (!saved) {
    const id = entryId ?? fileData?.id
    if (id === undefined || id === null) {
      throw new Error(`Cannot download file: no entryId or URL available for ${targetPath}`)
    }
    const reply = await apiClient.post<SavedFile>(
      apiEndpoints.DRIVE.DIRECT_DOWNLOAD,
      { ids: [toRequestId(id)] },
      {
        adapter: nativeAdapter,
        localTarget: await into(),
        signal,
        onDownloadProgress: (event) => progress(event.loaded ?? 0, event.total ?? 0),
      },
    )
    saved = reply.data
  }

  report(saved.bytes, saved.bytes)
  return {
    success: true,
    targetPath,
    bytesWritten: saved.bytes,
    ...writtenFacts(saved),
  }
}

// ---- A file already at the target

/**
 * The n-th name beside `name` as uploads' "Keep Both" makes it on the service: "name (n).ext",
 * the extension from the last dot (none for a name that only starts with one).
 */
export function keepBothName(name: string, n: number): string {
  const dot = name.lastIndexOf('.')
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  return `${stem} (${n})${extension}`
}

// Paths a running download of this window writes to, taken though no file may be there yet.
const writing = new Set<string>()

/**
 * Takes `path` for a download into `writing` (the download gives it back when it ends), or when
 * something is there or being written there the first of "name (1).ext", "name (2).ext" … beside
 * it that is free; `taken`: the path itself was.
 */
async function claimPath(path: string): Promise<{ path: string; taken: boolean }> {
  const cut = path.lastIndexOf('/') + 1
  for (let n = 0; n <= 10_000; n++) {
    const candidate = n === 0 ? path : path.slice(0, cut) + keepBothName(path.slice(cut), n)
    // Looked up, then taken with no wait between: two downloads never take the same name.
    if ((await fs.exists(candidate)) || writing.has(candidate)) continue
    writing.add(candidate)
    return { path: candidate, taken: n > 0 }
  }
  throw new Error(`No free name beside ${path}`)
}

/**
 * Whether the file at `path` holds the same bytes as the `bytes` long file at `copy`: a regular
 * file (no link) of that size with the same SHA-256. Anything unsure answers no.
 */
async function sameBytes(path: string, copy: string, bytes: number): Promise<boolean> {
  try {
    const info = await fs.lstat(path)
    if (!info.isFile || info.isSymlink || info.size !== bytes) return false
    const [held, fetched] = await Promise.all([
      computeFileChecksum(path),
      computeFileChecksum(copy),
    ])
    return held === fetched
  } catch (error) {
    console.warn('[Transfers] Could not compare with the file at the target:', String(error))
    return false
  }
}

/**
 * Saves through `save` (given the path to write, answering the bytes written) to `targetPath`,
 * keeping a file already there that differs: the bytes then go to the first free "name (n).ext"
 * beside it, and replace the target only when they turn out the same. Answers where they are.
 */
export async function saveKeepingDifferent(
  targetPath: string,
  save: (path: string) => Promise<number>,
): Promise<{ path: string; bytes: number }> {
  const { path, taken } = await claimPath(targetPath)
  try {
    const bytes = await save(path)
    if (!taken || !(await sameBytes(targetPath, path, bytes))) return { path, bytes }
    try {
      await fs.rename(path, targetPath)
      return { path: targetPath, bytes }
    } catch (error) {
      console.warn('[Transfers] Could not replace the same file at the target:', String(error))
      return { path, bytes }
    }
  } finally {
    writing.delete(path)
  }
}
