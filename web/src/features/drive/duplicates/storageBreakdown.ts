// The storage analyzer's figures over the files of the current listing: bytes per kind of file
// with their share, the large files, and the account's capacity line.
import type { DriveEntry, User } from '@vantory/types'
import { formatBytes } from '@vantory/utils'

export type StorageCategory =
  'videos' | 'photos' | 'audio' | 'documents' | 'archives' | 'code_other'

interface CategoryRule {
  category: StorageCategory
  types: readonly string[]
  mimePrefix?: string
  mimes?: readonly string[]
  extensions: readonly string[]
}

/** In order: a file counts in the first kind it matches; anything else is code and other. */
const RULES: readonly CategoryRule[] = [
  {
    category: 'videos',
    types: ['video'],
    mimePrefix: 'video/',
    extensions: ['mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v', '3gp'],
  },
  {
    category: 'photos',
    types: ['image'],
    mimePrefix: 'image/',
    extensions: [
      'jpg',
      'jpeg',
      'png',
      'webp',
      'svg',
      'gif',
      'bmp',
      'avif',
      'ico',
      'tiff',
      'heic',
      'heif',
    ],
  },
  {
    category: 'audio',
    types: ['audio'],
    mimePrefix: 'audio/',
    extensions: ['mp3', 'wav', 'ogg', 'flac', 'm4a', 'aac', 'wma'],
  },
  {
    category: 'documents',
    types: ['document', 'pdf'],
    mimes: ['application/pdf'],
    extensions: ['pdf', 'doc', 'docx', 'txt', 'rtf', 'xls', 'xlsx', 'ppt', 'pptx'],
  },
  { category: 'archives', types: [], extensions: ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'iso'] },
]

export const STORAGE_CATEGORIES: readonly StorageCategory[] = [
  ...RULES.map((r) => r.category),
  'code_other',
]

/** Files of at least this many bytes (50 MiB) are listed as large. */
export const LARGE_FILE_BYTES = 52_428_800

/** What the capacity line shows for an account without a limit (1000 GiB). */
export const DEFAULT_STORAGE_LIMIT = 1_073_741_824_000

/** The entry's extension, else the text after the name's last ".", in lower case. */
export function extensionOf(file: DriveEntry): string {
  if (file.extension) return file.extension.toLowerCase()
  const name = file.name ?? ''
  return name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : ''
}

export function categoryOf(file: DriveEntry): StorageCategory {
  const type = file.type ?? ''
  const mime = file.mime ?? ''
  const extension = extensionOf(file)
  const rule = RULES.find(
    (r) =>
      r.types.includes(type) ||
      (r.mimePrefix !== undefined && mime.startsWith(r.mimePrefix)) ||
      (r.mimes?.includes(mime) ?? false) ||
      r.extensions.includes(extension),
  )
  return rule?.category ?? 'code_other'
}

const sizeOf = (file: DriveEntry) =>
  typeof file.size === 'number' && Number.isFinite(file.size) ? file.size : 0

export interface CategoryShare {
  category: StorageCategory
  bytes: number
  /** Whole percent of all bytes. */
  percent: number
}

export interface StorageBreakdown {
  categories: CategoryShare[]
  totalBytes: number
}

/** Bytes per kind in the order of STORAGE_CATEGORIES; with no bytes at all, every share is 0 %. */
export function storageBreakdown(files: readonly DriveEntry[]): StorageBreakdown {
  const bytes = new Map<StorageCategory, number>(STORAGE_CATEGORIES.map((c) => [c, 0]))
  let totalBytes = 0
  for (const file of files) {
    const size = sizeOf(file)
    const category = categoryOf(file)
    bytes.set(category, bytes.get(category)! + size)
    totalBytes += size
  }
  const whole = totalBytes > 0 ? totalBytes : 1
  return {
    totalBytes,
    categories: STORAGE_CATEGORIES.map((category) => ({
      category,
      bytes: bytes.get(category)!,
      percent: Math.round((bytes.get(category)! / whole) * 100),
    })),
  }
}

/** The files of at least 50 MiB, largest first. */
export function largeFiles(files: readonly DriveEntry[]): DriveEntry[] {
  return files.filter((f) => sizeOf(f) >= LARGE_FILE_BYTES).sort((a, b) => sizeOf(b) - sizeOf(a))
}

/** "used / limit" of the signed-in account; a missing limit reads as 1000 GiB. */
export function accountCapacity(user: Pick<User, 'used_storage' | 'storage_limit'> | null) {
  const { used, limit } = accountUsage(user)
  return `${formatBytes(used)} / ${formatBytes(limit)}`
}

/** The account's used bytes, its limit, and the used share of the limit in percent (0 to 100). */
export function accountUsage(user: Pick<User, 'used_storage' | 'storage_limit'> | null) {
  const used = Math.max(0, user?.used_storage ?? 0)
  const limit = user?.storage_limit || DEFAULT_STORAGE_LIMIT
  return { used, limit, percent: Math.min(100, (used / limit) * 100) }
}
