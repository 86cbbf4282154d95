// The cloud side of a pass: every folder below a starting folder listed page by page, depth
// first. A folder whose listing fails or stops short, or shows a folder the walk met before, is
// reported, so nothing below it is taken for deleted.
import { hasBidiControls, shownName } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import { folderRecordOf, isListingAnswer, listWholeFolder } from '@/api/listings'
import type { SyncRemote } from './host'
import { isIgnoredPath } from './ignore'

export interface RemoteTreeItem {
  /** As listed; its name may be one no local path can hold (see `isSafeName`). */
  entry: DriveEntry
  relPath: string
  isFolder: boolean
}

export interface RemoteView {
  items: RemoteTreeItem[]
  /** Paths ("" for the start) of folders whose contents are not known in full. */
  incomplete: string[]
  /** Lower-cased names of the root folders left out in selective mode. */
  excludedRootFolderNames: Set<string>
}

export interface ListingOptions {
  startId: EntryId | null
  patterns: readonly string[]
  /** Selective mode: only these root folders, and no root files. */
  selectedFolderIds?: readonly EntryId[] | null
  failureText: string
}

// Control characters and what Windows forbids in names, or a name that is a path of its own.
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME = /[\u0000-\u001f\u007f<>:"|?*/\\]|^\.{1,2}$|^$|[. ]$|^\s/

/**
 * Whether a name from the service can be one local path segment as it is: none of the above, and
 * no bidirectional control, which would let the name show another extension than it has.
 */
export const isSafeName = (name: string) => !UNSAFE_NAME.test(name) && !hasBidiControls(name)

/** Says that a path is synced on neither side for its name. */
export const warnUnsafeName = (path: string) =>
  console.warn(`[SyncEngine] A name not safe to sync, left alone: ${shownName(path)}`)

/** Folder listings a walk asks for at once, ahead of the folder it reads. */
export const LISTINGS_AHEAD = 4

type Listing = Awaited<ReturnType<typeof listWholeFolder>>

/**
 * The listings of a walk: each folder's asked for as soon as the walk knows it will read it, a
 * few at a time, or at once when the walk reads it before its turn came.
 */
class Prefetch {
  private readonly listings = new Map<string, Promise<Listing>>()
  private readonly queued: { key: string; id: EntryId; start: () => void }[] = []
  private running = 0
  constructor(private readonly remote: SyncRemote) {}

  /** Asks for the listing of folder `id` ahead (its walk takes it later). */
  ahead(id: EntryId) {
    const key = String(id)
    if (this.listings.has(key)) return
    let start!: () => void
    const started = new Promise<void>((resolve) => (start = resolve))
    const listing = started.then(() => listWholeFolder(this.remote, id))
    this.listings.set(key, listing)
    this.queued.push({ key, id, start })
    // Its failure is the walk's, when it takes it.
    const ended = () => {
      this.running--
      this.next()
    }
    listing.then(ended, ended)
    this.next()
  }

  /** The walk is over: listings not started yet never are. */
  close() {
    this.queued.length = 0
  }

  private next() {
    while (this.running < LISTINGS_AHEAD && this.queued.length > 0) {
      this.running++
      this.queued.shift()!.start()
    }
  }

  /** The listing of `id`: the one asked for ahead (started now if still waiting), else a new one. */
  take(id: EntryId | null): Promise<Listing> {
    const key = String(id)
    const listing = id === null ? undefined : this.listings.get(key)
    if (!listing) return listWholeFolder(this.remote, id)
    this.listings.delete(key)
    const waiting = this.queued.findIndex((q) => q.key === key)
    if (waiting >= 0) {
      this.running++
      this.queued.splice(waiting, 1)[0]!.start()
    }
    return listing
  }
}

export async function fetchRemoteTree(
  remote: SyncRemote,
  options: ListingOptions,
): Promise<RemoteView> {
  const view: RemoteView = { items: [], incomplete: [], excludedRootFolderNames: new Set() }
  const selected = options.selectedFolderIds?.map(String) ?? null
  // The ids of the folders met so far. A listing that shows one again (a folder that holds
  // itself, two that hold each other) is taken as incomplete, and the folder is not walked
  // again: a cycle would never end.
  const met = new Set<string>()
  if (options.startId !== null) met.add(String(options.startId))
  // The walk reads the folders one after another, depth first; their listings come ahead.
  const prefetch = new Prefetch(remote)

  async function walk(folderId: EntryId | null, path: string) {
    let listing
    try {
      listing = await prefetch.take(folderId)
    } catch (error) {
      console.warn(`${options.failureText}${String(folderId)}:`, error)
      view.incomplete.push(path)
      return
    }
    const top = path === ''
    // The folders of this listing count as met before any of them is walked.
    const below: [DriveEntry, string, boolean][] = []
    const again: string[] = []
    for (const folder of listing.folders) {
      const name = String(folder.name ?? '')
      if (top && selected && !selected.includes(String(folder.id))) {
        view.excludedRootFolderNames.add(name.toLowerCase())
        continue
      }
      const relPath = top ? name : `${path}/${name}`
      if (isIgnoredPath(relPath, options.patterns)) continue
      if (!isSafeName(name)) {
        // Listed, and left alone by the planner with all below it; not walked.
        below.push([folder, relPath, false])
        continue
      }
      if (folder.id !== undefined && folder.id !== null) {
        const id = String(folder.id)
        if (met.has(id)) {
          again.push(id)
          continue
        }
        met.add(id)
      }
      below.push([folder, relPath, true])
    }
    for (const [folder, , walked] of below) {
      if (walked && folder.id !== undefined && folder.id !== null) prefetch.ahead(folder.id)
    }
    if (again.length > 0) {
      console.warn(
        `${options.failureText}${String(folderId)}:`,
        new Error(`The listing shows folders met before in this walk: ${again.join(', ')}`),
      )
      view.incomplete.push(path)
    }
    for (const [folder, relPath, walked] of below) {
      view.items.push({ entry: folder, relPath, isFolder: true })
      if (walked && folder.id !== undefined && folder.id !== null) await walk(folder.id, relPath)
    }
    if (top && selected) return
    for (const file of listing.files) {
      // The real name, as uploads send it: never one with the listing's type appended.
      const name = String(file.name ?? '')
      const relPath = top ? name : `${path}/${name}`
      if (isIgnoredPath(relPath, options.patterns)) continue
      // An unsafe name too: the planner leaves it alone and says so.
      view.items.push({ entry: file, relPath, isFolder: false })
    }
  }

  try {
    await walk(options.startId, '')
  } finally {
    prefetch.close()
  }
  return view
}

export { folderRecordOf, isListingAnswer, listWholeFolder }
