// The executor's checks between planning and acting, the brake's answers, letter case on a disk
// that tells it apart, the transfer limit and a change of account: each guard with the change
// that differs by one fact and gets the other answer.
import { describe, expect, it } from 'vitest'
import type { EntryId } from '@vantory/types'
import { sha256Hex } from '@/testing/nodeFiles'
import { Harness, type HarnessOptions, pairAt } from './harness'
import { serviceForFile } from './fileService'

let h: Harness
const suite = serviceForFile(() => h)

const admin = (method: string, path: string, body?: unknown) =>
  suite.service.standIn.admin(method, path, body)
const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))
const removals = (log: { localChanges: string[] }) =>
  log.localChanges.filter((c) => c.startsWith('remove'))
const fs = (
  globalThis as unknown as { process: { getBuiltinModule(id: string): unknown } }
).process.getBuiltinModule('node:fs') as { readdirSync(path: string): string[] }

async function inStep(options: HarnessOptions = {}) {
  h = await Harness.create(suite.service, options)
  h.writeLocal('Docs/a.txt', 'a v1')
  h.writeLocal('Docs/Deep/b.txt', 'b v1')
  await h.writeCloud('Photos/c.jpg', 'c v1')
  for (let i = 0; i < 4; i++) h.writeLocal(`spare${i}.txt`, `s${i}`)
  await h.pass()
  await h.expectInSync()
}

/** Runs `change` once, right after the scan read the local folder ending in `/folder`. */
function afterScanOf(h: Harness, folder: string, change: () => unknown) {
  h.host.faults.afterReadDir = async (path) => {
    if (!path.endsWith(`/${folder}`)) return
    h.host.faults.afterReadDir = null
    await change()
  }
}

describe('a trash in the cloud for a local deletion', () => {
  it.each([
    { row: 'written back with the same bytes after the scan keeps its cloud id', back: true },
    { row: 'near miss: not written back is trashed', back: false },
  ])('a synced file deleted here and $row', async ({ back }) => {
    await inStep()
    const id = await h.cloudId('Docs/a.txt')
    h.removeLocal('Docs/a.txt')
    // The scan has read Docs without the file; it is back before the trash.
    if (back) afterScanOf(h, 'Docs', () => h.writeLocal('Docs/a.txt', 'a v1'))
    await h.pass()
    if (back) {
      expect(await h.cloudTrash()).toEqual({})
      expect(await h.cloudId('Docs/a.txt')).toBe(id)
      await h.pass()
      expect(await h.cloudId('Docs/a.txt')).toBe(id)
      expect(h.readLocal('Docs/a.txt')).toBe('a v1')
    } else {
      expect(await h.cloudTrash()).toEqual({ 'Docs/a.txt': digest('a v1') })
    }
    await h.expectInSync()
  })
})

describe('a local removal for a deletion in the cloud', () => {
  it.each([
    {
      row: 'whose fresh listing fails removes nothing',
      removed: false,
      change: async (h: Harness) => {
        const docs = String(await h.cloudId('Docs'))
        await h.removeCloud('Docs/a.txt')
        // The pass listed Docs; the listing just before the removal fails.
        afterScanOf(h, 'Docs', () => void (h.host.faults.failListing = [docs]))
      },
    },
    {
      row: 'whose fresh listing shows the file under another name removes nothing',
      removed: false,
      change: async (h: Harness) => {
        // Moved out before the pass and back under another name while the pass lists: the
        // listing shows it nowhere, the fresh one by its id.
        await h.moveCloud('Docs/a.txt', 'Photos')
        const docs = String(await h.cloudId('Docs'))
        const photos = String(await h.cloudId('Photos'))
        // Photos is listed once the file is back: listed alongside Docs, it would show it there.
        let back = () => {}
        const isBack = new Promise<void>((resolve) => (back = resolve))
        const { remote } = h.host
        const listFolder = remote.listFolder.bind(remote)
        remote.listFolder = async (id, page) => {
          if (String(id) === photos) await isBack
          return listFolder(id, page)
        }
        h.host.faults.afterListing = async (id) => {
          if (id !== docs) return
          h.host.faults.afterListing = null
          await h.moveCloud('Photos/a.txt', 'Docs')
          await h.renameCloud('Docs/a.txt', 'a moved.txt')
          back()
        }
      },
    },
    {
      row: 'near miss: whose fresh listing confirms it gone removes the file',
      removed: true,
      change: (h: Harness) => h.removeCloud('Docs/a.txt'),
    },
  ])('$row', async ({ change, removed }) => {
    await inStep()
    await change(h)
    const log = await h.pass()
    expect(removals(log)).toEqual(removed ? [`remove ${h.path('Docs/a.txt')}`] : [])
    expect(h.existsLocal('Docs/a.txt')).toBe(!removed)
    h.host.faults.failListing = []
    await h.pass()
    await h.expectInSync()
  })
})

