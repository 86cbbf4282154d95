// The sync's settings and its memory of what was synced, the `SyncManifest`, and its owner. Two
// copies: local storage (compact JSON) and the mirror `.vantory_sync/manifest.json` in the root.
// Each save counts up `saveCounter` in both, so the newer copy wins when they differ.
import type { EntryId } from '@vantory/types'
import { isObject as isRecord } from '@/shared/json'
import { SYNC_MANIFEST_KEY, SYNC_MANIFEST_UNREADABLE_KEY } from '@/shared/persisted'
import type { SyncHost } from './host'
import { isBuiltInPattern } from './ignore'
import { joinPath, normalizeRelPath } from './paths'

export type SyncMode = 'all' | 'selective'
export type SyncDirection = 'two_way' | 'upload_only' | 'download_only'
export type ConflictStrategy = 'keep_both' | 'prefer_cloud' | 'prefer_local'

export interface SafetyBrakeSettings {
  enabled: boolean
  maxDeletedFilesThreshold: number
  maxDeletedPercentThreshold: number
}

export interface FolderPair {
  id: string
  localPath: string
  remoteFolderId: EntryId | null
  remoteFolderName: string
  syncDirection: SyncDirection
  enabled: boolean
  lastSyncedAt: number | null
  status: 'idle' | 'syncing' | 'error'
  itemCount: number
  errorMessage: string | null
}

export interface SyncManifestEntry {
  relativePath: string
  pairId?: string | null
  remoteId: EntryId | null
  remoteParentId: EntryId | null
  isFolder: boolean
  localMtime: number
  localSize: number
  remoteUpdatedAt?: string
  status: 'synced' | 'error'
  lastSyncedAt?: number
  errorMessage?: string
  /** SHA-256 (hex) of the local file's content when it was last synced; absent in version 1. */
  sha256?: string
  /** The local file's inode when it was last synced; absent in entries written before. */
  localInode?: number
}

/**
 * What tells a synced folder from another one at its path (an empty mount point, a link to
 * another folder, a copy): the id its marker holds. `next` is the id being written into the
 * marker (both count until the write is recorded).
 */
export interface FolderMark {
  id: string
  next?: string
}

export interface SyncManifest {
  version: number
  syncEnabled: boolean
  syncRootPath: string | null
  syncMode: SyncMode
  selectedFolderIds: EntryId[]
  folderPairs: FolderPair[]
  ignorePatterns: string[]
  conflictStrategy: ConflictStrategy
  wizardCompleted: boolean
  maxConcurrentTransfers: number
  safetyBrake: SafetyBrakeSettings
  lastFullSyncAt: number | null
  entries: Record<string, SyncManifestEntry>
  /** The account the entries belong to; entries of another account are never used. */
  accountId?: string | null
  /** Counts every save, so of two copies the one saved last is known. */
  saveCounter?: number
  /**
   * Set in the local-storage copy when the storage refused the whole manifest: the entries are
   * only in the mirror, and no stale entries stay behind in the storage.
   */
  entriesInMirror?: boolean
  /** The root folder's mark; absent in manifests of earlier versions, null when not marked yet. */
  rootMark?: FolderMark | null
  /** Each pair folder's mark, by pair id. */
  pairMarks?: Record<string, FolderMark>
}

/** The format written: 2 adds `sha256` to file entries; version 1 manifests read as they are. */
export const MANIFEST_VERSION = 2

export const MIRROR_FOLDER = '.vantory_sync'
export const MIRROR_FILE = 'manifest.json'
export const ROOT_MARKER = '.vantory_root'
export const ROOT_MARKER_TEXT = 'vantory_mount_marker'

/**
 * The marker file of a synced folder: the root's (the name earlier versions wrote), or a pair's
 * own (so a folder that is two sides at once keeps two markers).
 */
export const markerPathOf = (folder: string, pairId: string | null = null) =>
  joinPath(
    folder,
    `${MIRROR_FOLDER}/${pairId === null ? ROOT_MARKER : `.vantory_pair_${pairId.replace(/[^\w-]/g, '_')}`}`,
  )

