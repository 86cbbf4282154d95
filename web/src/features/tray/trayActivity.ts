// The tray popup's merged list of recent activity: files the sync recorded as synced, transfers
// finished in this window and the drive's recent files, newest first, one row per file.
import { displayFileName } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import type { FolderPair, SyncManifestEntry } from '@/features/sync'

export type TrayRowType = 'synced' | 'upload' | 'download' | 'cloud'

export interface TrayActivityRow {
  id: string
  name: string
  /** Synced rows: the path inside the synced folder. */
  path?: string
  /** Synced rows of a folder pair: the pair's id (their folder is the pair's, not the root). */
  pairId?: string
  localPath?: string
  size: number
  time: number
  type: TrayRowType
  statusLabel: string
  fileId?: EntryId
  hasThumbnail?: boolean
  thumbnailUrl?: string
  driveFile?: DriveEntry
}

/** A finished transfer as the tray reads it from its queue. */
export interface TrayTransfer {
  id: string | number
  name: string
  status: string
  direction: 'upload' | 'download' | string
  isFolder?: boolean
  localPath?: string | null
  size?: number | null
  completedAt?: number | null
}

export interface ActivitySources {
  /** Manifest entries by key; null when sync is off or there is no manifest. */
  entries: Record<string, SyncManifestEntry> | null
  syncRoot: string | null
  folderPairs: readonly FolderPair[]
  transfers: readonly TrayTransfer[]
  recentFiles: readonly DriveEntry[]
  driveFiles: readonly DriveEntry[]
  files: readonly DriveEntry[]
  now: number
  label: (type: TrayRowType) => string
}

export const MAX_ROWS = 20
/** A file of the current listing matches by name when its size is this close. */
const SIZE_TOLERANCE = 512

const IMAGE_EXTENSIONS = new Set([
  'jpg',
  'jpeg',
  'png',
  'gif',
  'webp',
  'svg',
  'bmp',
  'ico',
  'avif',
  'tiff',
  'heic',
  'heif',
])
const VIDEO_EXTENSIONS = new Set(['mp4', 'mov', 'webm', 'mkv', 'm4v', '3gp'])

export type RowIconKind = 'image' | 'video' | 'audio' | 'archive' | 'document' | 'file'
const ICON_EXTENSIONS: [RowIconKind, string[]][] = [
  ['image', ['jpg', 'jpeg', 'png', 'gif', 'webp', 'svg']],
  ['video', ['mp4', 'mov', 'mkv', 'avi', 'webm']],
  ['audio', ['mp3', 'wav', 'flac', 'aac', 'm4a']],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz']],
  ['document', ['pdf', 'doc', 'docx', 'txt', 'md']],
]

export function extensionOfName(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}
export const isImageName = (name: string) => IMAGE_EXTENSIONS.has(extensionOfName(name))
export const isImageOrVideoName = (name: string) =>
  isImageName(name) || VIDEO_EXTENSIONS.has(extensionOfName(name))

export function iconKindOf(name: string): RowIconKind {
  const ext = extensionOfName(name)
  return ICON_EXTENSIONS.find(([, list]) => list.includes(ext))?.[0] ?? 'file'
}

/** The blob type of a local image shown in the list. */
export function imageMimeOf(name: string): string {
  const ext = extensionOfName(name)
  if (ext === 'png') return 'image/png'
  if (ext === 'gif') return 'image/gif'
  if (ext === 'webp') return 'image/webp'
  if (ext === 'svg') return 'image/svg+xml'
  return 'image/jpeg'
}

const PAIR_PREFIX = /^pair:([^:]*):/

/** A manifest key without its folder-pair prefix and leading "/"; the pair's id when it has one. */
export function splitEntryKey(key: string): { pairId: string | null; relPath: string } {
  const match = PAIR_PREFIX.exec(key)
  const rest = match ? key.slice(match[0].length) : key
  return { pairId: match ? match[1]! : null, relPath: rest.replace(/^\/+/, '') }
}

const joinPath = (folder: string, rel: string) => `${folder.replace(/[/\\]+$/, '')}/${rel}`

/**
 * Where a synced file lies on this computer: a folder pair's entry below the pair's own local
 * folder, every other entry below the sync root. None when that folder is not known.
 */
export function localPathOfKey(
  key: string,
  syncRoot: string | null,
  pairs: readonly FolderPair[],
): string | undefined {
  const { pairId, relPath } = splitEntryKey(key)
  if (!relPath || relPath === '.') return undefined
  if (pairId !== null) {
    const pair = pairs.find((p) => p.id === pairId)
    return pair?.localPath ? joinPath(pair.localPath, relPath) : undefined
  }
  return syncRoot ? joinPath(syncRoot, relPath) : undefined
}

