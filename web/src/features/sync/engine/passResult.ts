// What a pass did, side by side: the counts of its steps, the steps that failed (a transfer after
// its attempts, a removal, a folder not made), and what it left alone. The engine keeps one record for the last pass and asks it for
// the result; the side's pass and its steps write to it.
import { serviceMessageOf } from '@/api/listings'
import type { LeftAlone } from './plan'

/** A path a side's pass left alone (`pairId` null: the root). */
export interface SideLeftAlone extends LeftAlone {
  pairId: string | null
}

/** What a pass did, by kind of step. */
export interface PassCounts {
  uploaded: number
  downloaded: number
  removedHere: number
  removedInCloud: number
  foldersMade: number
}

/**
 * A step that failed, with its error: a transfer after its attempts (`upload`, `download`), a
 * removal in the cloud or here (`removeCloud`, `removeLocal`), or a folder not made here or in
 * the cloud (`localFolder`, `cloudFolder`).
 */
export interface PassFailure {
  path: string
  pairId: string | null
  direction: 'upload' | 'download' | 'removeCloud' | 'removeLocal' | 'localFolder' | 'cloudFolder'
  error: string
}

/** One side's part of a pass: the root (`pairId` null) or a pair, and its folder. */
export interface SidePassResult {
  pairId: string | null
  folder: string
  counts: PassCounts
  failed: PassFailure[]
  leftAlone: SideLeftAlone[]
}

/** The last pass's record: its sides, their sums, and the pass's own error. */
export interface PassResult {
  sides: SidePassResult[]
  counts: PassCounts
  failed: PassFailure[]
  leftAlone: SideLeftAlone[]
  /** Why the pass as a whole failed (`lastPassError`). */
  error: string | null
}

export const noCounts = (): PassCounts => ({
  uploaded: 0,
  downloaded: 0,
  removedHere: 0,
  removedInCloud: 0,
  foldersMade: 0,
})

export const errorMessage = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : error ? String(error) : fallback

/** Why a request failed: the service's own message when it sent one. */
export const reasonOf = (error: unknown) =>
  serviceMessageOf(error) ?? errorMessage(error, 'Request failed')

/** The side a record is kept for: its folder, and its pair (null: the root). */
interface SideRef {
  folder: string
  pair: { id: string } | null
}

/** The record of the last pass, per side (the root under null). */
export class PassRecord {
  /** What the last pass of each side did and what failed in it. */
  private readonly doneBySide = new Map<
    string | null,
    { folder: string; counts: PassCounts; failed: PassFailure[] }
  >()
  /** What the last pass of each side left alone, and why. */
  private readonly leftAloneBySide = new Map<string | null, SideLeftAlone[]>()

  /** A new pass: nothing done yet on any side. */
  clear() {
    this.leftAloneBySide.clear()
    this.doneBySide.clear()
  }

  /** The side's record in the pass that runs; `fresh` starts it anew. */
  doneIn(side: SideRef, fresh = false) {
    const pairId = side.pair?.id ?? null
    let done = this.doneBySide.get(pairId)
    if (!done || fresh) {
      done = { folder: side.folder, counts: noCounts(), failed: [] }
      this.doneBySide.set(pairId, done)
    }
    return done
  }

  count(side: SideRef, done: keyof PassCounts) {
    this.doneIn(side).counts[done]++
  }

  failedIn(side: SideRef, direction: PassFailure['direction'], path: string, error: string) {
    const pairId = side.pair?.id ?? null
    this.doneIn(side).failed.push({ path, pairId, direction, error })
  }

  /** What the side's pass leaves alone, in place of what its last pass did. */
  leaveAlone(pairId: string | null, items: readonly LeftAlone[]) {
    this.leftAloneBySide.set(
      pairId,
      items.map((item) => ({ ...item, pairId })),
    )
  }

  /** What the last pass left alone on the root (`pairId` null) and on each pair, and why. */
  leftAlone(): SideLeftAlone[] {
    return [...this.leftAloneBySide.values()].flat()
  }

  /** The last pass's record, per side (the root first) and summed, with the pass's error. */
  result(error: string | null): PassResult {
    const sides = [...this.doneBySide].map(([pairId, done]) => ({
      pairId,
      folder: done.folder,
      counts: { ...done.counts },
      failed: [...done.failed],
      leftAlone: [...(this.leftAloneBySide.get(pairId) ?? [])],
    }))
    const counts = noCounts()
    for (const side of sides) {
      for (const key of Object.keys(counts) as (keyof PassCounts)[]) counts[key] += side.counts[key]
    }
    return {
      sides,
      counts,
      failed: sides.flatMap((side) => side.failed),
      leftAlone: this.leftAlone(),
      error,
    }
  }
}
