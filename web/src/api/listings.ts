// The drive's answers read into the records the front end holds: listings of every shape as
// `DriveListing`s, paging, the folder's own record, its trail and the vault state that come with
// a listing, folder trees and created folders, and a whole folder read through all its pages.
import { isAxiosError } from 'axios'
import type { DriveEntry, DriveListing, EntryId, FolderCrumb, FolderTreeNode } from '@vantory/types'
import { translate } from '@/locales/i18n'
import { toPublicLinkUrl } from './urls'
import { isObject } from '@/shared/json'

type Raw = Record<string, unknown>
export type FavoriteTest = (id: EntryId | null | undefined) => boolean

const present = (value: unknown) => value !== undefined && value !== null
const toNumber = (value: unknown) => (present(value) ? Number(value) : undefined)
const nonEmpty = (value: unknown) => (value ? (value as string) : undefined)

type KindFields = {
  [K in 'type' | 'extension' | 'size' | 'files_count' | 'folders_count']?: unknown
}

/**
 * Whether an entry of the service is a folder: by its type "folder", else by its folder counts
 * when it comes with no type, extension or size (a listing that leaves out the type).
 */
export function isRemoteFolder(entry: KindFields): boolean {
  if (entry.type === 'folder') return true
  const counted = present(entry.folders_count) || present(entry.files_count)
  const sized = Number(entry.size) > 0
  return counted && !entry.type && !entry.extension && !sized
}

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
function compact<T extends Raw>(record: T): T {
  const kept: Raw = {}
  for (const key of Object.keys(record)) if (record[key] !== undefined) kept[key] = record[key]
  return kept as T
}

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
    if (isRemoteFolder(raw)) listing.folders.push(flatFolder(raw, isFavorite))
    else listing.files.push(flatFile(raw, isFavorite))
  }
  return listing
}

/** More pages: `next_page_url` or a smaller `current_page` inside `entries`, or `has_more`. */
export function hasMorePages(answer: unknown, topLevelUrl = false): boolean {
  if (!isObject(answer)) return false
  const entries = isObject(answer.entries) ? answer.entries : {}
  const current = entries.current_page
  const last = entries.last_page
  return (
    !!entries.next_page_url ||
    (present(current) && present(last) && Number(current) < Number(last)) ||
    !!answer.has_more ||
    (topLevelUrl && !!answer.next_page_url)
  )
}

/** What a folder listing says besides its entries. */
export interface FolderListingContext {
  /** The folder listed, as the service describes it; absent for the root. */
  currentFolder?: DriveEntry
  /** Its ancestors from the root's child down, without the folder itself. */
  ancestors: FolderCrumb[]
  vault?: { unlocked: boolean; hasPin: boolean }
}

export function folderListingContext(answer: unknown): FolderListingContext {
  const raw = isObject(answer) ? answer : {}
  const ancestors = Array.isArray(raw.ancestors) ? raw.ancestors.filter(isObject) : []
  return {
    currentFolder: isObject(raw.current_folder) ? (raw.current_folder as DriveEntry) : undefined,
    ancestors: ancestors.map((a) => ({
      id: (a.id as EntryId) ?? null,
      name: String(a.name ?? ''),
    })),
    vault: isObject(raw.vault)
      ? { unlocked: raw.vault.is_unlocked === true, hasPin: raw.vault.has_pin === true }
      : undefined,
  }
}

/** A folder tree answer (`tree`, `data` or the list itself); null when it holds none. */
export function folderTreeOf(answer: unknown): FolderTreeNode[] | null {
  if (answer === undefined || answer === null || answer === '') return null
  const tree = isObject(answer) ? (answer.tree ?? answer.data) : answer
  return Array.isArray(tree) ? (tree as FolderTreeNode[]) : null
}

/** The record under `data`, else the answer itself. */
export function recordOf(answer: unknown): Record<string, unknown> {
  if (isObject(answer) && isObject(answer.data)) return answer.data
  return isObject(answer) ? answer : {}
}

/**
 * A created or looked-up folder's answer (its record under `data`, else under `folder`, else the
 * answer itself) as an entry under `parentId`.
 */