describe("the brake's confirmed deletions", () => {
  const brakeInStep = async () => {
    h = await Harness.create(suite.service)
    for (let i = 0; i < 12; i++) h.writeLocal(`Many/f${i}.txt`, `file ${i}`)
    h.writeLocal('kept.txt', 'kept')
    await h.pass()
    await h.expectInSync()
  }

  /** Trashes the cloud folder Many and makes a new one of that name, with a file or empty. */
  const replaceMany = async (h: Harness, withFile: boolean) => {
    await h.removeCloud('Many')
    if (withFile) await h.writeCloud('Many/new.txt', 'in the new folder')
    else await h.mkdirCloud('Many')
  }

  it.each([
    { row: 'with a file before the answer', during: false, withFile: true },
    {
      row: "with a file after the answer's listing, before its trashes",
      during: true,
      withFile: true,
    },
    { row: 'empty before the answer', during: false, withFile: false },
  ])(
    'a confirmed folder replaced in the cloud by a new one $row keeps the new one',
    async ({ during, withFile }) => {
      await brakeInStep()
      const old = await h.cloudId('Many')
      h.removeLocal('Many')
      await h.pass()
      const alert = h.engine.getMassDeletionAlert()!
      expect(alert.deletedPaths).toContain('Many')
      if (during) afterScanOf(h, 'Vantory', () => replaceMany(h, withFile))
      else await replaceMany(h, withFile)
      await h.engine.confirmMassDeletion(alert.id)
      const fresh = await h.cloudId('Many')
      expect(fresh).not.toBe(old)
      const inNew = withFile ? { 'Many/new.txt': digest('in the new folder') } : {}
      expect(await h.cloudTree('')).toMatchObject({ Many: 'dir', ...inNew })
      await h.pass()
      expect(await h.cloudId('Many')).toBe(fresh)
      if (withFile) expect(h.readLocal('Many/new.txt')).toBe('in the new folder')
      else expect(h.existsLocal('Many')).toBe(true)
      await h.expectInSync()
    },
  )

  it.each([
    { row: 'after the root changed deletes nothing in the new root', changed: true },
    { row: 'near miss: with the root unchanged deletes the listed files', changed: false },
  ])('an alert confirmed $row', async ({ changed }) => {
    // The harness root was synced and its mirror kept; then another folder became the root.
    await brakeInStep()
    const first = h.root
    const other = h.pairFolder('Other')
    await h.engine.setSyncRoot(other)
    await h.pass()
    expect(h.localTree(other)['Many/f0.txt']).toBeTruthy()
    for (let i = 0; i < 10; i++) h.removeLocal(`${other}/Many/f${i}.txt`)
    await h.pass()
    const alert = h.engine.getMassDeletionAlert()!
    expect([alert.targetRoot, alert.count]).toEqual([other, 10])
    // The first root, missing the same files, is chosen again: its own mirror brings its
    // entries back, so these files count as deleted there.
    for (let i = 0; i < 10; i++) h.removeLocal(`Many/f${i}.txt`)
    if (changed) await h.engine.setSyncRoot(first)
    await h.engine.confirmMassDeletion(alert.id)
    const many = Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Many/'))
    if (changed) {
      expect(many).toHaveLength(12)
      expect(await h.cloudTrash()).toEqual({})
      // The new root's own pass asks for itself.
      expect(h.engine.getMassDeletionAlert()).toMatchObject({ targetRoot: first, count: 10 })
    } else {
      expect(many).toEqual(['Many/f10.txt', 'Many/f11.txt'])
      expect(Object.keys(await h.cloudTrash())).toHaveLength(10)
      await h.expectInSync(other)
    }
  })
})

