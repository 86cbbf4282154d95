// What a pass says of itself: what it did, what failed (with the error) and what it left alone,
// per side; and passes while no session is signed in, which do not run and fail nothing.
import { describe, expect, it } from 'vitest'
import { nodeFs } from '@/testing/nodeFiles'
import type { PassResult } from '../engine'
import { Harness, pairAt } from './harness'
import { serviceForFile } from './fileService'
import { emptyLog } from './nodeHost'

let h: Harness
const suite = serviceForFile(() => h)

async function inStep() {
  h = await Harness.create(suite.service)
  h.writeLocal('Docs/a.txt', 'a v1')
  await h.writeCloud('Photos/c.jpg', 'c v1')
  await h.pass()
  await h.expectInSync()
}

/** The last pass's record; none at all (undefined) reads as a pass that said nothing. */
const result = (): PassResult | undefined =>
  (h.engine as { getLastPassResult?: () => PassResult }).getLastPassResult?.()

const failures = () =>
  result()?.failed.map((f) => `${f.direction} ${f.path} ${f.pairId ?? 'root'}: ${f.error}`)

const temporaries = () => {
  const folder = h.path('.vantory_sync/tmp')
  return nodeFs.existsSync(folder) ? nodeFs.readdirSync(folder) : []
}

describe('a transfer that failed after its attempts', () => {
  it.each([
    {
      row: 'a download meeting a full disk on every attempt fails, leaving no partial file',
      change: async (h: Harness) => {
        await h.writeCloud('Docs/new.txt', 'new in the cloud')
        h.host.faults.diskFull.set('new.txt', 3)
      },
      failed: [expect.stringMatching(/^download Docs\/new\.txt root: ENOSPC: no space left/)],
    },
    {
      row: 'near miss: a full disk on two attempts, then room: the third lands and nothing failed',
      change: async (h: Harness) => {
        await h.writeCloud('Docs/new.txt', 'new in the cloud')
        h.host.faults.diskFull.set('new.txt', 2)
      },
      failed: [],
    },
    {
      row: 'an upload refused on every attempt fails',
      change: (h: Harness) => {
        h.writeLocal('Docs/up.txt', 'new here')
        h.host.faults.failTransfer = ['up.txt']
      },
      failed: ['upload Docs/up.txt root: Upload refused'],
    },
  ])('$row', async ({ change, failed }) => {
    await inStep()
    const cloudBefore = await h.cloudTree()
    await change(h)
    const log = await h.pass()
    expect(failures()).toEqual(failed)
    // The pass's own error is for a pass that could not run; the items say what failed.
    expect(h.engine.lastPassError).toBeNull()
    expect(temporaries()).toEqual([])
    if (failed.length > 0) {
      // Nothing else touched: no local change but the engine's own folder, no cloud change.
      expect(log.localChanges).toEqual([])
      expect(log.remoteChanges).toEqual([])
      expect(h.existsLocal('Docs/new.txt')).toBe(false)
      expect(await h.cloudTree()).toMatchObject(cloudBefore)
    } else {
      expect(h.readLocal('Docs/new.txt')).toBe('new in the cloud')
      expect(result()?.counts.downloaded).toBe(1)
    }
    // The fault gone, the next pass brings the item and says nothing failed.
    h.host.faults.diskFull.clear()
    h.host.faults.failTransfer = []
    await h.pass()
    expect(failures()).toEqual([])
    await h.expectInSync()
  })

  it('is kept per side: a pair that failed names its pair and folder, the root its counts', async () => {
    await inStep()
    const local = h.pairFolder('Pair')
    h.engine.addFolderPair(pairAt(local))
    h.writeLocal(`${local}/stuck.txt`, 'stuck')
    h.host.faults.failTransfer = ['stuck.txt']
    h.writeLocal('Docs/b.txt', 'b')
    h.removeLocal('Docs/a.txt')
    await h.removeCloud('Photos/c.jpg')
    await h.mkdirCloud('Made/Here')
    await h.pass()
    const sides = result()?.sides.map(({ pairId, folder, counts, failed }) => ({
      pairId,
      folder,
      counts,
      failed: failed.map((f) => `${f.direction} ${f.path}`),
    }))
    expect(sides).toEqual([
      {
        pairId: null,
        folder: h.root,
        counts: { uploaded: 1, downloaded: 0, removedHere: 1, removedInCloud: 1, foldersMade: 2 },
        failed: [],
      },
      {
        pairId: 'p1',
        folder: local,
        // The pair's cloud folder is made by the pair's own set-up, not by its plan.
        counts: { uploaded: 0, downloaded: 0, removedHere: 0, removedInCloud: 0, foldersMade: 0 },
        failed: ['upload stuck.txt'],
      },
    ])
    expect(failures()).toEqual(['upload stuck.txt p1: Upload refused'])
  })
})

