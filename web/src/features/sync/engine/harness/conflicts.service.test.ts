// Conflicts (a file changed on both sides) and the mass-deletion safety brake.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import SyncConflictsModal from '../../SyncConflictsModal.vue'
import { useSyncStore } from '../../syncStore'
import { sha256Hex } from '@/testing/nodeFiles'
import type { SyncConflict } from '../engine'
import { Harness, type HarnessOptions, pairAt } from './harness'
import { serviceForFile } from './fileService'

// The dialog's store reaches the harness's engine as the main window's.
const main = vi.hoisted(() => ({ engine: null as unknown }))
vi.mock('../../mainEngine', () => ({ mainSyncEngine: () => main.engine }))

let h: Harness
const suite = serviceForFile(() => h)

async function inStep(options: HarnessOptions = {}) {
  h = await Harness.create(suite.service, options)
  h.writeLocal('Reports/q3.xlsx', 'base')
  for (let i = 0; i < 12; i++) h.writeLocal(`Many/f${i}.txt`, `file ${i}`)
  await h.pass()
  await h.expectInSync()
}

const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))

/** Every file's content on the disk, by path. */
const contents = (h: Harness, prefix: string) =>
  Object.keys(h.localTree())
    .filter((p) => p.startsWith(prefix) && !p.endsWith('/'))
    .map((p) => [p, h.readLocal(p)] as const)