export function folderRecordOf(answer: unknown, parentId: EntryId | null): DriveEntry {
  const raw =
    isObject(answer) && !isObject(answer.data) && isObject(answer.folder)
      ? answer.folder
      : recordOf(answer)
  return {
    id: raw.id as EntryId,
    name: raw.name as string,
    type: 'folder',
    parent_id: (raw.parent_id as EntryId | null | undefined) ?? parentId ?? null,
    parent_name: (raw.parent_name as string | undefined) || rootName(),
    updated_at: raw.updated_at as string | undefined,
    files_count: Number(raw.files_count ?? 0),
    folders_count: Number(raw.folders_count ?? 0),
    items_count: Number(raw.items_count ?? 0),
  }
}

/** The HTTP status of a failed request, if an answer came. */
export const statusOf = (error: unknown) =>
  isAxiosError(error) ? error.response?.status : undefined

/** The service's own `message` of a failed request, if it sent one. */
export function serviceMessageOf(error: unknown): string | undefined {
  const data = (error as { response?: { data?: unknown } } | null)?.response?.data
  return isObject(data) && typeof data.message === 'string' && data.message
    ? data.message
    : undefined
}

/** What reads one page of a folder's listing (the service's answer as it came). */
export interface FolderPages {
  listFolder(folderId: EntryId | null, page: number): Promise<unknown>
}

/**
 * Whether an answer has the shape of a listing: an object with its entries in one of the
 * service's members, or a bare list of entries. An HTML page, null, `{}`, `[]` or cut JSON is
 * none, and must never read as an empty folder.
 */
export function isListingAnswer(answer: unknown): boolean {
  if (Array.isArray(answer)) {
    return answer.length > 0 && answer.every((e) => isObject(e) && e.id !== undefined)
  }
  if (!isObject(answer)) return false
  const { folders, files, results, entries, data } = answer
  return (
    (Array.isArray(folders) && Array.isArray(files)) ||
    Array.isArray(results) ||
    Array.isArray(entries) ||
    (isObject(entries) && Array.isArray(entries.data)) ||
    Array.isArray(data)
  )
}

/** Pages past which a folder's paging is taken as one that does not end. */
const MAX_PAGES = 10_000
/** Times a folder is paged through again when its listing moved while it was paged. */
const LISTING_TRIES = 3

const idsOf = (entries: readonly DriveEntry[]) => entries.map((e) => String(e.id ?? '')).join(',')

/**
 * Every entry of one folder, all pages; throws when a page fails, is not a listing, or the
 * paging does not end. A folder of several pages is checked once it has been paged through: when
 * its first page no longer holds what it held (a change in the cloud moved the pages, so an
 * entry may have slipped past), it is paged through again, and after the last try it fails.
 */
export async function listWholeFolder(
  remote: FolderPages,
  folderId: EntryId | null,
): Promise<{ folders: DriveEntry[]; files: DriveEntry[] }> {
  const pageOf = async (page: number) => {
    const answer = await remote.listFolder(folderId, page)
    if (!isListingAnswer(answer)) {
      throw new Error(`The listing of folder ${String(folderId)} is not a listing`)
    }
    return { listing: normalizeListing(answer), more: hasMorePages(answer) }
  }
  for (let attempt = 1; attempt <= LISTING_TRIES; attempt++) {
    const folders: DriveEntry[] = []
    const files: DriveEntry[] = []
    let first = ''
    let page = 1
    for (; page <= MAX_PAGES; page++) {
      const { listing, more } = await pageOf(page)
      if (page === 1) first = idsOf([...listing.folders, ...listing.files])
      folders.push(...listing.folders)
      files.push(...listing.files)
      if (!more) break
    }
    if (page > MAX_PAGES) throw new Error(`The listing of folder ${String(folderId)} did not end`)
    if (page === 1) return { folders, files }
    const again = (await pageOf(1)).listing
    if (idsOf([...again.folders, ...again.files]) === first) return { folders, files }
  }
  throw new Error(`The listing of folder ${String(folderId)} kept changing while it was paged`)
}