describe('a step other than a transfer that failed', () => {
  const dropped = (method: string, path: string) => (h: Harness) =>
    h.service.standIn.admin('POST', 'faults', {
      kind: 'drop',
      path: `/api/client/v1/drive/${path}`,
      method,
    })
  it.each([
    {
      row: 'a cloud removal the service does not answer',
      change: async (h: Harness) => {
        h.removeLocal('Docs/a.txt')
        await dropped('DELETE', 'entries')(h)
      },
      failed: [expect.stringMatching(/^removeCloud Docs\/a\.txt root: .+/)],
    },
    {
      row: 'near miss: the service drops what a removal does not send, and the removal goes through',
      change: async (h: Harness) => {
        h.removeLocal('Docs/a.txt')
        await dropped('POST', 'entries')(h)
      },
      failed: [],
      counts: { removedInCloud: 1 },
    },
    {
      row: 'a cloud folder the service does not make',
      change: async (h: Harness) => {
        h.mkdirLocal('New')
        await dropped('POST', 'folders')(h)
      },
      failed: [expect.stringMatching(/^cloudFolder New root: .+/)],
      kept: 'New',
    },
    {
      row: 'a local removal the disk refuses',
      change: async (h: Harness) => {
        await h.removeCloud('Docs/a.txt')
        h.host.faults.failRemove = ['Docs/a.txt']
      },
      failed: [expect.stringMatching(/^removeLocal Docs\/a\.txt root: Permission denied: /)],
    },
    {
      row: 'a local folder the disk does not make',
      change: async (h: Harness) => {
        await h.mkdirCloud('Made')
        h.host.faults.failMkdir = ['Made']
      },
      failed: [expect.stringMatching(/^localFolder Made root: Permission denied: /)],
      kept: 'Made',
    },
  ])('$row is said as a failure of its side', async ({ change, failed, counts, kept }) => {
    await inStep()
    await change(h)
    await h.pass()
    expect(failures()).toEqual(failed)
    expect(result()?.sides.map((side) => side.failed.length)).toEqual([failed.length])
    if (counts) expect(result()?.counts).toMatchObject(counts)
    // The fault gone, the next pass does what was left and says nothing failed.
    await h.service.standIn.admin('DELETE', 'faults')
    h.host.faults.failRemove = []
    h.host.faults.failMkdir = []
    await h.pass()
    expect(failures()).toEqual([])
    await h.expectInSync()
    // A folder not made on one side is made there, never taken for removed on the other.
    if (kept) {
      expect(h.existsLocal(kept)).toBe(true)
      expect((await h.cloudTree())[kept]).toBe('dir')
    }
  })
})

describe('while no session is signed in', () => {
  it.each([
    {
      row: 'a pass does not run: nothing listed, nothing changed, no failure said',
      signedIn: false,
      error: null,
    },
    {
      row: 'near miss: signed in, the same unlistable drive fails the pass',
      signedIn: true,
      error: 'The drive could not be listed',
    },
  ])('$row', async ({ signedIn, error }) => {
    await inStep()
    h.writeLocal('Docs/later.txt', 'written while signed out')
    const listed: (string | null)[] = []
    h.host.faults.afterListing = (id) => void listed.push(id)
    h.signOut()
    if (signedIn) {
      // A session whose requests the service refuses: the engine sees it signed in.
      h.host.signedIn = () => true
    }
    const log = await h.pass()
    expect(h.engine.lastPassError).toBe(error)
    expect(log).toEqual(emptyLog())
    if (!signedIn) {
      expect(listed).toEqual([])
      expect(result()?.failed ?? []).toEqual([])
    }
    // Signed in again, the next pass runs and syncs what was written meanwhile.
    h.host.faults.afterListing = null
    h.signIn()
    await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    expect((await h.cloudTree())['Docs/later.txt']).toBeTruthy()
    await h.expectInSync()
  })

  it('a sign-out while a pass runs ends it without a failure, and nothing is lost', async () => {
    await inStep()
    await h.writeCloud('Docs/new.txt', 'new in the cloud')
    h.writeLocal('Docs/b.txt', 'b')
    h.host.faults.afterListing = () => {
      h.host.faults.afterListing = null
      h.signOut()
    }
    await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    expect(failures()).toEqual([])
    h.signIn()
    await h.pass()
    expect(failures()).toEqual([])
    expect(h.readLocal('Docs/new.txt')).toBe('new in the cloud')
    await h.expectInSync()
  })
})
