// Drive entries as the front end holds them: listing answers of every shape turned into
// `DriveListing`s, and the local-storage caches the drive store starts from.
import { isCameraUploadsFolder, isDownloadsFolder } from '@vantory/capabilities'
import type { DriveEntry, DriveListing, EntryId, FolderTreeNode } from '@vantory/types'
import { translate } from '@/locales/i18n'
import { toPublicLinkUrl } from '@/api'
import { isObject } from '@/shared/json'
import {
  CACHED_FAVORITES_KEY,
  CACHED_RECENT_KEY,
  CACHED_ROOT_KEY,
  CACHED_TREE_KEY,
  FAVORITE_IDS_KEY,
  readJson,
} from '@/shared/persisted'

type Raw = Record<string, unknown>
export type FavoriteTest = (id: EntryId | null | undefined) => boolean

const present = (value: unknown) => value !== undefined && value !== null
const toNumber = (value: unknown) => (present(value) ? Number(value) : undefined)
const nonEmpty = (value: unknown) => (value ? (value as string) : undefined)

/** The three folder counts; `items_count` falls back to the sum of the other two. */
function counts(raw: Raw) {
  const files = toNumber(raw.files_count)
  const folders = toNumber(raw.folders_count)
  const items =
    toNumber(raw.items_count) ??
    (files !== undefined || folders !== undefined ? (files ?? 0) + (folders ?? 0) : undefined)
  return { files_count: files, folders_count: folders, items_count: items }
}

const favorite = (raw: Raw, test?: FavoriteTest) =>
  typeof raw.is_favorite === 'boolean' ? raw.is_favorite : (test?.(raw.id as EntryId) ?? false)

function fileExtension(raw: Raw): string {
  const given = typeof raw.extension === 'string' ? raw.extension.replace(/^\.+/, '') : ''
  if (given) return given
  const name = typeof raw.name === 'string' ? raw.name : ''
  if (name.includes('.')) return name.slice(name.lastIndexOf('.') + 1)
  return typeof raw.type === 'string' ? raw.type : ''
}

const isImage = (raw: Raw) => typeof raw.mime === 'string' && raw.mime.startsWith('image/')
const thumbnailOf = (raw: Raw) =>
  nonEmpty(raw.thumbnail_url) ??
  nonEmpty(raw.thumbnail) ??
  (isImage(raw) ? (nonEmpty(raw.url) ?? nonEmpty(raw.download_url)) : undefined)
const previewOf = (raw: Raw) =>
  nonEmpty(raw.preview_url) ?? nonEmpty(raw.url) ?? nonEmpty(raw.download_url)

/** Drops the keys whose value is undefined, so absent fields stay absent. */
const compact = <T extends Raw>(record: T): T =>
  Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T

function splitFolder(raw: Raw, test?: FavoriteTest): DriveEntry {
  const entry: Raw = { ...raw, ...counts(raw), size: toNumber(raw.size) }
  entry.is_favorite = favorite(raw, test)
  return compact(entry) as DriveEntry
}

function splitFile(raw: Raw, test?: FavoriteTest): DriveEntry {
  const entry: Raw = {
    ...raw,
    is_favorite: favorite(raw, test),
    extension: fileExtension(raw),
    thumbnail_url: thumbnailOf(raw),
    preview_url: previewOf(raw),
    stream_url: nonEmpty(raw.stream_url),
    transcode_status: nonEmpty(raw.transcode_status),
  }
  return compact(entry) as DriveEntry
}

const rootName = () => translate('nav.my_drive')

function flatFolder(raw: Raw, test?: FavoriteTest): DriveEntry {
  return compact({
    id: raw.id,
    name: raw.name,
    type: 'folder',
    size: toNumber(raw.size),
    parent_id: raw.parent_id,
    parent_name: nonEmpty(raw.parent_name) ?? rootName(),
    ...counts(raw),
    is_favorite: favorite(raw, test),
    created_at: raw.created_at,
    updated_at: raw.updated_at,
  }) as DriveEntry
}