/** The marker's text: the marker line (all earlier versions wrote), then the folder's id. */
export const markerText = (id: string) => `${ROOT_MARKER_TEXT}\n${id}\n`

/** The id a marker's text holds; "" for none (a marker of an earlier version). */
export const markerIdOf = (text: string) => (text.split(/\r?\n/)[1] ?? '').trim()

export const defaultSafetyBrake = (): SafetyBrakeSettings => ({
  enabled: true,
  maxDeletedFilesThreshold: 10,
  maxDeletedPercentThreshold: 50,
})

export function createDefaultManifest(root: string | null = null): SyncManifest {
  return {
    version: MANIFEST_VERSION,
    syncEnabled: true,
    syncRootPath: root,
    syncMode: 'all',
    selectedFolderIds: [],
    folderPairs: [],
    ignorePatterns: [],
    conflictStrategy: 'keep_both',
    wizardCompleted: false,
    maxConcurrentTransfers: 3,
    safetyBrake: defaultSafetyBrake(),
    lastFullSyncAt: null,
    entries: {},
  }
}

const isMark = (value: unknown): value is FolderMark =>
  isRecord(value) && typeof value.id === 'string' && value.id !== ''

/** Whether an entry is one of the root's (a pair's entries carry their pair and its key prefix). */
const isRootEntry = (key: string, entry: SyncManifestEntry) =>
  (entry.pairId ?? null) === null && !key.startsWith('pair:')

function sanitised(manifest: SyncManifest): SyncManifest {
  if (!Array.isArray(manifest.folderPairs)) manifest.folderPairs = []
  manifest.ignorePatterns = Array.isArray(manifest.ignorePatterns)
    ? manifest.ignorePatterns.filter((p) => typeof p === 'string' && !isBuiltInPattern(p))
    : []
  if (!isRecord(manifest.entries)) manifest.entries = {}
  if (!isMark(manifest.rootMark)) manifest.rootMark = null
  manifest.pairMarks = isRecord(manifest.pairMarks)
    ? Object.fromEntries(Object.entries(manifest.pairMarks).filter(([, mark]) => isMark(mark)))
    : {}
  return manifest
}

/** The stored text read as a manifest; null when it is none. */
export function parseManifest(
  text: string | null,
  root: string | null = null,
): SyncManifest | null {
  if (!text) return null
  try {
    const stored: unknown = JSON.parse(text)
    if (!isRecord(stored)) return null
    return sanitised({ ...createDefaultManifest(root), ...(stored as Partial<SyncManifest>) })
  } catch {
    return null
  }
}

const counterOf = (m: SyncManifest | null) => (m && Number(m.saveCounter)) || 0

/** Whether a stored text is there but no manifest can be read from it (cut short, or garbled). */
const unreadable = (text: string | null) => !!text && parseManifest(text) === null

/** The root path a manifest's text names, also when the text is cut short after it. */
export function rootPathIn(text: string): string | null {
  const found = /"syncRootPath"\s*:\s*("(?:[^"\\]|\\.)*")/.exec(text)
  if (!found) return null
  try {
    const path: unknown = JSON.parse(found[1]!)
    return typeof path === 'string' && path ? path : null
  } catch {
    return null
  }
}

/** Changes that may wait for a save; past this many the save happens at once. */
const SAVE_EVERY_CHANGES = 500
/** The least time between two saves of waiting changes; longer while one save takes long. */
const SAVE_INTERVAL_MS = 2000
const SAVE_COST_FACTOR = 20

export class SyncManifestManager {
  private manifest: SyncManifest
  private dirty = false
  private mirrorWrite: Promise<void> | null = null
  private mirrorPending = false
  private temporaryCount = 0
  private waiting = 0
  private lastSaveAt = 0
  private storageCost = 0
  private mirrorCost = 0
  /** Counts the changes of what the entries record as synced (see `renewMark`). */
  entryChanges = 0
  /**
   * Set when the stored settings could not be read from either copy: the root the cut copies
   * name (null: none), for the user to choose again. Cleared once a root is chosen.
   */
  unreadable: { root: string | null } | null = null
  /** Resolves once the stored copy has been read, or recovered from the mirror. */
  readonly ready: Promise<void>
  /** The root whose mirror was looked at before the first write over it. */
  private mirrorChecked: string | null = null

