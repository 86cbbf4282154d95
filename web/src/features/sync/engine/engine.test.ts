import { describe, expect, it } from 'vitest'
import { SyncEngine } from './engine'
import { createNodeHost } from './harness/nodeHost'
import type { FolderPair } from './manifest'
import { FolderOverlapError } from './overlap'
import { pairAt } from '@/testing/folderPair'

const engine = () => new SyncEngine(createNodeHost({ storage: new Map() }))

describe('conflicted copy names', () => {
  const at = (hours: number, minutes: number) => new Date(2024, 5, 9, hours, minutes).getTime()
  const utcDate = (time: number) => new Date(time).toISOString().slice(0, 10)

  it.each([
    ['q3.xlsx', at(14, 7), 1, `q3 (Conflicted Copy ${utcDate(at(14, 7))} 14-7).xlsx`],
    ['Notes.md', at(7, 3), 1, `Notes (Conflicted Copy ${utcDate(at(7, 3))} 7-3).md`],
    ['Notes.md', at(23, 59), 1, `Notes (Conflicted Copy ${utcDate(at(23, 59))} 23-59).md`],
    // East of UTC, a copy made just after local midnight carries the UTC date of the day before.
    ['Notes.md', at(0, 30), 1, `Notes (Conflicted Copy ${utcDate(at(0, 30))} 0-30).md`],
    ['readme', at(9, 5), 1, `readme (Conflicted Copy ${utcDate(at(9, 5))} 9-5)`],
    ['.env', at(9, 5), 1, `.env (Conflicted Copy ${utcDate(at(9, 5))} 9-5)`],
    ['a.txt', at(9, 5), 2, `a (Conflicted Copy ${utcDate(at(9, 5))} 9-5 2).txt`],
  ])('%s at %d (attempt %d) is %s', (name, time, attempt, copy) => {
    expect(engine().conflictCopyName(name, time, attempt)).toBe(copy)
  })
})

describe('folders that overlap', () => {
  const pair = (id: string, localPath: string): FolderPair =>
    pairAt(localPath, { id, remoteFolderName: id })
  const root = '/nonexistent/vantory-overlap/Vantory'
  async function withRoot(caseInsensitive = false) {
    const sync = new SyncEngine(createNodeHost({ storage: new Map(), caseInsensitive }))
    await sync.manifestManager.setSyncRoot(root)
    return sync
  }
  const paths = (sync: SyncEngine) => sync.getFolderPairs().map((p) => p.localPath)

  it.each([
    [`${root}/Sub`, false, `“${root}/Sub” is inside the sync folder “${root}”.`],
    [`${root}/`, false, `“${root}” is the sync folder.`],
    [`${root}/../Vantory/Sub`, false, `“${root}/Sub” is inside the sync folder “${root}”.`],
    [`${root.toLowerCase()}/sub`, true, 'is inside the sync folder'],
    [`${root.toLowerCase()}/sub`, false, null],
    [`${root}-other`, false, null],
  ])('a pair on %s (disk ignoring case: %s) is refused with %s', async (path, ci, text) => {
    const sync = await withRoot(ci)
    const adding = () => sync.addFolderPair(pair('p1', path))
    if (text === null) {
      adding()
      expect(paths(sync)).toEqual([path])
    } else {
      expect(adding).toThrow(FolderOverlapError)
      expect(adding).toThrow(text)
      expect(paths(sync)).toEqual([])
    }
  })

  it('refuses a pair moved onto another pair’s folder and keeps it where it was', async () => {
    const sync = await withRoot()
    sync.addFolderPair(pair('p1', '/media/a'))
    sync.addFolderPair(pair('p2', '/media/b'))
    expect(() => sync.updateFolderPair('p2', { localPath: '/media/a/' })).toThrow(
      '“/media/a” is already synced with a cloud folder as a folder pair.',
    )
    expect(() => sync.updateFolderPair('p2', { localPath: '/media' })).toThrow('contains')
    sync.updateFolderPair('p2', { localPath: '/media/ab', syncDirection: 'upload_only' })
    sync.updateFolderPair('p1', { localPath: '/media/a/x' })
    expect(paths(sync)).toEqual(['/media/a/x', '/media/ab'])
    expect(() => sync.setFolderPairs([pair('p1', '/m/x'), pair('p3', '/m/x/y')])).toThrow(
      '“/m/x” contains “/m/x/y”',
    )
    expect(paths(sync)).toEqual(['/media/a/x', '/media/ab'])
  })

  it('refuses a root that holds a pair’s folder or lies in it, and takes one beside it', async () => {
    const sync = await withRoot()
    sync.addFolderPair(pair('p1', '/media/ssd/Archive'))
    for (const path of ['/media/ssd', '/media/ssd/Archive/Sync']) {
      await expect(sync.setSyncRoot(path)).rejects.toThrow(FolderOverlapError)
      expect(sync.getSyncRoot()).toBe(root)
    }
    await sync.setSyncRoot('/media/ssd/Archive-sync')
    expect(sync.getSyncRoot()).toBe('/media/ssd/Archive-sync')
  })
})
