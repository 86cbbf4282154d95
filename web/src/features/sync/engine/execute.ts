// The executor of a pass: runs a side's plan phase after phase, in the plan's order, transfers a
// few at a time, and checks the facts each destructive step was planned on just before it runs: a
// cloud file is trashed only while a fresh listing of its folder shows it unchanged and the local
// file is still absent; a local file is removed only while the cloud still does not show it and a
// fresh stat and its checksum say it is as synced; a transfer replaces a local file only as the
// plan saw it (see the download in transfers.ts). What changed meanwhile is left to the next pass.
// Why these checks stay, each with the fault it prevents: README.md.
import { sameKnownId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import { DownloadAddresses } from './addresses'
import type { SyncHost, SyncUploadBehavior } from './host'
import type { FolderPair, SyncDirection, SyncManifestEntry, SyncManifestManager } from './manifest'
import { folderPart, isAtOrBelow, joinPath, lastSegment, normalizeRelPath } from './paths'
import type { PassFailure } from './passResult'
import {
  cloudChecksum,
  holdsCloud,
  holdsLocal,
  type CloudMove,
  type ConflictAction,
  type Expect,
  type LocalMove,
  type ParentRef,
  type PhaseName,
  type PlanPhase,
  type SidePlan,
  type SyncAction,
} from './plan'
import { folderRecordOf, listWholeFolder } from './remote'
import type { LocalScanEntry } from './scan'

export class PassStopped extends Error {}

export interface Side {
  /** Absolute local folder. */
  folder: string
  pair: FolderPair | null
  direction: SyncDirection
  /** The cloud folder the side starts at; null: the drive's root. */
  remoteRootId: EntryId | null
}

/** The key of the side's entry for `path` (a pair's entries carry the pair's id). */
export const sideKey = (side: Pick<Side, 'pair'>, path: string) => {
  const rel = normalizeRelPath(path)
  return side.pair ? `pair:${side.pair.id}:${rel}` : rel
}

/** The side of `folder`: a pair's with its direction and cloud folder, else the root's. */
export const sideOf = (folder: string, pair: FolderPair | null): Side => ({
  folder,
  pair,
  direction: pair?.syncDirection ?? 'two_way',
  remoteRootId: pair?.remoteFolderId ?? null,
})

/** What the executor needs of the engine: its host, its entries and its transfers. */
export interface ExecutorContext {
  host: SyncHost
  manifest: SyncManifestManager
  stopped(): boolean
  maxConcurrent(): number
  keyOf(side: Side, path: string): string
  recordSynced(
    side: Side,
    path: string,
    e: DriveEntry,
    local: LocalScanEntry,
    sha256: string | undefined,
  ): void
  /**
   * `address`: the file's download address, asked with the phase's others; `folders`: the local
   * folders the phase's downloads make, each once.
   */
  download(
    e: DriveEntry,
    path: string,
    side: Side,
    expect: Expect,
    address?: () => Promise<string | undefined>,
    folders?: LocalFolders,
  ): Promise<void>
  upload(
    local: LocalScanEntry,
    parent: EntryId | null,
    side: Side,
    behavior: SyncUploadBehavior,
  ): Promise<void>
  /** Keeps both versions: the local file to a conflicted copy, the cloud file to its name. */
  keepBoth(e: DriveEntry, local: LocalScanEntry, path: string, side: Side): Promise<void>
  /**
   * Compares the local file's bytes with the cloud file's; the same are recorded as synced.
   * `unknown`: the cloud bytes could not be fetched.
   */
  compare(
    e: DriveEntry,
    local: LocalScanEntry,
    path: string,
    side: Side,
  ): Promise<'same' | 'differs' | 'unknown'>
  /** Whether a local file still holds what its entry recorded (by SHA-256 when it has one). */
  sameAsSynced(local: { absolutePath: string }, entry: SyncManifestEntry): Promise<boolean>
  /** Counts a step done in the side's pass result. */
  count?(side: Side, done: 'removedHere' | 'removedInCloud' | 'foldersMade'): void
  /** Records a removal or a folder that failed in the side's pass result, with its error. */
  failed?(
    side: Side,
    step: Exclude<FailedStep, 'upload' | 'download'>,
    path: string,
    error: string,
  ): void
}

type FailedStep = PassFailure['direction']
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error))