describe('conflicts', () => {
  it('keep_both keeps the local edit in a conflicted copy on both sides and the cloud edit under the name', async () => {
    await inStep()
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    await h.pass()
    const [conflict] = h.engine.getConflicts()
    expect(conflict!.relativePath).toBe('Reports/q3.xlsx')
    expect(conflict!.conflictedLocalPath).toMatch(
      /\/Reports\/q3 \(Conflicted Copy \d{4}-\d\d-\d\d \d{1,2}-\d{1,2}\)\.xlsx$/,
    )
    expect(h.readLocal('Reports/q3.xlsx')).toBe('cloud edit')
    const copy = conflict!.conflictedLocalPath!.slice(h.root.length + 1)
    expect(h.readLocal(copy)).toBe('local edit')
    expect((await h.cloudTree())[copy]).toBeTruthy()
    await h.expectInSync()
  })

  it('D13 a second conflict on the same file within a minute keeps the first copy', async () => {
    await inStep()
    for (const round of [1, 2]) {
      h.writeLocal('Reports/q3.xlsx', `local edit ${round}`)
      await h.writeCloud('Reports/q3.xlsx', `cloud edit ${round}`)
      await h.pass()
    }
    const versions = contents(h, 'Reports/')
      .map(([, text]) => text)
      .sort()
    expect(versions).toEqual(['cloud edit 2', 'local edit 1', 'local edit 2'])
    await h.expectInSync()
  })

  it.each([
    ['prefer_cloud', 'cloud edit'],
    ['prefer_local', 'local edit'],
  ] as const)('%s keeps one version on both sides', async (strategy, kept) => {
    await inStep({ configure: (engine) => engine.setConflictStrategy(strategy) })
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    await h.pass()
    expect(contents(h, 'Reports/')).toEqual([['Reports/q3.xlsx', kept]])
    await h.expectInSync()
  })

  it.each([
    ['local', ['local edit']],
    ['cloud', ['cloud edit']],
    ['both', ['cloud edit', 'local edit']],
  ] as const)('resolving with "%s" leaves %j', async (choice, left) => {
    await inStep()
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    await h.pass()
    const [conflict] = h.engine.getConflicts()
    await h.engine.resolveConflict(conflict!.id, choice)
    expect(h.engine.getConflicts()).toEqual([])
    await h.pass()
    expect(
      contents(h, 'Reports/')
        .map(([, text]) => text)
        .sort(),
    ).toEqual([...left].sort())
    expect(h.readLocal('Reports/q3.xlsx')).toBe(
      left[0] === 'local edit' ? 'local edit' : 'cloud edit',
    )
    await h.expectInSync()
  })

  it.each([
    ['the sync root', 'the engine'],
    ['a folder pair', 'the engine'],
    ['the sync root', 'the dialog'],
    ['a folder pair', 'the dialog'],
  ])(
    'resolving with "local" in %s through %s puts the local version over the cloud file at once, no copy left',
    async (where, through) => {
      let local: string
      let cloudFolder = 'Reports'
      if (where === 'the sync root') {
        await inStep()
        local = h.root
      } else {
        h = await Harness.create(suite.service)
        await h.engine.setSyncRoot(null)
        local = h.pairFolder('Pair')
        cloudFolder = 'Paired/Reports'
        h.engine.addFolderPair(pairAt(local))
        h.writeLocal(`${local}/Reports/q3.xlsx`, 'base')
        await h.pass()
      }
      const file = `${local}/Reports/q3.xlsx`
      h.writeLocal(file, 'local edit')
      await h.writeCloud(`${cloudFolder}/q3.xlsx`, 'cloud edit')
      await h.pass()
      const [conflict] = h.engine.getConflicts()
      const copyName = conflict!.conflictedLocalPath!.slice(`${local}/Reports/`.length)
      const before = await h.cloudTree(cloudFolder)
      expect(Object.keys(before).sort()).toEqual([copyName, 'q3.xlsx'].sort())
      if (through === 'the engine') await h.engine.resolveConflict(conflict!.id, 'local')
      else {
        main.engine = h.engine
        setActivePinia(createPinia())
        const store = useSyncStore()
        store.refreshNow()
        const dialog = mount(SyncConflictsModal, { props: { isOpen: true } })
        await dialog.get('[data-testid="sync-conflict"] [data-choice="local"]').trigger('click')
        await vi.waitFor(() => expect(dialog.emitted('close')).toHaveLength(1), {
          timeout: 15_000,
        })
        dialog.unmount()
        store.$dispose()
        main.engine = null
      }
      // Before any pass: the file here is the local version, and so is the cloud file it replaced.
      expect(h.readLocal(file)).toBe('local edit')
      expect(Object.keys(h.localTree(`${local}/Reports`))).toEqual(['q3.xlsx'])
      const after = await h.cloudTree(cloudFolder)
      expect(after['q3.xlsx']).toBe(before[copyName])
      await h.pass()
      expect(Object.keys(await h.cloudTree(cloudFolder))).toEqual(['q3.xlsx'])
      await h.expectInSync(local, where === 'the sync root' ? '' : 'Paired')
    },
  )

  it.each(['local', 'cloud', 'both'] as const)(
    'resolving with "%s" leaves an edit made since at the file\'s path, and loses no version',
    async (choice) => {
      await inStep()
      h.writeLocal('Reports/q3.xlsx', 'local edit')
      await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
      await h.pass()
      const [conflict] = h.engine.getConflicts()
      h.writeLocal('Reports/q3.xlsx', 'edited since')
      await h.engine.resolveConflict(conflict!.id, choice)
      expect(h.readLocal('Reports/q3.xlsx')).toBe('edited since')
      await h.pass()
      expect(h.readLocal('Reports/q3.xlsx')).toBe('edited since')
      const kept = contents(h, 'Reports/').map(([, text]) => text)
      expect(kept).toContain(choice === 'cloud' ? 'edited since' : 'local edit')
      await h.expectInSync()
    },
  )

  it('"local" keeps the local version when the cloud version never came down to the path', async () => {
    await inStep()
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    h.host.faults.failTransfer = ['q3.xlsx']
    await h.pass()
    h.host.faults.failTransfer = []
    const [conflict] = h.engine.getConflicts()
    expect(conflict).toBeTruthy()
    await h.engine.resolveConflict(conflict!.id, 'local')
    expect(h.engine.getConflicts()).toEqual([])
    expect(h.readLocal('Reports/q3.xlsx')).toBe('local edit')
    const cloud = await h.cloudTree()
    expect(cloud['Reports/q3.xlsx']).toBe(digest('local edit'))
    await h.pass()
    await h.expectInSync()
  })

  it('resolving with "cloud" keeps a conflicted copy edited since', async () => {
    await inStep()
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    await h.pass()
    const [conflict] = h.engine.getConflicts()
    const copy = conflict!.conflictedLocalPath!.slice(h.root.length + 1)
    h.writeLocal(copy, 'copy edited since')
    await h.engine.resolveConflict(conflict!.id, 'cloud')
    expect(h.readLocal(copy)).toBe('copy edited since')
    await h.pass()
    expect(h.readLocal('Reports/q3.xlsx')).toBe('cloud edit')
    expect(h.readLocal(copy)).toBe('copy edited since')
    await h.expectInSync()
  })

  it('a failed rename of the local file leaves everything as it was, and the next pass tries again', async () => {
    await inStep()
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    h.host.faults.failRename = ['q3.xlsx']
    await h.pass()
    expect(h.readLocal('Reports/q3.xlsx')).toBe('local edit')
    expect(h.engine.getConflicts()).toEqual([])
    h.host.faults.failRename = []
    await h.pass()
    expect(
      contents(h, 'Reports/')
        .map(([, t]) => t)
        .sort(),
    ).toEqual(['cloud edit', 'local edit'])
    await h.expectInSync()
  })

  it('D12 a crash right after the local file was moved aside deletes nothing in the cloud', async () => {
    await inStep()
    h.writeLocal('Reports/q3.xlsx', 'local edit')
    await h.writeCloud('Reports/q3.xlsx', 'cloud edit')
    // The pass's first mutation is the rename of the local file to its copy.
    h.host.faults.afterDownload = null
    let renames = 0
    const rename = h.host.disk.rename.bind(h.host.disk)
    h.host.disk.rename = async (from, to) => {
      await rename(from, to)
      if (from.endsWith('q3.xlsx') && ++renames === 1) h.host.dead = true
    }
    await h.pass()
    await h.restart()
    await h.pass()
    const cloud = await h.cloudContents()
    const versions = contents(h, 'Reports/')
      .map(([, t]) => t)
      .sort()
    expect(versions).toEqual(['cloud edit', 'local edit'])
    expect(cloud.size).toBeGreaterThan(0)
    await h.expectInSync()
  })
})