  constructor(private readonly host: SyncHost) {
    const text = host.storage.get(SYNC_MANIFEST_KEY)
    this.manifest = parseManifest(text) ?? createDefaultManifest()
    this.ready = unreadable(text) ? this.recover(text!) : Promise.resolve()
  }

  /**
   * Local storage held a manifest that cannot be read: it is kept aside, and the mirror of the
   * root it names is taken when it is that root's own (its marks are not: the folders are
   * checked again as an earlier version's are). Nothing is written to the mirror meanwhile.
   * Without such a mirror the settings are unreadable, and the user is asked for the root.
   */
  private async recover(text: string) {
    const aside = `${SYNC_MANIFEST_UNREADABLE_KEY}_${this.host.clock.now()}`
    if (!this.host.storage.set(aside, text)) {
      console.warn('[SyncManifestManager] The unreadable stored manifest could not be kept aside')
    }
    const root = rootPathIn(text)
    const mirror = root ? await this.readMirror(root) : null
    if (!root || !mirror || !this.ownMirror(mirror, root)) {
      console.warn('[SyncManifestManager] The sync settings could not be read from either copy')
      this.unreadable = { root }
      return
    }
    console.warn('[SyncManifestManager] The stored manifest could not be read; the mirror is taken')
    this.manifest = sanitised({
      ...createDefaultManifest(root),
      ...mirror,
      syncRootPath: root,
      entriesInMirror: false,
      rootMark: null,
      pairMarks: {},
    })
    this.save(false)
  }

  getManifest = () => this.manifest

  getSyncRoot = () => this.manifest.syncRootPath ?? null

  /**
   * The mirror file of a root, null when it is missing, unreadable or holds no entries. Its
   * `syncRootPath` is the path it records (null when it records none).
   */
  async readMirror(root: string): Promise<SyncManifest | null> {
    try {
      const text = await this.host.disk.readText(joinPath(root, `${MIRROR_FOLDER}/${MIRROR_FILE}`))
      const raw: unknown = JSON.parse(text)
      return isRecord(raw) && raw.entries ? parseManifest(text) : null
    } catch {
      return null
    }
  }

  /**
   * Whether a mirror found in `root` is this root's own: it records this very root path (a
   * mirror copied from another folder records that one) and, when it records an account, the
   * account in play. Only such a mirror may bring its entries.
   */
  private ownMirror(mirror: SyncManifest, root: string): boolean {
    const bare = (path: string | null | undefined) =>
      String(path ?? '')
        .replace(/\\/g, '/')
        .replace(/\/+$/, '')
    const account = this.host.accountId() ?? this.manifest.accountId ?? null
    const recorded = mirror.accountId ?? null
    return (
      bare(mirror.syncRootPath) === bare(root) && (!recorded || !account || recorded === account)
    )
  }

  /**
   * When the mirror of the current root was saved after local storage (the storage refused a
   * save, or another installation wrote it), the mirror's copy is taken; only while the root is
   * the folder synced (its marker), and the marks stay this installation's. Answers whether it was.
   */
  async adoptNewerMirror(): Promise<boolean> {
    const root = this.getSyncRoot()
    if (!root) return false
    const mirror = await this.readMirror(root)
    const stub = this.manifest.entriesInMirror === true
    if (!mirror || !this.ownMirror(mirror, root)) return false
    if (counterOf(mirror) < counterOf(this.manifest)) return false
    if (!stub && counterOf(mirror) === counterOf(this.manifest)) return false
    if (!(await this.holdsMark(root, null))) return false
    const { rootMark, pairMarks } = this.manifest
    this.manifest = sanitised({
      ...createDefaultManifest(root),
      ...mirror,
      syncRootPath: root,
      entriesInMirror: false,
      rootMark: rootMark ?? null,
      pairMarks: pairMarks ?? {},
    })
    this.host.storage.set(SYNC_MANIFEST_KEY, JSON.stringify(this.manifest))
    return true
  }