type Of<K extends SyncAction['kind']> = Extract<SyncAction, { kind: K }>
type PhaseActions<N extends PhaseName> = Extract<PlanPhase, { name: N }>['actions']
type Job = () => Promise<void>
type Shown = 'listed' | 'elsewhere' | 'gone' | 'unknown'

/** Runs jobs `limit` at a time; the first error stops further starts and is thrown. */
export async function runWithConcurrency(jobs: Job[], limit: number) {
  let next = 0
  let failure: unknown = null
  const worker = async () => {
    while (failure === null && next < jobs.length) {
      const job = jobs[next++]!
      try {
        await job()
      } catch (error) {
        if (failure === null) failure = error
      }
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, worker))
  if (failure !== null) throw failure
}

/**
 * The transfer slots: at most `limit()` transfers hold one at once, the others wait in the order
 * they asked; a slot that ends goes straight to the next waiting.
 */
export class TransferSlots {
  private held = 0
  private readonly waiting: (() => void)[] = []
  constructor(private readonly limit: () => number) {}

  async run<T>(transfer: () => Promise<T>): Promise<T> {
    if (this.held < Math.max(1, this.limit())) this.held++
    else await new Promise<void>((resolve) => this.waiting.push(resolve))
    try {
      return await transfer()
    } finally {
      const next = this.held <= Math.max(1, this.limit()) ? this.waiting.shift() : undefined
      if (next) next()
      else this.held--
    }
  }
}

/**
 * How many transfer jobs of a phase run at once: twice the slots, so a job's local steps (its
 * checksum, its check and move into place, its entry) run while others hold the slots.
 */
export const jobsFor = (slots: number) => 2 * Math.max(1, slots)

type Listing = { folders: DriveEntry[]; files: DriveEntry[] }

/**
 * The facts a destructive step is checked on just before it runs: the disk as it is now, and
 * each cloud folder's listing, fetched when first asked for and kept until `renew` (each phase
 * starts with listings of its own); null: the folder could not be listed.
 */
class FreshView {
  private readonly listings = new Map<string, Promise<Listing | null>>()
  constructor(private readonly host: SyncHost) {}

  renew() {
    this.listings.clear()
  }

  listing(id: EntryId | null): Promise<Listing | null> {
    const key = String(id ?? '')
    if (!this.listings.has(key)) {
      this.listings.set(
        key,
        listWholeFolder(this.host.remote, id).catch((error: unknown) => {
          console.warn(`[SyncEngine] Failed to fetch folder tree for parent ${String(id)}:`, error)
          return null
        }),
      )
    }
    return this.listings.get(key)!
  }

  /** Whether the local item at `absolutePath` is the one expected; a failed stat throws. */
  async holdsLocal(absolutePath: string, expect: Expect) {
    if ('absent' in expect) return !(await this.host.disk.exists(absolutePath))
    return holdsLocal(await this.host.disk.stat(absolutePath), expect)
  }
}

/**
 * Local folders made for a group of downloads (a phase's): each made when the first download
 * needs it, and made again after one was forgotten (a step that failed in it).
 */
export class LocalFolders {
  private readonly made = new Map<string, Promise<void>>()
  constructor(private readonly disk: SyncHost['disk']) {}

  make(path: string): Promise<void> {
    let making = this.made.get(path)
    if (!making) {
      making = this.disk.mkdir(path)
      this.made.set(path, making)
      making.catch(() => this.made.delete(path))
    }
    return making
  }

  forget(...paths: string[]) {
    for (const path of paths) this.made.delete(path)
  }
}

export class SideExecutor {
  constructor(
    private readonly ctx: ExecutorContext,
    private readonly side: Side,
  ) {
    this.fresh = new FreshView(ctx.host)
  }

  /**
   * Folders ("" the side's top) whose fresh listing failed, so a step planned in them was left
   * for the next pass: the pass says so rather than counting as done.
   */
  readonly unlisted = new Set<string>()

  private readonly fresh: FreshView

  private get manifest() {
    return this.ctx.manifest
  }
  private key = (path: string) => this.ctx.keyOf(this.side, path)
  private entryOf = (path: string) => this.manifest.getEntry(this.key(path))
  private checkStopped() {
    if (this.ctx.stopped()) throw new PassStopped('Sync paused or cancelled')
  }