describe('an answer to a conflict replaces only the versions the conflict saw', () => {
  const path = 'Reports/q3.xlsx'

  /** A conflict on the file: the cloud edit at its path, the local edit in the copy. */
  async function conflicted() {
    await inStep()
    h.writeLocal(path, 'local edit')
    await h.writeCloud(path, 'cloud edit')
    await h.pass()
    const [conflict] = h.engine.getConflicts()
    const copy = conflict!.conflictedLocalPath!.slice(h.root.length + 1)
    expect(h.readLocal(copy)).toBe('local edit')
    return { conflict: conflict!, copy }
  }

  /** Answers while a pass runs (the answer waits for it), or on its own. */
  async function answer(conflict: SyncConflict, choice: 'local' | 'cloud', midPass: boolean) {
    if (!midPass) return h.engine.resolveConflict(conflict.id, choice)
    let answered: Promise<void> | null = null
    h.host.faults.afterListing = () => {
      answered ??= h.engine.resolveConflict(conflict.id, choice)
    }
    await h.pass()
    h.host.faults.afterListing = null
    expect(answered).not.toBeNull()
    await answered
  }

  it.each([
    { moved: true, midPass: false },
    { moved: true, midPass: true },
    { moved: false, midPass: false },
    { moved: false, midPass: true },
  ])(
    '"local" with the cloud moved on: $moved, answered while a pass runs: $midPass',
    async ({ moved, midPass }) => {
      const { conflict, copy } = await conflicted()
      if (moved) await h.writeCloud(path, 'cloud edit 2')
      await answer(conflict, 'local', midPass)
      await h.pass()
      const cloud = await h.cloudTree()
      if (!moved) {
        expect(cloud[path]).toBe(digest('local edit'))
        expect(h.engine.getConflicts()).toEqual([])
        expect(contents(h, 'Reports/')).toEqual([[path, 'local edit']])
        await h.expectInSync()
        return
      }
      // The newer cloud edit stays the live file and comes down; the conflict is raised again
      // against it, with the local version still in its copy.
      expect(cloud[path]).toBe(digest('cloud edit 2'))
      expect(h.readLocal(path)).toBe('cloud edit 2')
      expect(h.readLocal(copy)).toBe('local edit')
      const [again] = h.engine.getConflicts()
      expect(again).toMatchObject({ relativePath: path, remoteId: conflict.remoteId })
      expect(again!.remoteUpdatedAt).not.toBe(conflict.remoteUpdatedAt)
      await h.expectInSync()
      // Answered against the version it now shows, the local version replaces it.
      await h.engine.resolveConflict(again!.id, 'local')
      expect(h.engine.getConflicts()).toEqual([])
      expect((await h.cloudTree())[path]).toBe(digest('local edit'))
      await h.pass()
      expect(contents(h, 'Reports/')).toEqual([[path, 'local edit']])
      await h.expectInSync()
    },
  )

  it('an answer that lands once a pass raised the conflict again on the file applies to neither', async () => {
    const { conflict, copy } = await conflicted()
    h.writeLocal(path, 'local edit 2')
    await h.writeCloud(path, 'cloud edit 2')
    await answer(conflict, 'local', true)
    // The pass kept both again; the answer was to the conflict before, which is gone.
    const [again] = h.engine.getConflicts()
    expect(again!.id).not.toBe(conflict.id)
    expect((await h.cloudTree())[path]).toBe(digest('cloud edit 2'))
    const versions = contents(h, 'Reports/').map(([, text]) => text)
    expect(versions.sort()).toEqual(['cloud edit 2', 'local edit', 'local edit 2'])
    expect(h.readLocal(copy)).toBe('local edit')
    await h.expectInSync()
  })

  it.each([
    ['as recorded', true, (c: SyncConflict) => c],
    // An earlier version kept no checksum: the id, time and size decide.
    ['with no checksum kept', true, ({ remoteHash: _, ...c }: SyncConflict) => c],
    [
      "with a checksum other than the cloud file's",
      false,
      (c: SyncConflict) => ({ ...c, remoteHash: digest('other') }),
    ],
    ['with no cloud time kept', false, (c: SyncConflict) => ({ ...c, remoteUpdatedAt: '' })],
    [
      'with another size kept',
      false,
      (c: SyncConflict) => ({ ...c, remoteSize: c.remoteSize + 1 }),
    ],
  ])('"local" on a conflict %s replaces the cloud file: %s', async (_, replaces, recorded) => {
    const { conflict, copy } = await conflicted()
    h.engine.conflicts.set(conflict.id, recorded(conflict) as SyncConflict)
    await h.engine.resolveConflict(conflict.id, 'local')
    await h.pass()
    expect((await h.cloudTree())[path]).toBe(digest(replaces ? 'local edit' : 'cloud edit'))
    expect(h.engine.getConflicts()).toHaveLength(replaces ? 0 : 1)
    if (!replaces) expect(h.readLocal(copy)).toBe('local edit')
    await h.expectInSync()
  })

  it.each([
    { edited: false, midPass: false },
    { edited: false, midPass: true },
    { edited: true, midPass: false },
    { edited: true, midPass: true },
  ])(
    '"cloud" with the copy edited since (same size): $edited, answered while a pass runs: $midPass',
    async ({ edited, midPass }) => {
      const { conflict, copy } = await conflicted()
      if (edited) h.writeLocal(copy, 'local EDIT', h.mtimeLocal(copy) + 1000)
      await answer(conflict, 'cloud', midPass)
      await h.pass()
      expect(h.readLocal(path)).toBe('cloud edit')
      if (!edited) {
        expect(h.existsLocal(copy)).toBe(false)
        expect(h.engine.getConflicts()).toEqual([])
      } else {
        // The copy is kept, and the conflict raised again against it as it is now.
        expect(h.readLocal(copy)).toBe('local EDIT')
        const [again] = h.engine.getConflicts()
        expect(again).toMatchObject({ relativePath: path, localMtime: h.mtimeLocal(copy) })
      }
      await h.expectInSync()
    },
  )
})