describe('letter case', () => {
  /** The names in a local folder as the disk holds them. */
  const namesIn = (h: Harness, folder: string) => fs.readdirSync(h.path(folder)).sort()

  it.each([
    { disk: 'that tells case apart renames the file here', caseInsensitive: false },
    { disk: 'that ignores case (near miss) keeps the name here', caseInsensitive: true },
  ])('a case-only cloud rename on a disk $disk', async ({ caseInsensitive }) => {
    h = await Harness.create(suite.service, { caseInsensitive })
    h.writeLocal('Docs/a.txt', 'a')
    await h.pass()
    await h.renameCloud('Docs/a.txt', 'A.txt')
    const log = await h.pass()
    expect([log.uploads, log.downloads, log.remoteChanges]).toEqual([[], [], []])
    expect(namesIn(h, 'Docs')).toEqual([caseInsensitive ? 'a.txt' : 'A.txt'])
    expect(Object.keys(h.engine.manifestManager.getAllEntries()).sort()).toEqual([
      'Docs',
      'Docs/A.txt',
    ])
    await h.expectInSync()
  })

  it.each([
    {
      row: 'a local docs/ beside a synced Docs/ gets a cloud folder of its own',
      caseInsensitive: false,
      change: (h: Harness) => h.writeLocal('docs/b.txt', 'b'),
      local: ['Docs', 'Docs/a.txt', 'docs', 'docs/b.txt'],
      cloud: ['Docs', 'Docs/a.txt', 'docs', 'docs/b.txt'],
    },
    ...[false, true].map((caseInsensitive) => ({
      row: caseInsensitive
        ? 'near miss: on a disk that ignores case, a local New/ takes the cloud new/ made meanwhile'
        : 'a local New/ gets a cloud folder of its own beside a cloud new/ made meanwhile',
      caseInsensitive,
      change: (h: Harness) => {
        h.writeLocal('New/b.txt', 'b')
        // The cloud folder appears after the pass's listing, before the folder is made there.
        h.host.faults.afterListing = async (id) => {
          if (id !== null) return
          h.host.faults.afterListing = null
          await h.mkdirCloud('new')
        }
      },
      local: ['Docs', 'Docs/a.txt', 'New', 'New/b.txt', ...(caseInsensitive ? [] : ['new'])],
      cloud: caseInsensitive
        ? ['Docs', 'Docs/a.txt', 'new', 'new/b.txt']
        : ['Docs', 'Docs/a.txt', 'New', 'New/b.txt', 'new'],
    })),
    {
      row: 'a cloud docs/ beside a synced Docs/ comes down as a folder of its own',
      caseInsensitive: false,
      change: (h: Harness) => h.writeCloud('docs/c.txt', 'c'),
      local: ['Docs', 'Docs/a.txt', 'docs', 'docs/c.txt'],
      cloud: ['Docs', 'Docs/a.txt', 'docs', 'docs/c.txt'],
    },
    {
      row: 'near miss: on a disk that ignores case, cloud Docs/ and docs/ are both left alone',
      caseInsensitive: true,
      change: (h: Harness) => h.writeCloud('docs/c.txt', 'c'),
      local: ['Docs', 'Docs/a.txt'],
      cloud: ['Docs', 'Docs/a.txt', 'docs', 'docs/c.txt'],
    },
  ])('$row', async ({ caseInsensitive, change, local, cloud }) => {
    h = await Harness.create(suite.service, { caseInsensitive })
    h.writeLocal('Docs/a.txt', 'a')
    await h.pass()
    await change(h)
    await h.pass()
    await h.pass()
    expect(Object.keys(h.localTree()).sort()).toEqual(local)
    expect(Object.keys(await h.cloudTree()).sort()).toEqual(cloud)
    if (!caseInsensitive) await h.expectInSync()
  })

  it.each([
    { disk: 'that tells case apart makes its own "Archive"', caseInsensitive: false },
    { disk: 'that ignores case (near miss) takes "archive"', caseInsensitive: true },
  ])('a pair on "Archive" on a disk $disk', async ({ caseInsensitive }) => {
    h = await Harness.create(suite.service, { caseInsensitive })
    await h.engine.setSyncRoot(null)
    await h.writeCloud('archive/old.txt', 'old')
    const archive = await h.cloudId('archive')
    const folder = h.pairFolder('Pair')
    h.engine.addFolderPair(pairAt(folder, { remoteFolderName: 'Archive' }))
    h.writeLocal(`${folder}/mine.txt`, 'mine')
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    const cloud = await h.cloudTree()
    if (caseInsensitive) {
      expect(h.engine.getFolderPair('p1')?.remoteFolderId).toBe(archive)
      expect(Object.keys(cloud).sort()).toEqual(['archive', 'archive/mine.txt', 'archive/old.txt'])
      expect(h.readLocal(`${folder}/old.txt`)).toBe('old')
    } else {
      expect(h.engine.getFolderPair('p1')?.remoteFolderId).toBe(await h.cloudId('Archive'))
      expect(Object.keys(cloud).sort()).toEqual([
        'Archive',
        'Archive/mine.txt',
        'archive',
        'archive/old.txt',
      ])
      expect(h.existsLocal(`${folder}/old.txt`)).toBe(false)
    }
  })
})