  /** The side's entries at or below `from` (a side path), re-keyed below `to`. */
  private rekey(from: string, to: string, change: (path: string, e: SyncManifestEntry) => object) {
    const pairId = this.side.pair?.id ?? null
    const prefix = this.side.pair ? `pair:${this.side.pair.id}:` : ''
    for (const [key, e] of Object.entries(this.manifest.getAllEntries())) {
      if ((e.pairId ?? null) !== pairId || !key.startsWith(prefix)) continue
      const path = key.slice(prefix.length)
      if (!isAtOrBelow(path, from)) continue
      const next = `${to}${path.slice(from.length)}`
      this.manifest.removeEntry(key)
      this.manifest.setEntry({ ...e, relativePath: this.key(next), ...change(path, e) })
    }
  }

  /**
   * Applies cloud moves as local renames, each only while nothing is at its target here (a
   * rename would replace it); answers the moves done. `remote` is the pass's cloud view by path.
   */
  async applyCloudMoves(moves: CloudMove[], remote: ReadonlyMap<string, { entry: DriveEntry }>) {
    const { disk } = this.ctx.host
    const done: CloudMove[] = []
    for (const move of moves) {
      const { from, to, local, caseOnly } = move
      const target = to.relPath
      if (done.some((d) => d !== move && isAtOrBelow(from, d.from))) continue
      if (!caseOnly) {
        const absolute = joinPath(this.side.folder, target)
        try {
          if (await disk.exists(absolute)) {
            console.warn(`[SyncEngine] ${target} appeared here; cloud move left for the next pass`)
            continue
          }
          await disk.mkdir(joinPath(this.side.folder, folderPart(target)))
          await disk.rename(local.absolutePath, absolute)
        } catch (error) {
          console.warn(`[SyncEngine] Failed to apply cloud move ${from} -> ${target}:`, error)
          continue
        }
        console.log(`[SyncEngine] Applied cloud move/rename: ${from} -> ${target}`)
      }
      done.push(move)
      this.rekey(from, target, (path, e) => {
        // A move or rename touches the cloud entry's time; the bytes are known the same when its
        // SHA-256 is the one synced.
        const listed = path === from ? to : remote.get(`${target}${path.slice(from.length)}`)
        const sameBytes =
          !e.isFolder &&
          !!e.sha256 &&
          listed !== undefined &&
          cloudChecksum(listed.entry) === e.sha256
        return {
          ...(sameBytes ? { remoteUpdatedAt: listed!.entry.updated_at ?? '' } : {}),
          ...(path === from
            ? { remoteParentId: to.entry.parent_id ?? this.side.remoteRootId ?? null }
            : {}),
        }
      })
    }
    return done
  }

  /**
   * Moves or renames the cloud items of local folders and files moved or renamed here: each only
   * while a fresh listing shows it where the pass listed it and nothing of its new name where it
   * goes, and counted as done once a fresh listing shows it there. A file is renamed only while
   * its bytes are the ones synced (else it was no rename, and the ordinary rules take it).
   * A folder is listed again only after a move changed it: the listing that shows a move done
   * is the one the next move in that folder is checked on. Answers the moves done and, for each
   * left to the next pass, why.
   */
  async moveCloudItems(moves: LocalMove[]) {
    const { remote } = this.ctx.host
    const done: { move: LocalMove; listed: DriveEntry }[] = []
    const left: { move: LocalMove; reason: string }[] = []
    const views = new Map<string, Promise<Listing | null>>()
    const listing = (id: EntryId | null) => {
      const key = String(id ?? '')
      if (!views.has(key)) {
        views.set(
          key,
          listWholeFolder(remote, id).catch((error: unknown) => {
            console.warn(
              `[SyncEngine] Failed to fetch folder tree for parent ${String(id)}:`,
              error,
            )
            return null
          }),
        )
      }
      return views.get(key)!
    }
    for (const move of moves) {
      this.checkStopped()
      const from = move.from.relativePath
      const id = move.from.remoteId!
      const name = lastSegment(move.to)
      const renamed = name !== lastSegment(from)
      if (!move.from.isFolder && !(await this.ctx.sameAsSynced(move.local, move.from))) continue
      const leave = (reason: string) => {
        console.warn(`[SyncEngine] ${from} -> ${move.to} left for the next pass: ${reason}`)
        left.push({ move, reason })
      }
      const named = (list: Listing, wanted: string) =>
        [...list.folders, ...list.files].filter((e) => String(e.name ?? '') === wanted)
      const before = await listing(move.listedIn)
      if (before === null) {
        leave('its cloud folder could not be listed')
        continue
      }
      if (!named(before, lastSegment(from)).some((e) => sameKnownId(e.id, id))) {
        leave('its cloud item is no longer where the pass listed it')
        continue
      }
      const into = renamed ? before : await listing(move.parentId)
      if (into === null) {
        leave('the cloud folder it goes to could not be listed')
        continue
      }
      if (named(into, name).length > 0) {
        leave(`the cloud already holds ${name} there`)
        continue
      }
      console.log(`[SyncEngine] Detected local move/rename: ${from} -> ${move.to}`)
      // Both folders are listed anew from here on, also when the step failed partway.
      const changed = () =>
        [move.listedIn, move.parentId].forEach((f) => views.delete(String(f ?? '')))
      try {
        if (renamed) await remote.rename(id, name)
        else await remote.move(id, move.parentId)
      } catch (error) {
        changed()
        leave(`the cloud ${renamed ? 'rename' : 'move'} failed (${errorText(error)})`)
        continue
      }
      changed()
      const after = await listing(move.parentId)
      const listed = after && named(after, name).find((e) => sameKnownId(e.id, id))
      if (!listed) {
        leave('the cloud does not show it there yet')
        continue
      }
      done.push({ move, listed })
      // The rename touched the cloud file's time; its bytes are known the same when the listing
      // gives the SHA-256 synced (the local file's was checked above), else the next pass compares.
      const sameBytes = !!move.from.sha256 && cloudChecksum(listed) === move.from.sha256
      this.rekey(from, move.to, (path) =>
        path === from
          ? {
              remoteParentId: move.parentId,
              ...(sameBytes ? { remoteUpdatedAt: listed.updated_at ?? '' } : {}),
            }
          : {},
      )
    }
    return { done, left }
  }