describe('the safety brake', () => {
  const removeMany = (h: Harness) => {
    for (let i = 0; i < 10; i++) h.removeLocal(`Many/f${i}.txt`)
  }

  it('trips on ten local deletions: nothing is deleted, the engine pauses, a restart trips it again', async () => {
    await inStep()
    removeMany(h)
    const log = await h.pass()
    expect(log.remoteChanges).toEqual([])
    expect(log.brakes).toEqual(['cloud 10'])
    const alert = h.engine.getMassDeletionAlert()!
    expect([alert.count, alert.direction, h.engine.isPaused]).toEqual([10, 'cloud', true])
    await h.restart()
    await h.pass()
    expect(h.engine.getMassDeletionAlert()?.count).toBe(10)
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/f'))).toHaveLength(12)
  })

  it('confirm deletes the listed files in the cloud and resumes', async () => {
    await inStep()
    removeMany(h)
    await h.pass()
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    expect(h.engine.isPaused).toBe(false)
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/f'))).toHaveLength(2)
    await h.expectInSync()
  })

  it('D14 confirm keeps a listed file that came back locally meanwhile', async () => {
    await inStep()
    removeMany(h)
    await h.pass()
    const id = await h.cloudId('Many/f3.txt')
    h.writeLocal('Many/f3.txt', 'back again')
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    await h.pass()
    expect(h.readLocal('Many/f3.txt')).toBe('back again')
    // Its cloud file was not deleted: the edit replaced it in place.
    expect(await h.cloudId('Many/f3.txt')).toBe(id)
    await h.expectInSync()
  })

  it('D14 confirm keeps a listed file that was replaced in the cloud meanwhile', async () => {
    await inStep()
    removeMany(h)
    await h.pass()
    await h.writeCloud('Many/f3.txt', 'replaced on the web')
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    await h.pass()
    expect(h.readLocal('Many/f3.txt')).toBe('replaced on the web')
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/f'))).toHaveLength(3)
    await h.expectInSync()
  })

  it('confirm deletes a folder removed here in the cloud, with all it held', async () => {
    await inStep()
    h.removeLocal('Many')
    await h.pass()
    expect(h.engine.getMassDeletionAlert()?.deletedPaths).toContain('Many')
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many'))).toEqual([])
    expect(h.existsLocal('Many')).toBe(false)
    expect((await h.cloudTrash())['Many']).toBe('dir')
    await h.expectInSync()
  })

  it('confirm keeps a listed file edited here after the alert with its size and time kept', async () => {
    await inStep()
    for (let i = 0; i < 12; i++) await h.removeCloud(`Many/f${i}.txt`)
    await h.pass()
    expect(h.engine.getMassDeletionAlert()?.direction).toBe('local')
    // The same size, the time moved by 1 s: told only by its bytes.
    h.writeLocal('Many/f3.txt', 'edit 3', h.mtimeLocal('Many/f3.txt') + 1000)
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    expect(h.existsLocal('Many/f2.txt')).toBe(false)
    expect(h.readLocal('Many/f3.txt')).toBe('edit 3')
    await h.pass()
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/'))).toEqual([
      'Many/f3.txt',
    ])
    await h.expectInSync()
  })

  it('D14 confirm keeps a listed folder that got a new file in the cloud meanwhile', async () => {
    await inStep()
    h.removeLocal('Many')
    await h.pass()
    await h.writeCloud('Many/added later.txt', 'added on the web')
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    await h.pass()
    expect(h.readLocal('Many/added later.txt')).toBe('added on the web')
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/f'))).toEqual([])
    await h.expectInSync()
  })

  it('cancel keeps the cloud files and downloads them again', async () => {
    await inStep()
    removeMany(h)
    await h.pass()
    const stale = h.engine.getMassDeletionAlert()!.id
    await h.engine.cancelMassDeletion('safety-alert-stale')
    expect(h.engine.isPaused).toBe(true)
    await h.engine.cancelMassDeletion(stale)
    expect(h.readLocal('Many/f0.txt')).toBe('file 0')
    await h.expectInSync()
  })

  it('D10 trips on ten local removals asked for by the cloud; cancel sends them up again', async () => {
    await inStep()
    for (let i = 0; i < 10; i++) await h.removeCloud(`Many/f${i}.txt`)
    await h.pass()
    const alert = h.engine.getMassDeletionAlert()!
    expect([alert.direction, alert.count]).toEqual(['local', 10])
    expect(h.existsLocal('Many/f0.txt')).toBe(true)
    await h.engine.cancelMassDeletion(alert.id)
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/f'))).toHaveLength(12)
    await h.expectInSync()
  })

  it('D10 confirming local removals removes the unchanged files, shown as a pass meanwhile', async () => {
    await inStep()
    for (let i = 0; i < 10; i++) await h.removeCloud(`Many/f${i}.txt`)
    await h.pass()
    const remove = h.host.disk.remove.bind(h.host.disk)
    const syncingAtRemoval: boolean[] = []
    vi.spyOn(h.host.disk, 'remove').mockImplementation((path, recursive) => {
      syncingAtRemoval.push(h.engine.getStats().isSyncing)
      return remove(path, recursive)
    })
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    expect(h.existsLocal('Many/f0.txt')).toBe(false)
    expect(syncingAtRemoval.length).toBeGreaterThanOrEqual(10)
    expect(syncingAtRemoval.every(Boolean)).toBe(true)
    expect(h.engine.getStats().isSyncing).toBe(false)
    await h.expectInSync()
  })

  it('a cloud folder of twelve files renamed or moved is renamed here: no brake, no transfer', async () => {
    await inStep()
    await h.renameCloud('Many', 'Lots')
    await h.moveCloud('Lots', 'Reports')
    const log = await h.pass()
    expect(h.engine.getMassDeletionAlert()).toBeNull()
    expect([log.uploads, log.downloads, log.remoteChanges]).toEqual([[], [], []])
    expect(h.readLocal('Reports/Lots/f11.txt')).toBe('file 11')
    expect(h.existsLocal('Many')).toBe(false)
    await h.expectInSync()
  })

  it('local removals kept once and then confirmed go from the folder', async () => {
    await inStep()
    const removeInCloud = async () => {
      for (let i = 0; i < 12; i++) await h.removeCloud(`Many/f${i}.txt`)
      await h.pass()
      expect(h.engine.getMassDeletionAlert()?.direction).toBe('local')
    }
    await removeInCloud()
    await h.engine.cancelMassDeletion(h.engine.getMassDeletionAlert()!.id)
    await h.pass()
    await h.expectInSync()
    await removeInCloud()
    await h.engine.confirmMassDeletion(h.engine.getMassDeletionAlert()!.id)
    const left = Array.from({ length: 12 }, (_, i) => `Many/f${i}.txt`).filter((p) =>
      h.existsLocal(p),
    )
    expect(left).toEqual([])
    await h.expectInSync()
  })

  it('confirming local removals of a whole folder removes only what is unchanged, the folder only once empty', async () => {
    await inStep()
    h.writeLocal('Many/.git/HEAD', 'ref: main')
    await h.removeCloud('Many')
    await h.pass()
    const alert = h.engine.getMassDeletionAlert()!
    expect(alert.direction).toBe('local')
    expect(alert.deletedPaths).toContain('Many')
    // After the alert, before the answer: an edit and a new file inside the folder.
    h.writeLocal('Many/f1.txt', 'edited after the alert')
    h.writeLocal('Many/new.txt', 'made after the alert')
    await h.engine.confirmMassDeletion(alert.id)
    expect(h.existsLocal('Many/f0.txt')).toBe(false)
    expect(h.readLocal('Many/f1.txt')).toBe('edited after the alert')
    expect(h.readLocal('Many/new.txt')).toBe('made after the alert')
    expect(h.readLocal('Many/.git/HEAD')).toBe('ref: main')
    await h.pass()
    expect(Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many'))).toEqual([
      'Many',
      'Many/f1.txt',
      'Many/new.txt',
    ])
    await h.expectInSync()
  })

  it.each([
    [2, 1, true],
    [400, 10, true],
    [400, 9, false],
  ])('with %d root files of which %d vanished it trips: %s', async (total, vanished, trips) => {
    h = await Harness.create(suite.service)
    const files = Array.from({ length: total }, (_, i) => ({ name: `r${i}.txt`, content: `n${i}` }))
    await suite.service.standIn.admin('PUT', 'drive', { entries: files })
    for (const file of files) h.writeLocal(file.name, file.content)
    const first = await h.pass()
    // Seeded files carry no SHA-256: their bytes are fetched to be compared, and nothing moves.
    expect([first.uploads, first.localChanges, first.remoteChanges]).toEqual([[], [], []])
    for (let i = 0; i < vanished; i++) h.removeLocal(`r${i}.txt`)
    await h.pass()
    expect(h.engine.getMassDeletionAlert() !== null).toBe(trips)
    expect(Object.keys(await h.cloudTree())).toHaveLength(trips ? total : total - vanished)
  })

  it('switched off, the same deletions go to the cloud', async () => {
    await inStep()
    h.engine.setSafetyBrake({
      enabled: false,
      maxDeletedFilesThreshold: 10,
      maxDeletedPercentThreshold: 50,
    })
    removeMany(h)
    await h.pass()
    expect(h.engine.getMassDeletionAlert()).toBeNull()
    await h.expectInSync()
  })
})