  /**
   * Sets the root. A folder whose own mirror (this root, this account) holds entries brings the
   * root's entries along; otherwise a new root starts with no root entries, since entries of
   * another folder or account must never turn into deletions here. The same root chosen again
   * keeps its entries only while it is the folder synced (its marker says so). The pairs keep
   * theirs. A root chosen anew gets a new marker (the only time a marker is made for the root,
   * besides the engine making the folder itself). Answers whether the mirror was adopted.
   */
  async setSyncRoot(path: string | null): Promise<boolean> {
    await this.ready
    this.unreadable = null
    const previous = this.getSyncRoot()
    const next = path ? path : null
    if (!next) {
      this.manifest.syncRootPath = null
      this.manifest.rootMark = null
      this.save(false)
      return false
    }
    // Read before anything changes, so a crash meanwhile leaves the manifest as it was.
    const same = previous === next && (await this.holdsMark(next, null))
    const mirror = await this.readMirror(next)
    const own = mirror !== null && this.ownMirror(mirror, next)
    const id = this.host.randomId()
    const marked = !same && (await this.writeMarker(next, null, id, true))
    const account = this.manifest.accountId ?? null
    if (own) {
      // The root's entries and settings come from the mirror; the pairs stay as they are.
      const current = this.manifest
      const pairEntries = Object.entries(current.entries).filter(([k, e]) => !isRootEntry(k, e))
      const rootEntries = Object.entries(mirror.entries).filter(([k, e]) => isRootEntry(k, e))
      this.manifest = sanitised({
        ...createDefaultManifest(next),
        ...mirror,
        syncRootPath: next,
        accountId: account ?? mirror.accountId ?? null,
        saveCounter: Math.max(counterOf(mirror), counterOf(current)),
        folderPairs: current.folderPairs,
        entries: Object.fromEntries([...rootEntries, ...pairEntries]),
        entriesInMirror: false,
        rootMark: current.rootMark ?? null,
        pairMarks: current.pairMarks ?? {},
      })
    } else if (!same) this.dropRootEntries()
    this.manifest.syncRootPath = next
    if (!same) this.manifest.rootMark = marked ? { id } : null
    this.save()
    return own
  }

  getSyncMode = () => this.manifest.syncMode ?? 'all'
  setSyncMode(mode: SyncMode) {
    this.manifest.syncMode = mode
    this.save()
  }
  getSyncEnabled = () => this.manifest.syncEnabled !== false
  setSyncEnabled(on: boolean) {
    this.manifest.syncEnabled = on
    this.save()
  }
  getWizardCompleted = () => this.manifest.wizardCompleted === true
  setWizardCompleted(done: boolean) {
    this.manifest.wizardCompleted = done
    this.save()
  }
  getMaxConcurrentTransfers = () => Number(this.manifest.maxConcurrentTransfers) || 3
  setMaxConcurrentTransfers(n: number) {
    this.manifest.maxConcurrentTransfers = Math.min(8, Math.max(1, Math.round(n) || 1))
    this.save()
  }
  getSafetyBrake = (): SafetyBrakeSettings => this.manifest.safetyBrake ?? defaultSafetyBrake()
  setSafetyBrake(settings: SafetyBrakeSettings) {
    this.manifest.safetyBrake = { ...settings }
    this.save()
  }
  getSelectedFolderIds = () => this.manifest.selectedFolderIds ?? []
  setSelectedFolderIds(ids: EntryId[]) {
    this.manifest.selectedFolderIds = [...ids]
    this.save()
  }
  getConflictStrategy = (): ConflictStrategy => this.manifest.conflictStrategy ?? 'keep_both'
  setConflictStrategy(strategy: ConflictStrategy) {
    this.manifest.conflictStrategy = strategy
    this.save()
  }
  getIgnorePatterns = () => this.manifest.ignorePatterns ?? []
  setIgnorePatterns(patterns: string[]) {
    this.manifest.ignorePatterns = patterns.filter((p) => !isBuiltInPattern(p))
    this.save()
  }