  /**
   * Runs the plan's phases in its order, each by its handler. A stop is seen before the first
   * step, between records and after them, and within the phases that check it.
   */
  async run(plan: SidePlan) {
    // Where a fresh listing shows what a removal or an upload of a file gone from the cloud
    // needs to know, listed once, when the first of the phases that read it starts.
    let shown: Promise<Map<string, Shown>> | null = null
    const goneNow = () => (shown ??= this.checkGone(plan))
    if (plan.phases.length > 0) this.checkStopped()
    for (const phase of plan.phases) {
      this.fresh.renew()
      switch (phase.name) {
        case 'records':
          await this.runRecords(phase.actions)
          break
        case 'cloudTrashes':
          await this.trashCloudFiles(phase.actions)
          break
        case 'cloudFolderTrashes':
          await this.trashCloudFolders(phase.actions)
          break
        case 'transfers':
          await this.runTransfers(phase.actions)
          break
        case 'localRemovals': {
          const seen = await goneNow()
          for (const action of phase.actions) {
            // Shown again by a fresh listing, or its folder cannot be listed now: the next pass.
            if (seen.get(action.path) === 'gone') await this.removeLocal(action)
          }
          break
        }
        case 'cloudFolders':
          await goneNow()
          await this.makeCloudFolders(phase.actions)
          break
        case 'uploads':
          await this.runUploads(phase.actions, await goneNow())
          break
      }
    }
  }

  private async runRecords(actions: PhaseActions<'records'>) {
    const { ctx, side } = this
    const now = () => ctx.host.clock.now()
    for (const action of actions) {
      this.checkStopped()
      switch (action.kind) {
        case 'localFolder': {
          const e = action.cloud
          const absolute = joinPath(side.folder, action.path)
          const made = !(await ctx.host.disk.exists(absolute).catch(() => true))
          try {
            await ctx.host.disk.mkdir(absolute)
          } catch (error) {
            // Recorded all the same: the next pass makes it again (a cloud folder goes only once
            // confirmed).
            console.warn(`[SyncEngine] Failed to create local folder ${action.path}:`, error)
            ctx.failed?.(side, 'localFolder', action.path, errorText(error))
          }
          if (made) ctx.count?.(side, 'foldersMade')
          this.manifest.setEntry({
            relativePath: this.key(action.path),
            pairId: side.pair?.id ?? null,
            remoteId: e.id ?? null,
            remoteParentId: e.parent_id ?? side.remoteRootId ?? null,
            isFolder: true,
            localMtime: now(),
            localSize: 0,
            remoteUpdatedAt: e.updated_at ?? '',
            status: 'synced',
            lastSyncedAt: now(),
          })
          break
        }
        case 'record':
          ctx.recordSynced(side, action.path, action.cloud, action.local, action.sha256)
          break
        case 'forget':
          this.manifest.removeEntry(this.key(action.path))
          break
      }
    }
    this.checkStopped()
  }