describe('the transfer limit', () => {
  // Counted through the host: the most uploads and downloads in flight at once.
  it.each([
    { limit: 2, row: 'holds: at most 2 transfers run at once' },
    { limit: 8, row: 'near miss: raised to 8, more than 2 run at once' },
  ])('$row', async ({ limit }) => {
    h = await Harness.create(suite.service, {
      configure: (engine) => engine.setMaxConcurrentTransfers(limit),
    })
    const down = Array.from({ length: 12 }, (_, i) => ({ name: `d${i}.txt`, content: `d ${i}` }))
    await admin('PUT', 'drive', { entries: [{ name: 'Down', children: down }] })
    for (let i = 0; i < 12; i++) h.writeLocal(`Up/u${i}.txt`, `u ${i}`)
    let inFlight = 0
    let most = 0
    const counted =
      <A, R>(run: (request: A) => Promise<R>) =>
      async (request: A) => {
        most = Math.max(most, ++inFlight)
        try {
          return await run(request)
        } finally {
          inFlight--
        }
      }
    const { remote } = h.host
    remote.upload = counted(remote.upload.bind(remote))
    remote.download = counted(remote.download.bind(remote))
    const log = await h.pass()
    expect([log.uploads.length, log.downloads.length]).toEqual([12, 12])
    if (limit <= 2) expect(most).toBeLessThanOrEqual(limit)
    else expect(most).toBeGreaterThan(2)
    await h.expectInSync()
  })
})

describe('a change of account', () => {
  // Each row signs in as an account of its own: the stand-in keeps their drives for the file.
  it.each([
    { row: 'finds the folder of that name in the new drive', account: 'pairs-found', has: true },
    { row: 'makes the folder in the new drive', account: 'pairs-made', has: false },
  ])("a pair's stored cloud folder id is dropped, and the pair $row", async ({ account, has }) => {
    h = await Harness.create(suite.service)
    await h.engine.setSyncRoot(null)
    const folder = h.pairFolder('Pair')
    h.engine.addFolderPair(pairAt(folder))
    h.writeLocal(`${folder}/mine.txt`, 'mine')
    await h.writeCloud('Paired/theirs.txt', 'theirs')
    await h.pass()
    const old = h.engine.getFolderPair('p1')!.remoteFolderId!
    expect(old).toBe(await h.cloudId('Paired'))
    const before = await h.cloudTree('Paired')

    await h.switchAccount(account)
    if (has) await h.writeCloud('Paired/second.txt', 'second')
    const asked: (EntryId | null)[] = []
    const { remote } = h.host
    const listFolder = remote.listFolder.bind(remote)
    remote.listFolder = (id, page) => {
      asked.push(id)
      return listFolder(id, page)
    }
    const upload = remote.upload.bind(remote)
    remote.upload = (request) => {
      asked.push(request.targetFolderId)
      return upload(request)
    }
    // Held until the user answers, as the wizard does, by choosing the folders again.
    expect((await h.pass()).uploads).toEqual([])
    expect(h.engine.accountMismatch).not.toBeNull()
    await h.engine.setSyncRoot(null)
    expect(h.engine.getFolderPair('p1')?.remoteFolderId).toBeNull()
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    const paired = await h.cloudId('Paired')
    expect(h.engine.getFolderPair('p1')?.remoteFolderId).toBe(paired)
    expect(asked.map(String)).not.toContain(String(old))
    const files = ['mine.txt', 'theirs.txt', ...(has ? ['second.txt'] : [])].sort()
    expect(Object.keys(await h.cloudTree('Paired')).sort()).toEqual(files)
    if (has) expect(h.readLocal(`${folder}/second.txt`)).toBe('second')
    await h.expectInSync(folder, 'Paired')
    // The first account's drive is as it was.
    await h.switchAccount('demo')
    expect(await h.cloudTree('Paired')).toEqual(before)
    expect(await h.cloudTrash()).toEqual({})
  })
})

describe('files swapped by name here', () => {
  const T = Date.UTC(2026, 0, 5, 10, 0, 0)
  it.each([
    { row: 'of one size and time are sent up', swap: true },
    { row: 'near miss: left in place send nothing', swap: false },
  ])('$row', async ({ swap }) => {
    await inStep()
    h.writeLocal('a.txt', 'aaaa', T)
    h.writeLocal('b.txt', 'bbbb', T)
    await h.pass()
    await h.expectInSync()
    if (swap) {
      h.renameLocal('a.txt', 'swap')
      h.renameLocal('b.txt', 'a.txt')
      h.renameLocal('swap', 'b.txt')
    }
    const log = await h.pass()
    expect(log.uploads.length).toBe(swap ? 2 : 0)
    const tree = await h.cloudTree()
    expect([tree['a.txt'], tree['b.txt']]).toEqual(
      swap ? [digest('bbbb'), digest('aaaa')] : [digest('aaaa'), digest('bbbb')],
    )
    await h.expectInSync()
  })
})