describe('an edit on both sides of a web-made file', () => {
  it.each([
    { row: 'to the same bytes is recorded, no copy made', cloud: 'same edit', copy: false },
    {
      row: 'near miss: to other bytes of the same size is a conflict',
      cloud: 'sane edit',
      copy: true,
    },
  ])('$row', async ({ cloud, copy }) => {
    await inStep()
    h.writeLocal('a.txt', 'base')
    await h.pass()
    h.webHandles()
    h.writeLocal('a.txt', 'same edit')
    await h.writeCloud('a.txt', cloud)
    const log = await h.pass()
    expect(h.engine.getConflicts()).toHaveLength(copy ? 1 : 0)
    expect(Object.keys(h.localTree()).some((p) => p.includes('Conflicted Copy'))).toBe(copy)
    expect(log.uploads).toEqual(copy ? [expect.stringContaining('Conflicted Copy')] : [])
    if (!copy) {
      await h.expectInSync()
      expect(h.readLocal('a.txt')).toBe('same edit')
    }
  })
})

describe('conflicts found again', () => {
  it('keep the order they were first recorded in when one is found again', async () => {
    await inStep()
    h.writeLocal('a.txt', 'a base')
    h.writeLocal('b.txt', 'b base')
    await h.pass()
    const conflictOn = async (path: string, n: number) => {
      h.writeLocal(path, `${path} local ${n}`)
      await h.writeCloud(path, `${path} cloud ${n}`)
      await h.pass()
    }
    await conflictOn('a.txt', 1)
    await conflictOn('b.txt', 1)
    await conflictOn('a.txt', 2)
    const conflicts = h.engine.getConflicts()
    expect(conflicts.map((c) => c.relativePath)).toEqual(['a.txt', 'b.txt'])
    // The one found again stands for the latest: its copy holds the second local edit.
    expect(h.readLocal(conflicts[0]!.conflictedLocalPath!.slice(h.root.length + 1))).toBe(
      'a.txt local 2',
    )
  })
})