  private async runTransfers(actions: PhaseActions<'transfers'>) {
    const { ctx, side } = this
    // The downloads' addresses, asked a batch at a time as the queue reaches them.
    const addresses = new DownloadAddresses(
      ctx.host.remote,
      actions.flatMap((a) => (a.kind === 'download' ? [a.cloud] : [])),
    )
    const folders = new LocalFolders(ctx.host.disk)
    const jobs = actions.map((action): Job => {
      switch (action.kind) {
        case 'download':
          return () =>
            ctx.download(
              action.cloud,
              action.path,
              side,
              action.pre.local,
              () => addresses.take(action.cloud.id),
              folders,
            )
        case 'conflict':
          return () => ctx.keepBoth(action.cloud, action.local, action.path, side)
        case 'compare':
          return async () => {
            const found = await ctx.compare(action.cloud, action.local, action.path, side)
            if (found === 'differs') await this.onConflict(action.otherwise)
          }
      }
    })
    await runWithConcurrency(jobs, jobsFor(ctx.maxConcurrent()))
  }

  /** Cloud moves one by one as met, then the uploads a few at a time. */
  private async runUploads(actions: PhaseActions<'uploads'>, shown: ReadonlyMap<string, Shown>) {
    const uploads: Job[] = []
    for (const action of actions) {
      this.checkStopped()
      // Changed here, gone from the listing: sent again as new only when a fresh listing agrees
      // it is gone; one the listing missed keeps its entry, so no cloud edit is replaced.
      if (action.kind === 'upload' && action.pre.gone && shown.get(action.path) !== 'gone') continue
      if (action.kind === 'upload' && action.fresh) {
        this.manifest.removeEntry(this.key(action.path))
      }
      const parent = this.parentOf(action.parent)
      // The folder above has no cloud folder yet: tried again by the next pass.
      if (parent === undefined) continue
      if (action.kind === 'moveCloud' && (await this.moveCloud(action, parent))) continue
      uploads.push(() => this.uploadAsPlanned(action, parent))
    }
    // Each upload's folder is listed once the moves are done.
    this.fresh.renew()
    await runWithConcurrency(uploads, jobsFor(this.ctx.maxConcurrent()))
  }

  /**
   * Where a fresh listing shows the local items to remove and the changed files to send again
   * as new, all of them vanished from the pass's listing; one renamed in the cloud where this
   * side could not follow loses its entry, and is sent as new by the next pass.
   */
  private async checkGone(plan: SidePlan) {
    const paths = plan.phases.flatMap((phase) =>
      phase.name === 'localRemovals'
        ? phase.actions.map((a) => a.path)
        : phase.name === 'uploads'
          ? phase.actions.filter((a) => a.kind === 'upload' && a.pre.gone).map((a) => a.path)
          : [],
    )
    const shown = await this.shownInCloud(plan.folderPaths, paths)
    for (const [path, seen] of shown) {
      if (seen === 'elsewhere') this.manifest.removeEntry(this.key(path))
    }
    return shown
  }

  /** The conflict strategy's action for a file changed on both sides. */
  async onConflict(action: ConflictAction) {
    const { ctx, side } = this
    if (action.kind === 'conflict') {
      await ctx.keepBoth(action.cloud, action.local, action.path, side)
    } else if (action.kind === 'download') {
      await ctx.download(action.cloud, action.path, side, action.pre.local)
    } else {
      const parent = this.parentOf(action.parent)
      if (parent !== undefined) await this.uploadAsPlanned(action, parent)
    }
  }

  /**
   * Trashes confirmed cloud folders, deepest first, each while it is still absent here and a
   * fresh listing shows it empty (its files trashed before); one that holds anything else stays,
   * and comes down again with the next pass.
   */
  private async trashCloudFolders(actions: Of<'trashCloudFolder'>[]) {
    for (const { path, cloud, pre } of actions) {
      this.checkStopped()
      if (!(await this.fresh.holdsLocal(joinPath(this.side.folder, path), pre.local))) continue
      const listing = await this.fresh.listing(cloud.id ?? null)
      if (listing === null) {
        this.unlisted.add(path)
        continue
      }
      if (listing.folders.length + listing.files.length > 0) continue
      await this.removeInCloud(path, cloud.id!)
    }
  }