  getFolderPairs = () => this.manifest.folderPairs
  getFolderPair = (id: string) => this.manifest.folderPairs.find((p) => p.id === id)

  /** Sets the pairs; a pair whose folders changed, or that is gone, loses its entries. */
  setFolderPairs(pairs: FolderPair[]) {
    const before = new Map(this.manifest.folderPairs.map((p) => [p.id, p]))
    const after = new Map(pairs.map((p) => [p.id, p]))
    for (const [id, old] of before) {
      const next = after.get(id)
      if (!next || movedPair(old, next)) this.dropPairEntries(id)
    }
    this.manifest.folderPairs = pairs.map((p) => ({ ...p }))
    this.save()
  }
  addFolderPair(pair: FolderPair) {
    const index = this.manifest.folderPairs.findIndex((p) => p.id === pair.id)
    if (index >= 0) {
      if (movedPair(this.manifest.folderPairs[index]!, pair)) this.dropPairEntries(pair.id)
      this.manifest.folderPairs[index] = { ...pair }
    } else this.manifest.folderPairs.push({ ...pair })
    this.save()
  }
  updateFolderPair(id: string, changes: Partial<FolderPair>) {
    const pair = this.getFolderPair(id)
    if (!pair) return
    const next = { ...pair, ...changes }
    // A pair found or created its cloud folder for the first time: its entries stay.
    const bound = pair.remoteFolderId === null && pair.localPath === next.localPath
    if (!bound && movedPair(pair, next)) this.dropPairEntries(id)
    Object.assign(pair, changes)
    this.save()
  }
  removeFolderPair(id: string) {
    this.manifest.folderPairs = this.manifest.folderPairs.filter((p) => p.id !== id)
    this.dropPairEntries(id)
    this.save()
  }
  private dropPairEntries(id: string) {
    const prefix = `pair:${id}:`
    for (const key of Object.keys(this.manifest.entries)) {
      if (key.startsWith(prefix)) delete this.manifest.entries[key]
    }
    // The pair's folder is marked again (as new) by its next pass.
    if (this.manifest.pairMarks) delete this.manifest.pairMarks[id]
    this.entryChanges++
    this.dirty = true
  }

  /** Drops the root's entries; the pairs' stay. */
  private dropRootEntries() {
    for (const [key, entry] of Object.entries(this.manifest.entries)) {
      if (isRootEntry(key, entry)) delete this.manifest.entries[key]
    }
    this.entryChanges++
    this.dirty = true
  }

  // --- the marks of the synced folders

  /** The mark recorded for the root (null) or a pair; null when none is. */
  getMark(pairId: string | null): FolderMark | null {
    return (pairId === null ? this.manifest.rootMark : this.manifest.pairMarks?.[pairId]) ?? null
  }

  private setMark(pairId: string | null, mark: FolderMark) {
    if (pairId === null) this.manifest.rootMark = mark
    else this.manifest.pairMarks = { ...this.manifest.pairMarks, [pairId]: mark }
  }

  /** The id the folder's marker holds: null when there is no marker, "" when it holds none. */
  async readMarker(folder: string, pairId: string | null): Promise<string | null> {
    try {
      return markerIdOf(await this.host.disk.readText(markerPathOf(folder, pairId)))
    } catch {
      return null
    }
  }

  /**
   * Whether a marker holding `id` is the recorded one. One holding the id being written makes
   * that id the recorded one (the write ended, its record did not).
   */
  markMatches(pairId: string | null, id: string | null): boolean {
    const mark = this.getMark(pairId)
    if (!mark || !id) return false
    if (id === mark.next) {
      this.setMark(pairId, { id })
      this.dirty = true
    }
    return id === mark.id || id === mark.next
  }

  /**
   * Whether the folder is the one synced: its marker holds the recorded id, or, with no id
   * recorded (a manifest of an earlier version), the folder holds a marker.
   */
  async holdsMark(folder: string, pairId: string | null): Promise<boolean> {
    const id = await this.readMarker(folder, pairId)
    return this.getMark(pairId) ? this.markMatches(pairId, id) : id !== null
  }

