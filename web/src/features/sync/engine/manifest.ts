// The sync's settings and its memory of what was synced, the `SyncManifest`, and its owner. Two
// copies: local storage (compact JSON) and the mirror `.vantory_sync/manifest.json` in the root.
// Each save counts up `saveCounter` in both, so the newer copy wins when they differ.
import type { EntryId } from '@vantory/types'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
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
}

/** The format written: 2 adds `sha256` to file entries; version 1 manifests read as they are. */
export const MANIFEST_VERSION = 2

export const MIRROR_FOLDER = '.vantory_sync'
export const MIRROR_FILE = 'manifest.json'
export const ROOT_MARKER = '.vantory_root'
export const ROOT_MARKER_TEXT = 'vantory_mount_marker'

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

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** Whether an entry is one of the root's (a pair's entries carry their pair and its key prefix). */
const isRootEntry = (key: string, entry: SyncManifestEntry) =>
  (entry.pairId ?? null) === null && !key.startsWith('pair:')

function sanitised(manifest: SyncManifest): SyncManifest {
  if (!Array.isArray(manifest.folderPairs)) manifest.folderPairs = []
  manifest.ignorePatterns = Array.isArray(manifest.ignorePatterns)
    ? manifest.ignorePatterns.filter((p) => typeof p === 'string' && !isBuiltInPattern(p))
    : []
  if (!isRecord(manifest.entries)) manifest.entries = {}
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

  constructor(private readonly host: SyncHost) {
    this.manifest = parseManifest(host.storage.get(SYNC_MANIFEST_KEY)) ?? createDefaultManifest()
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
   * save, or another installation wrote it), the mirror's copy is taken. Answers whether it was.
   */
  async adoptNewerMirror(): Promise<boolean> {
    const root = this.getSyncRoot()
    if (!root) return false
    const mirror = await this.readMirror(root)
    const stub = this.manifest.entriesInMirror === true
    if (!mirror || !this.ownMirror(mirror, root)) return false
    if (counterOf(mirror) < counterOf(this.manifest)) return false
    if (!stub && counterOf(mirror) === counterOf(this.manifest)) return false
    this.manifest = { ...mirror, syncRootPath: root, entriesInMirror: false }
    this.host.storage.set(SYNC_MANIFEST_KEY, JSON.stringify(this.manifest))
    return true
  }

  /**
   * Sets the root. A folder whose own mirror (this root, this account) holds entries brings the
   * root's entries along; otherwise a new root starts with no root entries, since entries of
   * another folder or account must never turn into deletions here. The pairs keep theirs.
   * Answers whether the mirror was adopted.
   */
  async setSyncRoot(path: string | null): Promise<boolean> {
    const previous = this.getSyncRoot()
    const next = path ? path : null
    this.manifest.syncRootPath = next
    this.save(false)
    if (!next) return false
    const mirror = await this.readMirror(next)
    const account = this.manifest.accountId ?? null
    if (mirror && this.ownMirror(mirror, next)) {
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
      })
      this.save()
      return true
    }
    if (previous !== next) this.dropRootEntries()
    this.save()
    return false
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
    this.dirty = true
  }

  /** Drops the root's entries; the pairs' stay. */
  private dropRootEntries() {
    for (const [key, entry] of Object.entries(this.manifest.entries)) {
      if (isRootEntry(key, entry)) delete this.manifest.entries[key]
    }
    this.dirty = true
  }

  getAllEntries = () => this.manifest.entries
  getEntry = (path: string): SyncManifestEntry | undefined =>
    this.manifest.entries[normalizeRelPath(path)]
  setEntry(entry: SyncManifestEntry) {
    const key = normalizeRelPath(entry.relativePath)
    this.manifest.entries[key] = { ...entry, relativePath: key }
    this.dirty = true
  }
  removeEntry(path: string) {
    const key = normalizeRelPath(path)
    if (key in this.manifest.entries) {
      delete this.manifest.entries[key]
      this.dirty = true
    }
  }
  listEntries = () => Object.values(this.manifest.entries)

  findEntryBySizeAndName(size: number, name: string): SyncManifestEntry | undefined {
    return this.listEntries().find(
      (e) =>
        (!e.isFolder && e.localSize === size && e.relativePath.endsWith(`/${name}`)) ||
        e.relativePath === name,
    )
  }

  clearEntries() {
    this.manifest.entries = {}
    this.save()
  }

  /** Binds the entries to an account; entries of another account are dropped. */
  bindAccount(accountId: string | null) {
    if (!accountId || this.manifest.accountId === accountId) return
    if (this.manifest.accountId) this.manifest.entries = {}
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

  private async writeMirror() {
    const root = this.getSyncRoot()
    if (!root) return
    const folder = joinPath(root, MIRROR_FOLDER)
    try {
      // A root that is gone (an unmounted disk) is not made again by a save.
      if (!(await this.host.disk.exists(root))) return
      await this.host.disk.mkdir(folder)
      const started = this.host.clock.now()
      const text = JSON.stringify(this.manifest, null, 2)
      this.mirrorCost = this.host.clock.now() - started
      const temporary = `${folder}/${MIRROR_FILE}.tmp_${this.host.clock.now()}_${this.temporaryCount++}`
      await this.host.disk.writeText(temporary, text)
      await this.host.disk.rename(temporary, `${folder}/${MIRROR_FILE}`)
    } catch (error) {
      console.warn('[SyncManifestManager] Failed to write manifest file to disk:', error)
      return
    }
    await this.host.disk.writeText(`${folder}/${ROOT_MARKER}`, ROOT_MARKER_TEXT).catch(() => {
      // The marker is written again with the next save.
    })
  }
}

/** Whether a pair now points at another local or cloud folder. */
const movedPair = (a: FolderPair, b: FolderPair) =>
  a.localPath !== b.localPath || String(a.remoteFolderId ?? '') !== String(b.remoteFolderId ?? '')