  /**
   * Sends the cloud item at `path` to the trash and forgets its entry; a failure is logged and
   * said in the pass result.
   */
  private async removeInCloud(path: string, id: EntryId) {
    try {
      await this.ctx.host.remote.remove(id)
      this.ctx.count?.(this.side, 'removedInCloud')
    } catch (error) {
      console.warn(`[SyncEngine] Failed to delete remote entry ${path} (ID: ${String(id)}):`, error)
      this.ctx.failed?.(this.side, 'removeCloud', path, errorText(error))
    }
    this.manifest.removeEntry(this.key(path))
  }

  /**
   * Uploads a local file over what the plan saw at its cloud path: while a fresh listing of the
   * target folder shows the same cloud file there (same id and time), or none where none was;
   * a cloud file made or changed there since is left for the next pass to compare.
   */
  private async uploadAsPlanned(action: Of<'upload'> | Of<'moveCloud'>, parent: EntryId | null) {
    const listing = await this.fresh.listing(parent)
    if (listing === null) {
      this.unlisted.add(folderPart(action.path))
      return
    }
    const name = lastSegment(action.path)
    const now = listing.files.find((f) => String(f.name ?? '') === name)
    // A file moved here whose cloud move failed goes up where none is by its name.
    const seen = action.kind === 'upload' ? action.pre.cloud : { absent: true as const }
    // None there now is as planned too: the upload makes the file (or its version) again.
    if (now !== undefined && !holdsCloud(now, seen)) {
      console.warn(`[SyncEngine] ${action.path} changed in the cloud; left for the next pass`)
      return
    }
    await this.ctx.upload(action.local, parent, this.side, 'replace')
  }

  /**
   * The cloud id of a planned parent now; undefined when it has none. A folder the listing shows
   * at the path is the one there, whatever id its entry kept (the folder it was synced with may
   * have been trashed and another made under its name).
   */
  private parentOf(ref: ParentRef): EntryId | null | undefined {
    if (!ref.path) return ref.listedId
    const known = ref.listedId ?? this.entryOf(ref.path)?.remoteId
    return known === null || known === undefined ? undefined : known
  }

  /**
   * Where a fresh listing of their cloud folders shows local paths that vanished from the pass's
   * listing: `listed` under their name (the listing missed them, or they came back), `elsewhere`
   * by their id under another name or in a folder now elsewhere, `gone`, or `unknown` when their
   * folder cannot be listed now.
   */
  private async shownInCloud(
    folderPaths: ReadonlyMap<string, string>,
    paths: string[],
  ): Promise<Map<string, Shown>> {
    const result = new Map<string, Shown>()
    if (paths.length === 0) return result
    const listed = async (id: EntryId | null) => {
      const listing = await this.fresh.listing(id)
      return listing && [...listing.folders, ...listing.files]
    }
    const shown = new Map<string, Promise<Shown>>()
    const shownNow = (path: string): Promise<Shown> => {
      if (!shown.has(path)) {
        shown.set(
          path,
          (async (): Promise<Shown> => {
            const entry = this.entryOf(path)
            const above = folderPart(path)
            // The folder above as the listing shows it at that path now (its entry was recorded
            // from the listing earlier in the run).
            const atPath = above ? this.entryOf(above)?.remoteId : this.side.remoteRootId
            let parentId = entry?.remoteParentId ?? atPath ?? this.side.remoteRootId ?? null
            if (
              !folderPaths.has(String(parentId ?? '')) &&
              folderPaths.get(String(atPath ?? '')) === above
            ) {
              // Its cloud folder is listed nowhere (trashed, and another made under its name):
              // the folder at its path stands for it.
              parentId = atPath ?? null
            }
            const list = await listed(parentId)
            if (list) {
              if (list.some((e) => String(e.name ?? '') === lastSegment(path))) {
                // Under its name in a folder the pass's listing shows at another path: that
                // folder was moved, and the file with it.
                const at = folderPaths.get(String(parentId ?? ''))
                return at !== undefined && at !== above ? 'elsewhere' : 'listed'
              }
              return list.some((e) => sameKnownId(e.id, entry?.remoteId)) ? 'elsewhere' : 'gone'
            }
            // A folder that cannot be listed is known empty only when it is gone itself.
            if (above && (await shownNow(above)) === 'gone') return 'gone'
            this.unlisted.add(above)
            return 'unknown'
          })(),
        )
      }
      return shown.get(path)!
    }
    for (const path of paths) result.set(path, await shownNow(path))
    return result
  }