function flatFile(raw: Raw, test?: FavoriteTest): DriveEntry {
  return compact({
    id: raw.id,
    name: raw.name,
    type: raw.type,
    size: toNumber(raw.size) ?? 0,
    extension: fileExtension(raw),
    mime: raw.mime,
    slug: raw.slug ?? raw.hash,
    hash: raw.hash,
    share_url: raw.share_url ? toPublicLinkUrl(String(raw.share_url)) : undefined,
    has_thumbnail: !!(raw.has_thumbnail || raw.thumbnail_url || raw.thumbnail),
    thumbnail_url: thumbnailOf(raw),
    preview_url: previewOf(raw),
    thumbnail_version: raw.thumbnail_version,
    stream_url: nonEmpty(raw.stream_url),
    transcode_status: nonEmpty(raw.transcode_status),
    parent_id: raw.parent_id,
    parent_name: nonEmpty(raw.parent_name) ?? rootName(),
    is_favorite: favorite(raw, test),
    // Kept for the Recent view, which sorts by it.
    created_at: raw.created_at,
    updated_at: raw.updated_at,
  }) as DriveEntry
}

function flatEntries(answer: unknown): Raw[] {
  if (Array.isArray(answer)) return answer.filter(isObject)
  if (!isObject(answer)) return []
  const entries = answer.entries
  const candidates = [
    answer.results,
    isObject(entries) ? entries.data : undefined,
    entries,
    answer.data,
  ]
  const list = candidates.find(Array.isArray) as unknown[] | undefined
  return (list ?? []).filter(isObject)
}

/** A listing from any listing answer of the service, in the service's order. */
export function normalizeListing(answer: unknown, isFavorite?: FavoriteTest): DriveListing {
  if (!present(answer)) return { folders: [], files: [] }
  if (isObject(answer) && Array.isArray(answer.folders) && Array.isArray(answer.files)) {
    return {
      folders: answer.folders.filter(isObject).map((raw) => splitFolder(raw, isFavorite)),
      files: answer.files.filter(isObject).map((raw) => splitFile(raw, isFavorite)),
    }
  }
  const listing: DriveListing = { folders: [], files: [] }
  for (const raw of flatEntries(answer)) {
    if (raw.type === 'folder') listing.folders.push(flatFolder(raw, isFavorite))
    else listing.files.push(flatFile(raw, isFavorite))
  }
  return listing
}

const entryList = (value: unknown) => (Array.isArray(value) ? (value as DriveEntry[]) : [])

export const rootTreeNode = (): FolderTreeNode => ({ name: rootName(), children: [] })

export function loadCachedTree(): FolderTreeNode[] {
  const tree = readJson(CACHED_TREE_KEY)
  return Array.isArray(tree) ? (tree as FolderTreeNode[]) : [rootTreeNode()]
}

export function loadCachedRootEntries(): DriveListing {
  try {
    const cached = readJson(CACHED_ROOT_KEY)
    if (isObject(cached) && Array.isArray(cached.folders) && Array.isArray(cached.files)) {
      return {
        folders: (cached.folders as DriveEntry[]).filter(
          (f) => !isCameraUploadsFolder(f) && !isDownloadsFolder(f),
        ),
        files: cached.files as DriveEntry[],
        currentFolder: isObject(cached.currentFolder) ? (cached.currentFolder as DriveEntry) : null,
      }
    }
  } catch {
    // Unreadable: the defaults.
  }
  return { folders: [], files: [] }
}

export function loadCachedFavorites(): { folders: DriveEntry[]; files: DriveEntry[] } {
  const cached = readJson(CACHED_FAVORITES_KEY)
  return isObject(cached)
    ? { folders: entryList(cached.folders), files: entryList(cached.files) }
    : { folders: [], files: [] }
}

export function loadCachedRecent(): { files: DriveEntry[] } {
  const cached = readJson(CACHED_RECENT_KEY)
  return { files: isObject(cached) ? entryList(cached.files) : [] }
}

export function loadFavoriteIds(): Set<string> {
  const ids = readJson(FAVORITE_IDS_KEY)
  return new Set(Array.isArray(ids) ? ids.filter(present).map(String) : [])
}