export function findDriveEntry(
  name: string,
  size: number,
  lists: Pick<ActivitySources, 'recentFiles' | 'driveFiles' | 'files'>,
): DriveEntry | undefined {
  const named = (e: DriveEntry) => e.name === name || displayFileName(e) === name
  return (
    lists.recentFiles.find(named) ??
    lists.driveFiles.find(named) ??
    (size
      ? lists.files.find((e) => named(e) && Math.abs(Number(e.size ?? 0) - size) < SIZE_TOLERANCE)
      : undefined)
  )
}

function matched(row: TrayActivityRow, entry: DriveEntry | undefined): TrayActivityRow {
  if (!entry) return row
  return {
    ...row,
    fileId: entry.id ?? undefined,
    driveFile: entry,
    hasThumbnail: entry.has_thumbnail === true,
    thumbnailUrl: entry.thumbnail_url ?? undefined,
  }
}

function cloudTime(entry: DriveEntry, now: number): number {
  const stamp = entry.created_at ?? entry.updated_at
  const time = stamp ? Date.parse(String(stamp)) : 0
  return Number.isFinite(time) && time > 0 ? time : now
}

const FILLED: (keyof TrayActivityRow)[] = [
  'localPath',
  'fileId',
  'driveFile',
  'hasThumbnail',
  'thumbnailUrl',
]

export function buildActivityRows(src: ActivitySources): TrayActivityRow[] {
  const rows: TrayActivityRow[] = []
  for (const [key, entry] of Object.entries(src.entries ?? {})) {
    if (entry?.status !== 'synced' || !entry.lastSyncedAt || entry.isFolder) continue
    const { pairId, relPath } = splitEntryKey(key)
    if (!relPath || relPath === '.') continue
    const name = relPath.split('/').pop() ?? relPath
    const size = Number(entry.localSize) || 0
    const row: TrayActivityRow = {
      id: `sync-${key}`,
      name,
      path: relPath,
      ...(pairId !== null ? { pairId } : {}),
      localPath: localPathOfKey(key, src.syncRoot, src.folderPairs),
      size,
      time: entry.lastSyncedAt,
      type: 'synced',
      statusLabel: src.label('synced'),
    }
    rows.push(matched(row, findDriveEntry(name, size, src)))
  }
  for (const item of src.transfers) {
    if (item.status !== 'completed' || item.isFolder) continue
    const size = Number(item.size) || 0
    const type = item.direction === 'upload' ? 'upload' : 'download'
    const row: TrayActivityRow = {
      id: `transfer-${item.id}`,
      name: item.name,
      localPath: item.localPath ?? undefined,
      size,
      time: item.completedAt ?? src.now,
      type,
      statusLabel: src.label(type),
    }
    rows.push(matched(row, findDriveEntry(item.name, size, src)))
  }
  for (const entry of src.recentFiles) {
    const row: TrayActivityRow = {
      id: `cloud-${String(entry.id)}`,
      name: displayFileName(entry),
      size: Number(entry.size) || 0,
      time: cloudTime(entry, src.now),
      type: 'cloud',
      statusLabel: src.label('cloud'),
    }
    rows.push(matched(row, entry))
  }

  // A stable sort keeps synced, transfer, cloud (and each source's order) among equal times.
  rows.sort((a, b) => b.time - a.time)

  const kept = new Map<string, TrayActivityRow>()
  for (const row of rows) {
    const key = `${row.name.toLowerCase()}__${row.size}`
    const first = kept.get(key)
    if (!first) {
      kept.set(key, row)
      continue
    }
    for (const field of FILLED) {
      if (first[field] === undefined && row[field] !== undefined) {
        ;(first as unknown as Record<string, unknown>)[field] = row[field]
      }
    }
  }
  return [...kept.values()].slice(0, MAX_ROWS)
}

/**
 * The path a row's file is revealed at: its own local path, else its synced path below the sync
 * root (folder-pair rows carry their pair's folder in their local path already).
 */
export function revealPathOf(row: TrayActivityRow, syncRoot: string | null): string | undefined {
  if (row.localPath) return row.localPath
  if (syncRoot && row.path && row.pairId === undefined) {
    const { relPath } = splitEntryKey(row.path)
    if (relPath) return joinPath(syncRoot, relPath)
  }
  return undefined
}

/** The storage bar: percent used (0 without a limit) and its colour. */
export function storageUse(used: unknown, limit: unknown): { percent: number; tone: string } {
  const total = Number(limit) || 0
  const percent = total > 0 ? Math.min(100, Math.round(((Number(used) || 0) * 100) / total)) : 0
  const tone = percent > 90 ? 'bg-rose-500' : percent > 75 ? 'bg-amber-500' : 'bg-sky-500'
  return { percent, tone }
}