  /**
   * Trashes cloud files that vanished locally, by the ids a fresh listing of their folders
   * shows: a file changed or replaced in the cloud since the pass's listing stays and comes down
   * with the next pass; one gone, moved or renamed meanwhile only loses its entry; one that is
   * back here stays for the next pass.
   */
  private async trashCloudFiles(actions: Of<'trashCloud'>[]) {
    const byFolder = new Map<string, { id: EntryId | null; actions: Of<'trashCloud'>[] }>()
    for (const action of actions) {
      const id = action.cloud.parent_id ?? this.side.remoteRootId ?? null
      const group = byFolder.get(String(id ?? ''))
      if (group) group.actions.push(action)
      else byFolder.set(String(id ?? ''), { id, actions: [action] })
    }
    for (const { id, actions: inFolder } of byFolder.values()) {
      const listing = await this.fresh.listing(id)
      if (listing === null) {
        // Tried again by the next pass.
        this.unlisted.add(folderPart(inFolder[0]!.path))
        continue
      }
      const byId = new Map(listing.files.map((f) => [String(f.id), f]))
      for (const { path, cloud, pre } of inFolder) {
        this.checkStopped()
        const key = this.key(path)
        const now = byId.get(String(cloud.id))
        if (!now || String(now.name ?? '') !== lastSegment(path)) {
          this.manifest.removeEntry(key)
          continue
        }
        if (!this.manifest.getEntry(key) || !holdsCloud(now, pre.cloud)) continue
        if (!(await this.fresh.holdsLocal(joinPath(this.side.folder, path), pre.local))) continue
        await this.removeInCloud(path, now.id!)
      }
    }
  }

  /** Removes a local item that vanished from the cloud, unless it changed since the scan. */
  private async removeLocal({ path, local, pre }: Of<'removeLocal'>) {
    const { disk } = this.ctx.host
    try {
      if (pre.local) {
        const entry = this.entryOf(path)
        const changed =
          !(await this.fresh.holdsLocal(local.absolutePath, pre.local)) ||
          (entry !== undefined && !(await this.ctx.sameAsSynced(local, entry)))
        if (changed) {
          // Sent again as new by the next pass.
          this.manifest.removeEntry(this.key(path))
          return
        }
      }
      await disk.remove(local.absolutePath, false)
      this.ctx.count?.(this.side, 'removedHere')
    } catch (error) {
      console.warn(`[SyncEngine] Failed to delete local file ${path}:`, error)
      this.ctx.failed?.(this.side, 'removeLocal', path, errorText(error))
      // A folder that holds what the scan leaves out (ignored content) stays, and goes up again
      // as new with the next pass.
      if (local.isFolder && (await disk.exists(local.absolutePath).catch(() => false))) {
        this.manifest.removeEntry(this.key(path))
      }
      return
    }
    const key = this.key(path)
    for (const k of Object.keys(this.manifest.getAllEntries())) {
      if (isAtOrBelow(k, key)) this.manifest.removeEntry(k)
    }
  }

  /**
   * Moves the cloud file of a local file moved here; answers whether it did. The pass listed it
   * nowhere (outside what the listing walks, or in the trash): it is moved only while a fresh
   * listing of the folder it was synced in shows it, and counts as moved once a fresh listing of
   * the target shows it there under its name; else the file is sent as new.
   */
  private async moveCloud({ path, from, local }: Of<'moveCloud'>, parent: EntryId | null) {
    const { remote } = this.ctx.host
    const name = lastSegment(path)
    const listed = async (folder: EntryId | null, named: string | null) => {
      try {
        const { files } = await listWholeFolder(remote, folder)
        return files.find(
          (f) =>
            sameKnownId(f.id, from.remoteId) && (named === null || String(f.name ?? '') === named),
        )
      } catch (error) {
        console.warn(`[SyncEngine] Failed to list the folder of moved file ${path}:`, error)
        return undefined
      }
    }
    if (!(await listed(from.remoteParentId ?? null, null))) {
      console.warn(`[SyncEngine] ${from.relativePath} is no longer in the cloud; ${path} goes up`)
      return false
    }
    console.log(`[SyncEngine] Detected local move/rename: ${from.relativePath} -> ${path}`)
    try {
      await remote.move(from.remoteId!, parent)
    } catch (error) {
      console.warn('[SyncEngine] Fast move failed, falling back to upload:', error)
      return false
    }
    const moved = await listed(parent, name)
    if (!moved) {
      console.warn(`[SyncEngine] ${path} is not in the cloud after its move; it goes up`)
      return false
    }
    // The move touched the cloud file's time; the bytes are known the same only when the local
    // file holds the SHA-256 synced, else the next pass compares them.
    const same = !!from.sha256 && (await this.ctx.sameAsSynced(local, from))
    this.manifest.removeEntry(from.relativePath)
    this.manifest.setEntry({
      ...from,
      relativePath: this.key(path),
      remoteParentId: parent,
      ...(same ? { remoteUpdatedAt: moved.updated_at ?? '' } : {}),
      localMtime: local.mtime,
      localSize: local.size,
      ...(local.inode !== undefined ? { localInode: local.inode } : {}),
      status: 'synced',
      lastSyncedAt: this.ctx.host.clock.now(),
    })
    return true
  }