  /**
   * Writes a marker with a new id into the folder and records it. With `create`, the marker
   * (and the mirror folder) may be made; otherwise only a marker there is replaced. The folder
   * itself is never made. Answers whether the folder is marked.
   */
  async markFolder(folder: string, pairId: string | null, create: boolean): Promise<boolean> {
    const id = this.host.randomId()
    if (!(await this.writeMarker(folder, pairId, id, create))) return false
    this.setMark(pairId, { id })
    this.save(false)
    return true
  }

  /**
   * Gives the marked folder a new id, so that a copy of it made before (a backup put in its
   * place, a link to it) no longer counts as the folder synced. The new id is recorded before
   * the marker holds it; a marker that is gone is not made again.
   */
  async renewMark(folder: string, pairId: string | null) {
    const mark = this.getMark(pairId)
    if (!mark) return
    const id = this.host.randomId()
    this.setMark(pairId, { id: mark.id, next: id })
    this.save(false)
    if (await this.writeMarker(folder, pairId, id, false)) this.setMark(pairId, { id })
    this.dirty = true
  }

  /** The marker with this id, written whole (a write cut short leaves the old one). */
  private async writeMarker(
    folder: string,
    pairId: string | null,
    id: string,
    create: boolean,
  ): Promise<boolean> {
    const disk = this.host.disk
    const marker = markerPathOf(folder, pairId)
    try {
      if (create) {
        if (!(await disk.exists(folder))) return false
        await disk.mkdir(joinPath(folder, MIRROR_FOLDER))
      } else if (!(await disk.exists(marker))) return false
      const temporary = `${marker}.next`
      await disk.writeText(temporary, markerText(id))
      await disk.rename(temporary, marker)
      return true
    } catch (error) {
      console.warn('[SyncManifestManager] Failed to write the folder marker:', error)
      return false
    }
  }

  getAllEntries = () => this.manifest.entries
  getEntry = (path: string): SyncManifestEntry | undefined =>
    this.manifest.entries[normalizeRelPath(path)]
  setEntry(entry: SyncManifestEntry) {
    const key = normalizeRelPath(entry.relativePath)
    const previous = this.manifest.entries[key]
    this.manifest.entries[key] = { ...entry, relativePath: key }
    if (!previous || !sameSyncedState(previous, entry)) this.entryChanges++
    this.dirty = true
  }
  removeEntry(path: string) {
    const key = normalizeRelPath(path)
    if (key in this.manifest.entries) {
      delete this.manifest.entries[key]
      this.entryChanges++
      this.dirty = true
    }
  }
  listEntries = () => Object.values(this.manifest.entries)

  /** Binds the entries to an account; entries of another account are dropped. */
  bindAccount(accountId: string | null) {
    if (!accountId || this.manifest.accountId === accountId) return
    if (this.manifest.accountId) {
      this.manifest.entries = {}
      this.entryChanges++
    }
    this.manifest.accountId = accountId
    this.save()
  }

  /** Records a finished pass; saved with the pass's end, which follows at once. */
  markFullSync(time = this.host.clock.now()) {
    this.manifest.lastFullSyncAt = time
    this.dirty = true
  }

  isDirty = () => this.dirty

  /** Whether entries may exist that are not loaded yet (they wait in the mirror). */
  entriesPending = () => this.manifest.entriesInMirror === true

  /**
   * A change that may wait: saved with the next save, or now once enough changes or time have
   * gathered since the last one. What a crash loses of them the next pass finds again (a file
   * on both sides with the same content and no entry is taken as synced).
   */
  saveSoon() {
    this.waiting++
    const now = this.host.clock.now()
    const interval = Math.max(
      SAVE_INTERVAL_MS,
      SAVE_COST_FACTOR * (this.storageCost + this.mirrorCost),
    )
    if (this.waiting >= SAVE_EVERY_CHANGES || now - this.lastSaveAt >= interval) this.save()
  }