  /**
   * Makes the cloud folders depth by depth, those of one depth a few at a time: each parent is
   * listed once for the phase, and a folder made by this phase holds nothing to look up.
   */
  private async makeCloudFolders(actions: PhaseActions<'cloudFolders'>) {
    const made = new Set<string>()
    const depths = new Map<number, Of<'cloudFolder'>[]>()
    for (const action of actions) {
      const depth = action.path.split('/').length
      depths.set(depth, [...(depths.get(depth) ?? []), action])
    }
    for (const depth of [...depths.keys()].sort((a, b) => a - b)) {
      const jobs = depths.get(depth)!.map((action) => async () => {
        this.checkStopped()
        if (action.fresh) this.manifest.removeEntry(this.key(action.path))
        const parent = this.parentOf(action.parent)
        // The folder above has no cloud folder yet: tried again by the next pass.
        if (parent !== undefined) await this.createRemoteFolder(action, parent, made)
      })
      await runWithConcurrency(jobs, this.ctx.maxConcurrent())
    }
  }

  /** Finds or makes the cloud folder of `path`; `made`: the ids of the folders this phase made. */
  private async createRemoteFolder(
    { path, local }: Of<'cloudFolder'>,
    parent: EntryId | null,
    made: Set<string>,
  ) {
    const { host } = this.ctx
    const name = lastSegment(path)
    let folder: DriveEntry | null = null
    const madeHere = parent !== null && made.has(String(parent))
    const listing = madeHere ? null : await this.fresh.listing(parent)
    if (!madeHere) {
      if (listing === null) {
        console.warn(`[SyncEngine] Failed to lookup remote folder by name ${name}`)
        // Not known whether it exists: tried again by the next pass rather than made twice.
        this.unlisted.add(folderPart(path))
        return
      }
      // The exact spelling first; on a disk that ignores letter case, any spelling (a folder
      // there is one whatever its case). A disk that tells case apart may hold both spellings
      // as two folders, which then get two cloud folders.
      const folded = (f: DriveEntry) => String(f.name ?? '').toLowerCase() === name.toLowerCase()
      folder =
        listing.folders.find((f) => f.name === name) ??
        (host.disk.caseInsensitive ? listing.folders.find(folded) : undefined) ??
        null
    }
    if (!folder) {
      try {
        folder = folderRecordOf(await host.remote.createFolder(name, parent), parent)
        this.ctx.count?.(this.side, 'foldersMade')
        if (folder?.id !== undefined && folder.id !== null) {
          made.add(String(folder.id))
          // The phase's view of the parent holds it from now on.
          listing?.folders.push(folder)
        }
      } catch (error) {
        console.warn(`[SyncEngine] Failed to create remote folder ${name}:`, error)
        this.ctx.failed?.(this.side, 'cloudFolder', path, errorText(error))
        return
      }
    }
    if (folder?.id === undefined || folder.id === null) return
    this.manifest.setEntry({
      relativePath: this.key(path),
      pairId: this.side.pair?.id ?? null,
      remoteId: folder.id,
      remoteParentId: parent,
      isFolder: true,
      localMtime: local.mtime,
      localSize: 0,
      remoteUpdatedAt: folder.updated_at ?? '',
      status: 'synced',
      lastSyncedAt: host.clock.now(),
    })
  }
}