  /** Local storage now, then the mirror (in the background, one write at a time). */
  save(mirror = true) {
    const started = this.host.clock.now()
    this.manifest.version = MANIFEST_VERSION
    this.manifest.saveCounter = counterOf(this.manifest) + 1
    this.manifest.entriesInMirror = false
    if (!this.host.storage.set(SYNC_MANIFEST_KEY, JSON.stringify(this.manifest))) {
      console.warn(
        '[SyncManifestManager] Failed to persist manifest to localStorage:',
        'the storage refused it; the entries are kept in the mirror file only',
      )
      // The settings and the counter without the entries, so no older entries remain there.
      const stub = { ...this.manifest, entries: {}, entriesInMirror: true }
      this.host.storage.set(SYNC_MANIFEST_KEY, JSON.stringify(stub))
    }
    this.dirty = false
    this.waiting = 0
    this.lastSaveAt = this.host.clock.now()
    this.storageCost = this.lastSaveAt - started
    if (mirror && this.getSyncRoot()) this.queueMirror()
  }

  /** Resolves once the mirror holds the last save. */
  async flush(): Promise<void> {
    while (this.mirrorWrite) await this.mirrorWrite
  }

  private queueMirror() {
    if (this.mirrorWrite) {
      this.mirrorPending = true
      return
    }
    this.mirrorWrite = this.writeMirror().finally(() => {
      this.mirrorWrite = null
      if (this.mirrorPending) {
        this.mirrorPending = false
        this.queueMirror()
      }
    })
  }

  /** A mirror there that cannot be read is moved aside, so the first write keeps what it held. */
  private async keepUnreadableMirror(folder: string) {
    const mirror = `${folder}/${MIRROR_FILE}`
    let text: string
    try {
      text = await this.host.disk.readText(mirror)
    } catch {
      return // None there.
    }
    if (!unreadable(text)) return
    console.warn('[SyncManifestManager] The mirror file could not be read; it is kept aside')
    await this.host.disk.rename(mirror, `${mirror}.unreadable_${this.host.clock.now()}`)
  }

  /**
   * Writes the mirror into the root's mirror folder, only while the root is the folder synced
   * (its marker): a save never makes the root, the mirror folder or the marker, so an empty
   * mount point or another folder at the root's path is left as it is.
   */
  private async writeMirror() {
    await this.ready
    const root = this.getSyncRoot()
    if (!root) return
    const folder = joinPath(root, MIRROR_FOLDER)
    try {
      if (!(await this.holdsMark(root, null))) return
      if (this.mirrorChecked !== root) {
        await this.keepUnreadableMirror(folder)
        this.mirrorChecked = root
      }
      const started = this.host.clock.now()
      const text = JSON.stringify(this.manifest, null, 2)
      this.mirrorCost = this.host.clock.now() - started
      const temporary = `${folder}/${MIRROR_FILE}.tmp_${this.host.clock.now()}_${this.temporaryCount++}`
      await this.host.disk.writeText(temporary, text)
      await this.host.disk.rename(temporary, `${folder}/${MIRROR_FILE}`)
    } catch (error) {
      console.warn('[SyncManifestManager] Failed to write manifest file to disk:', error)
    }
  }
}

/**
 * Whether two entries record the same synced state: the same cloud entry and, for a file, the
 * same local version (a folder's entry is written again with a new time by every pass).
 */
const sameSyncedState = (a: SyncManifestEntry, b: SyncManifestEntry) =>
  a.isFolder === b.isFolder &&
  a.status === b.status &&
  String(a.remoteId ?? '') === String(b.remoteId ?? '') &&
  (a.isFolder ||
    (a.localSize === b.localSize &&
      a.localMtime === b.localMtime &&
      a.sha256 === b.sha256 &&
      a.localInode === b.localInode))

/** Whether a pair now points at another local or cloud folder. */
const movedPair = (a: FolderPair, b: FolderPair) =>
  a.localPath !== b.localPath || String(a.remoteFolderId ?? '') !== String(b.remoteFolderId ?? '')
