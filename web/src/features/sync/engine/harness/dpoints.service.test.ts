// The places where a sync loses data when it trusts too much: failed listings, ignore rules,
// edits against deletions, changed roots and accounts, unmounted folders, races with the user.
// Each row starts from both sides in step and ends in step with nothing lost.
import { describe, expect, it } from 'vitest'
import { nodeFs, sha256Hex } from '@/testing/nodeFiles'
import { Harness, type HarnessOptions, pairAt } from './harness'
import { serviceForFile } from './fileService'
import { emptyLog, type OperationLog } from './nodeHost'

let h: Harness
const suite = serviceForFile(() => h)

async function inStep(options: HarnessOptions = {}) {
  h = await Harness.create(suite.service, options)
  h.writeLocal('Docs/a.txt', 'a v1')
  h.writeLocal('Docs/Deep/b.txt', 'b v1')
  await h.writeCloud('Photos/c.jpg', 'c v1')
  await h.writeCloud('top.txt', 'top v1')
  for (let i = 0; i < 4; i++) h.writeLocal(`spare${i}.txt`, `s${i}`)
  await h.pass()
  await h.expectInSync()
  return h
}

const admin = (method: string, path: string, body?: unknown) =>
  suite.service.standIn.admin(method, path, body)

interface Row {
  point: string
  options?: HarnessOptions
  change: (h: Harness) => unknown
  /** Checks after the first pass with the change (faults still on). */
  check: (h: Harness, log: OperationLog) => unknown
  /** Undoes faults before the closing passes. */
  heal?: (h: Harness) => unknown
}

/** Answers of 200 that are no listing: each fails the folder's listing, as a failed request does. */
const notListings: [string, unknown][] = [
  ['an HTML page', '<!doctype html><html><body>Sign in</body></html>'],
  ['null', null],
  ['{}', {}],
  ['[]', []],
  ['cut JSON', '{"folders":[{"id":3,"name":"x"'],
]

const rows: Row[] = [
  ...notListings.map(([what, answer]): Row => ({
    point: `D1 a folder listing that answers ${what} deletes nothing and fails the pass`,
    change: async (h) => {
      const docs = String(await h.cloudId('Docs'))
      h.host.faults.listingAnswer = (id, real) => (id === docs ? answer : real)
    },
    check: async (h, log) => {
      expect(h.readLocal('Docs/a.txt')).toBe('a v1')
      expect(h.readLocal('Docs/Deep/b.txt')).toBe('b v1')
      expect(log.localChanges.filter((c) => c.startsWith('remove'))).toEqual([])
      expect(log.remoteChanges).toEqual([])
      expect(h.engine.lastPassError).toMatch(/Incomplete listing/)
    },
    heal: (h) => void (h.host.faults.listingAnswer = null),
  })),
  {
    point: 'D1 a failed folder listing deletes nothing on either side and fails the pass',
    change: async (h) => {
      h.host.faults.failListing = [String(await h.cloudId('Docs'))]
      h.removeLocal('top.txt')
    },
    check: async (h, log) => {
      expect(h.readLocal('Docs/a.txt')).toBe('a v1')
      expect(h.readLocal('Docs/Deep/b.txt')).toBe('b v1')
      expect(log.localChanges.filter((c) => c.startsWith('remove'))).toEqual([])
      expect(h.engine.lastPassError).toMatch(/Incomplete listing/)
    },
    heal: (h) => void (h.host.faults.failListing = []),
  },
  {
    point:
      'D1 a folder listing that holds the folder itself ends, deletes nothing and fails the pass',
    change: async (h) => {
      const docs = await h.cloudId('Docs')
      await admin('POST', 'drive/listing-faults', { parent_id: docs, extra_ids: [docs] })
      await h.removeCloud('Docs/a.txt')
      h.removeLocal('Docs/Deep/b.txt')
    },
    check: async (h, log) => {
      expect(h.readLocal('Docs/a.txt')).toBe('a v1')
      expect((await h.cloudTree())['Docs/Deep/b.txt']).toBeTruthy()
      expect(h.existsLocal('Docs/Docs')).toBe(false)
      expect(log.localChanges.filter((c) => c.startsWith('remove'))).toEqual([])
      expect(log.remoteChanges).toEqual([])
      expect(h.engine.lastPassError).toBe('Incomplete listing of Docs')
    },
    heal: () => admin('DELETE', 'drive/listing-faults'),
  },
  {
    point: 'D1 two folders whose listings hold each other end, delete nothing and fail the pass',
    change: async (h) => {
      h.writeLocal('Docs/Deep/c.txt', 'c v1')
      await h.pass()
      const [docs, deep] = [await h.cloudId('Docs'), await h.cloudId('Docs/Deep')]
      await admin('POST', 'drive/listing-faults', { parent_id: deep, extra_ids: [docs] })
      await h.removeCloud('Docs/Deep/b.txt')
      h.removeLocal('Docs/Deep/c.txt')
    },
    check: async (h, log) => {
      expect(h.readLocal('Docs/Deep/b.txt')).toBe('b v1')
      expect((await h.cloudTree())['Docs/Deep/c.txt']).toBeTruthy()
      expect(h.existsLocal('Docs/Deep/Docs')).toBe(false)
      expect(log.localChanges.filter((c) => c.startsWith('remove'))).toEqual([])
      expect(log.remoteChanges).toEqual([])
      expect(h.engine.lastPassError).toBe('Incomplete listing of Docs/Deep')
    },
    heal: () => admin('DELETE', 'drive/listing-faults'),
  },
  {
    point: 'D1 a failed root listing changes nothing and records no full sync',
    change: (h) => {
      h.host.faults.failListing = ['root']
      h.writeLocal('later.txt', 'later')
    },
    check: async (h, log) => {
      expect(log).toEqual(emptyLog())
      expect(h.engine.lastPassError).toBeTruthy()
      expect(h.localTree()['top.txt']).toBeTruthy()
    },
    heal: (h) => void (h.host.faults.failListing = []),
  },
  {
    point: 'D1 a 503 answer to listings deletes nothing',
    change: () =>
      admin('POST', 'faults', {
        kind: 'maintenance',
        path: '/api/client/v1/drive/entries',
        method: 'GET',
        retry_after: 1,
      }),
    check: (h, log) => {
      expect(log.localChanges).toEqual([])
      expect(h.existsLocal('Docs/a.txt')).toBe(true)
      expect(h.engine.lastPassError).toBeTruthy()
    },
    heal: () => admin('DELETE', 'faults'),
  },
  {
    point: 'D2 cloud paths that match the ignore rules are neither downloaded nor deleted',
    change: async (h) => {
      await h.writeCloud('junk.tmp', 'tmp')
      await h.writeCloud('desktop.ini', 'ini')
      await h.writeCloud('.vantory_sync/manifest.json', '{"entries":{}}')
      await h.writeCloud('lib/node_modules/m.js', 'm')
    },
    check: async (h, log) => {
      expect(log.downloads).toEqual([])
      expect(h.existsLocal('junk.tmp')).toBe(false)
      const cloud = await h.cloudTree()
      expect(
        cloud['junk.tmp'] && cloud['desktop.ini'] && cloud['lib/node_modules/m.js'],
      ).toBeTruthy()
    },
  },
  {
    point: 'D2 a new user ignore pattern deletes no cloud file',
    change: (h) => h.engine.setIgnorePatterns(['*.jpg']),
    check: async (h, log) => {
      expect(log.remoteChanges).toEqual([])
      expect((await h.cloudTree())['Photos/c.jpg']).toBeTruthy()
    },
  },
  {
    point: 'D3 a local edit wins over a deletion in the cloud',
    change: async (h) => {
      h.writeLocal('Docs/a.txt', 'a edited')
      await h.removeCloud('Docs/a.txt')
    },
    check: (h) => expect(h.readLocal('Docs/a.txt')).toBe('a edited'),
  },
  {
    point: 'D3 a cloud edit wins over a local deletion',
    change: async (h) => {
      await h.writeCloud('top.txt', 'top edited')
      h.removeLocal('top.txt')
    },
    check: (h) => expect(h.readLocal('top.txt')).toBe('top edited'),
  },
  {
    point: 'D3 a folder deleted in the cloud keeps the new local file inside it',
    change: async (h) => {
      await h.removeCloud('Docs/Deep')
      h.writeLocal('Docs/Deep/new.txt', 'unsent work')
    },
    check: (h) => {
      expect(h.readLocal('Docs/Deep/new.txt')).toBe('unsent work')
      expect(h.existsLocal('Docs/Deep/b.txt')).toBe(false)
    },
  },
  {
    point: 'D4 D5 an edited file in a folder is replaced at its path: one file, same id, new bytes',
    change: async (h) => {
      ;(h as Harness & { id?: unknown }).id = await h.cloudId('Docs/Deep/b.txt')
      h.writeLocal('Docs/Deep/b.txt', 'b v2')
    },
    check: async (h) => {
      expect(await h.cloudId('Docs/Deep/b.txt')).toBe((h as Harness & { id?: unknown }).id)
      const cloud = Object.keys(await h.cloudTree()).filter((p) => p.includes('b'))
      expect(cloud).toEqual(['Docs/Deep/b.txt'])
    },
  },
  {
    point:
      'D14 a file replaced in the cloud after the listing is not deleted for its local removal',
    change: (h) => {
      h.removeLocal('top.txt')
      let replaced = false
      h.host.faults.afterListing = async (folderId) => {
        if (folderId !== null || replaced) return
        replaced = true
        await h.writeCloud('top.txt', 'top v2')
      }
    },
    check: async (h) => {
      expect((await h.cloudTree())['top.txt']).toBeTruthy()
    },
    heal: (h) => void (h.host.faults.afterListing = null),
  },
  {
    point: 'D6 a new file of a vanished name but other content is not taken for a move',
    change: (h) => {
      h.removeLocal('spare1.txt')
      h.writeLocal('Docs/spare1.txt', 'other content')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual(['Docs/spare1.txt'])
      expect((await h.cloudTree())['spare1.txt']).toBeUndefined()
    },
  },
  {
    point:
      'D6 a new file of a vanished name and size but another time is sent, not taken for a move',
    change: (h) => {
      h.removeLocal('spare1.txt')
      // Same name, same size, written later: another file.
      h.writeLocal('Docs/spare1.txt', 's9')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual(['Docs/spare1.txt'])
      expect(log.remoteChanges.filter((c) => c.startsWith('move'))).toEqual([])
      expect((await h.cloudTree())['spare1.txt']).toBeUndefined()
    },
  },
  {
    point: 'D26 an ignore pattern build ignores what is named build, not rebuild.txt',
    change: (h) => {
      h.engine.setIgnorePatterns(['build'])
      h.writeLocal('rebuild.txt', 'kept')
      h.writeLocal('Docs/build/out.o', 'ignored')
      h.writeLocal('build', 'ignored too')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual(['rebuild.txt'])
      const cloud = await h.cloudTree()
      expect(Object.keys(cloud).filter((p) => p.includes('build'))).toEqual(['rebuild.txt'])
    },
  },
  {
    point: 'D7 a folder that cannot be made in the cloud keeps its files out of the drive root',
    change: async (h) => {
      await admin('POST', 'faults', {
        kind: 'drop',
        path: '/api/client/v1/drive/folders',
        method: 'POST',
      })
      h.writeLocal('Fresh/inner.txt', 'inner')
    },
    check: async (h) => {
      const cloud = await h.cloudTree()
      expect(cloud['inner.txt']).toBeUndefined()
      expect(cloud['Fresh/inner.txt']).toBeUndefined()
    },
    heal: () => admin('DELETE', 'faults'),
  },
  {
    point: 'D11 a sync folder that is gone stops the pass: nothing is deleted or made again',
    change: (h) => nodeFs.renameSync(h.root, `${h.root}-unmounted`),
    check: async (h, log) => {
      expect(log.remoteChanges).toEqual([])
      expect(nodeFs.existsSync(h.root)).toBe(false)
      expect(Object.keys(await h.cloudTree())).toContain('Docs/a.txt')
      expect(h.engine.lastPassError).toMatch(/missing or not mounted/)
    },
    heal: (h) => nodeFs.renameSync(`${h.root}-unmounted`, h.root),
  },
  {
    point: 'D11 a sync folder without its marker (an empty mount point) stops the pass',
    change: (h) => {
      nodeFs.renameSync(h.root, `${h.root}-unmounted`)
      nodeFs.mkdirSync(h.root, { recursive: true })
    },
    check: async (h, log) => {
      expect(log.remoteChanges).toEqual([])
      expect(Object.keys(await h.cloudTree())).toContain('Docs/a.txt')
    },
    heal: (h) => {
      nodeFs.rmSync(h.root, { recursive: true, force: true })
      nodeFs.renameSync(`${h.root}-unmounted`, h.root)
    },
  },
  {
    point: 'D15 a local edit made while the download ran is not overwritten',
    change: async (h) => {
      await h.writeCloud('top.txt', 'cloud edit')
      h.host.faults.afterDownload = (name) => {
        if (name === 'top.txt') h.writeLocal('top.txt', 'local edit meanwhile')
      }
    },
    check: (h) => expect(h.readLocal('top.txt')).toBe('local edit meanwhile'),
    heal: (h) => void (h.host.faults.afterDownload = null),
  },
  {
    point: 'D15 a download into a folder removed here after the phase made it lands all the same',
    // One transfer at a time: the folder is made for the first download before it goes.
    options: { configure: (engine) => engine.setMaxConcurrentTransfers(1) },
    change: async (h) => {
      await h.writeCloud('New/x1.txt', 'x1')
      await h.writeCloud('New/x2.txt', 'x2')
      let downloads = 0
      h.host.faults.afterDownload = (name) => {
        if (name.startsWith('x') && ++downloads === 2) {
          nodeFs.rmSync(h.path('New'), { recursive: true, force: true })
        }
      }
    },
    check: (h) => {
      const second = h.existsLocal('New/x1.txt') ? 'x1' : 'x2'
      expect(h.readLocal(`New/${second}.txt`)).toBe(second)
      expect(h.engine.getLastPassResult().failed).toEqual([])
    },
    heal: (h) => void (h.host.faults.afterDownload = null),
  },
  {
    point: 'D15 a file saved into a folder while the pass removes that folder stays',
    change: async (h) => {
      await h.removeCloud('Docs/Deep')
      const remove = h.host.disk.remove.bind(h.host.disk)
      h.host.disk.remove = async (path, recursive) => {
        // Saved as the first removal in the folder begins.
        if (path.includes('/Docs/Deep') && !h.existsLocal('Docs/Deep/late.txt')) {
          h.writeLocal('Docs/Deep/late.txt', 'saved just now')
        }
        return remove(path, recursive)
      }
    },
    check: (h) => {
      expect(h.readLocal('Docs/Deep/late.txt')).toBe('saved just now')
      expect(h.existsLocal('Docs/Deep/b.txt')).toBe(false)
    },
  },
  {
    point: 'D16 a file made in the cloud where a removed folder was is downloaded, not deleted',
    change: async (h) => {
      await h.removeCloud('Docs/Deep')
      await h.pass()
      await h.writeCloud('Docs/Deep/b.txt', 'b reborn')
    },
    check: (h) => expect(h.readLocal('Docs/Deep/b.txt')).toBe('b reborn'),
  },
  ...(
    [
      ['an edit', 'a unsent edit', false],
      // Same size, its time within 2 s of the synced one: told from the synced file only by
      // its checksum, which the error entry keeps.
      ['a same-size edit within 2 s', 'a v2', true],
    ] as const
  ).map(([what, text, close]): Row => ({
    point: `D19 ${what} whose upload failed three times is sent again, never downloaded over`,
    change: (h) => {
      h.writeLocal('Docs/a.txt', text, close ? h.mtimeLocal('Docs/a.txt') + 1000 : undefined)
      h.host.faults.failTransfer = ['a.txt']
    },
    check: (h, log) => {
      expect(log.uploads).toEqual(['Docs/a.txt', 'Docs/a.txt', 'Docs/a.txt'])
      expect(h.engine.manifestManager.getEntry('Docs/a.txt')?.status).toBe('error')
    },
    heal: async (h) => {
      h.host.faults.failTransfer = []
      const log = await h.pass()
      expect(log.downloads).toEqual([])
      expect(log.uploads).toEqual(['Docs/a.txt'])
      expect(h.readLocal('Docs/a.txt')).toBe(text)
    },
  })),
  {
    point: 'D27 a link to a folder outside the root is not followed',
    change: (h) => {
      const outside = h.pairFolder('outside')
      nodeFs.writeFileSync(`${outside}/private.txt`, new TextEncoder().encode('private'))
      const fs = (
        globalThis as unknown as { process: { getBuiltinModule(id: string): unknown } }
      ).process.getBuiltinModule('node:fs') as { symlinkSync(t: string, p: string): void }
      fs.symlinkSync(outside, h.path('linked'))
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual([])
      expect(Object.keys(await h.cloudTree()).some((p) => p.includes('private'))).toBe(false)
    },
    heal: (h) => h.removeLocal('linked'),
  },
  {
    point: 'D35 a linked file with a cloud twin is left alone on both sides',
    change: async (h) => {
      const outside = h.pairFolder('outside')
      nodeFs.writeFileSync(`${outside}/target.txt`, new TextEncoder().encode('linked bytes'))
      const fs = (
        globalThis as unknown as { process: { getBuiltinModule(id: string): unknown } }
      ).process.getBuiltinModule('node:fs') as { symlinkSync(t: string, p: string): void }
      fs.symlinkSync(`${outside}/target.txt`, h.path('Docs/linked.txt'))
      await h.writeCloud('Docs/linked.txt', 'the cloud twin')
    },
    check: async (h, log) => {
      expect([log.downloads, log.uploads, log.remoteChanges]).toEqual([[], [], []])
      const second = await h.pass()
      expect([second.downloads, second.uploads, second.remoteChanges]).toEqual([[], [], []])
      expect(h.readLocal('Docs/linked.txt')).toBe('linked bytes')
      expect((await h.cloudTree())['Docs/linked.txt']).toBeTruthy()
    },
    heal: async (h) => {
      h.removeLocal('Docs/linked.txt')
      await h.removeCloud('Docs/linked.txt')
    },
  },
  {
    point: 'D28 a user folder whose name holds the temporary marker is not cleaned up',
    change: (h) => {
      h.writeLocal('my.vantory_tmp_notes/keep.txt', 'keep me')
      h.writeLocal('Docs/.vantory_tmp_123', 'a leftover')
    },
    check: async (h, log) => {
      expect(h.readLocal('my.vantory_tmp_notes/keep.txt')).toBe('keep me')
      // A file of that name is not the engine's (its temporaries live in .vantory_sync/tmp):
      // it stays, and is not sent either.
      expect(h.readLocal('Docs/.vantory_tmp_123')).toBe('a leftover')
      expect(log.uploads).toEqual(['my.vantory_tmp_notes/keep.txt'])
    },
    heal: (h) => h.removeLocal('Docs/.vantory_tmp_123'),
  },
  {
    point: 'D34 a cloud file named like a temporary is left alone on both sides',
    change: async (h) => {
      await h.writeCloud('Docs/.vantory_tmp_web.txt', 'made on the web')
      h.writeLocal('.vantory_tmp_mine', 'mine')
    },
    check: async (h, log) => {
      expect(log.downloads).toEqual([])
      expect(log.uploads).toEqual([])
      expect(log.remoteChanges).toEqual([])
      expect(h.existsLocal('Docs/.vantory_tmp_web.txt')).toBe(false)
      expect((await h.cloudTree())['Docs/.vantory_tmp_web.txt']).toBeTruthy()
      expect(h.readLocal('.vantory_tmp_mine')).toBe('mine')
      await h.pass()
      expect((await h.cloudTree())['Docs/.vantory_tmp_web.txt']).toBeTruthy()
      expect(h.engine.getLeftAlone()).toEqual(
        expect.arrayContaining([
          { pairId: null, path: 'Docs/.vantory_tmp_web.txt', side: 'cloud', reason: 'temporary' },
          { pairId: null, path: '.vantory_tmp_mine', side: 'local', reason: 'temporary' },
        ]),
      )
    },
    heal: async (h) => {
      await h.removeCloud('Docs/.vantory_tmp_web.txt')
      h.removeLocal('.vantory_tmp_mine')
    },
  },
  {
    point: 'names one side cannot hold are left alone on both sides',
    change: async (h) => {
      h.writeLocal('odd:local.txt', 'local odd')
      await h.writeCloud('odd?cloud.txt', 'cloud odd')
    },
    check: async (h, log) => {
      expect([log.uploads, log.downloads]).toEqual([[], []])
      await h.pass()
      expect(h.readLocal('odd:local.txt')).toBe('local odd')
      expect((await h.cloudTree())['odd?cloud.txt']).toBeTruthy()
      expect(h.engine.getLeftAlone()).toContainEqual({
        pairId: null,
        path: 'odd:local.txt',
        side: 'local',
        reason: 'unsafe-name',
      })
    },
    heal: async (h) => {
      h.removeLocal('odd:local.txt')
      await h.removeCloud('odd?cloud.txt')
    },
  },
  {
    point: 'D30 names without an extension and dotfiles keep their names on both sides',
    change: async (h) => {
      for (const name of ['Makefile', 'LICENSE', '.gitignore', '.env']) h.writeLocal(name, name)
      await h.writeCloud('Docs/README', 'made on the web')
      await h.writeCloud('Docs/.npmrc', 'registry')
    },
    check: async (h) => {
      await h.pass()
      const names = ['Makefile', 'LICENSE', '.gitignore', '.env', 'Docs/README', 'Docs/.npmrc']
      const local = h.localTree()
      const cloud = await h.cloudTree()
      for (const name of names)
        expect([name, !!local[name], !!cloud[name]]).toEqual([name, true, true])
      expect(
        Object.keys(local).filter(
          (p) => /\.(file|gitignore|env|npmrc)$/.test(p) && !names.includes(p),
        ),
      ).toEqual([])
      expect(h.readLocal('Docs/README')).toBe('made on the web')
    },
  },
  {
    point:
      'D31 same size, other content, no entry, no SHA-256 in the cloud: both versions are kept',
    change: async (h) => {
      h.webHandles()
      h.writeLocal('web twin.txt', 'AAAA')
      await h.writeCloud('web twin.txt', 'BBBB')
      h.writeLocal('web same.txt', 'SAME')
      await h.writeCloud('web same.txt', 'SAME')
    },
    check: async (h, log) => {
      const contents = Object.keys(h.localTree())
        .filter((p) => p.startsWith('web twin'))
        .map((p) => h.readLocal(p))
        .sort()
      expect(contents).toEqual(['AAAA', 'BBBB'])
      // The same bytes are adopted: nothing sent, no copy.
      expect(log.uploads.filter((k) => k.startsWith('web same'))).toEqual([])
      expect(Object.keys(h.localTree()).filter((p) => p.startsWith('web same'))).toEqual([
        'web same.txt',
      ])
      // A later cloud edit is no overwrite of a local version nobody synced.
      await h.writeCloud('web twin.txt', 'CCCC')
      await h.pass()
      const after = Object.keys(h.localTree())
        .filter((p) => p.startsWith('web twin'))
        .map((p) => h.readLocal(p))
        .sort()
      expect(after).toEqual(['AAAA', 'CCCC'])
    },
    heal: (h) => void (h.host.faults.listingAnswer = null),
  },
  ...[
    ['a cloud edit', (h: Harness) => h.writeCloud('Docs/a.txt', 'a c2')],
    ['a cloud removal', (h: Harness) => h.removeCloud('Docs/a.txt')],
  ].map(([what, cloudChange]): Row => ({
    point: `D32 a same-size local edit within 2 s of the synced time survives ${what as string}`,
    change: async (h) => {
      const synced = h.mtimeLocal('Docs/a.txt')
      h.writeLocal('Docs/a.txt', 'a v9', synced + 1000)
      await (cloudChange as (h: Harness) => Promise<void>)(h)
    },
    check: (h) => {
      const versions = Object.keys(h.localTree())
        .filter((p) => p.startsWith('Docs/a'))
        .map((p) => h.readLocal(p))
      expect(versions).toContain('a v9')
    },
  })),
  ...(
    [
      ['a folder renamed', (h: Harness) => h.renameCloud('Docs', 'Papers'), 'Docs', 'Papers'],
      [
        'a folder moved',
        (h: Harness) => h.moveCloud('Docs/Deep', 'Photos'),
        'Docs/Deep',
        'Photos/Deep',
      ],
      [
        'a file renamed',
        (h: Harness) => h.renameCloud('Docs/a.txt', 'renamed.txt'),
        'Docs/a.txt',
        'Docs/renamed.txt',
      ],
      [
        'a file moved',
        (h: Harness) => h.moveCloud('top.txt', 'Photos'),
        'top.txt',
        'Photos/top.txt',
      ],
    ] as const
  ).map(([what, move, from, to]): Row => ({
    point: `D36 ${what} in the cloud is renamed here, with no transfer`,
    change: move,
    check: (h, log) => {
      expect([log.uploads, log.downloads, log.remoteChanges]).toEqual([[], [], []])
      expect(h.engine.getMassDeletionAlert()).toBeNull()
      expect(h.existsLocal(from)).toBe(false)
      expect(h.existsLocal(to)).toBe(true)
      const keys = Object.keys(h.engine.manifestManager.getAllEntries())
      expect(keys.filter((k) => k === from || k.startsWith(`${from}/`))).toEqual([])
    },
  })),
  ...(
    [
      ['an edit', 'Docs/a.txt', 'a mine'],
      ['a new file', 'Docs/new.txt', 'new mine'],
    ] as const
  ).map(([what, path, mine]): Row => ({
    // The cloud file is made or changed after the pass's listing (while the scan runs): the
    // upload that would replace it waits, and the next pass keeps both.
    point: `D40 ${what} here does not replace a cloud change made after the listing`,
    change: (h) => {
      h.writeLocal(path, mine)
      h.host.faults.afterReadDir = async (folder) => {
        if (!folder.endsWith('/Photos')) return
        h.host.faults.afterReadDir = null
        await h.writeCloud(path, 'cloud change')
      }
    },
    check: async (h) => {
      const cloud = await h.cloudTree()
      expect(cloud[path]).toBe(sha256Hex(new TextEncoder().encode('cloud change')))
    },
    heal: async (h) => {
      await h.pass()
      const folder = path.slice(0, path.lastIndexOf('/'))
      const versions = Object.keys(h.localTree())
        .filter((p) => p.startsWith(`${folder}/`) && h.localTree()[p] !== 'dir')
        .map((p) => h.readLocal(p))
      expect(versions).toEqual(expect.arrayContaining([mine, 'cloud change']))
    },
  })),
  {
    // Renamed in the cloud while edited here: the rename cannot follow (the edit would move with
    // it unseen), so the cloud file comes down under its new name and the edit goes up as new.
    point: 'D39 a file edited here while renamed in the cloud keeps both versions on both sides',
    change: async (h) => {
      h.writeLocal('top.txt', 'top mine')
      await h.renameCloud('top.txt', 'renamed.txt')
    },
    check: (h) => {
      expect(h.readLocal('top.txt')).toBe('top mine')
      expect(h.readLocal('renamed.txt')).toBe('top v1')
    },
  },
  {
    // The scan has passed the root when the user saves a file where a cloud rename leads: the
    // rename here would replace it, so it waits; both versions stay.
    point: "D38 a file saved here at a cloud rename's target after the scan is not replaced",
    change: async (h) => {
      await h.renameCloud('top.txt', 'new.txt')
      h.host.faults.afterReadDir = (path) => {
        if (!path.endsWith('/Photos')) return
        h.host.faults.afterReadDir = null
        h.writeLocal('new.txt', 'mine')
      }
    },
    check: (h) => {
      expect(h.readLocal('new.txt')).toBe('mine')
    },
    heal: async (h) => {
      await h.pass()
      const versions = Object.keys(h.localTree())
        .filter((p) => /^(new|top)/.test(p))
        .map((p) => h.readLocal(p))
        .sort()
      expect(versions).toContain('mine')
      expect(versions).toContain('top v1')
    },
  },
  {
    point: 'D29 same size, other content, no entry: both versions are kept',
    change: async (h) => {
      h.writeLocal('twin.txt', 'AAAA')
      await h.writeCloud('twin.txt', 'BBBB')
    },
    check: async (h) => {
      const contents = Object.entries(h.localTree())
        .filter(([p]) => p.startsWith('twin'))
        .map(([p]) => h.readLocal(p))
        .sort()
      expect(contents).toEqual(['AAAA', 'BBBB'])
    },
  },
]

describe('nothing is lost', () => {
  it.each(rows)('$point', async ({ options, change, check, heal }) => {
    await inStep(options)
    await change(h)
    const log = await h.pass()
    await check(h, log)
    await heal?.(h)
    await h.pass()
    await h.expectInSync()
  })

  it('D1 pages through long folder listings and deletes nothing it did not see', async () => {
    h = await Harness.create(suite.service)
    const files = Array.from({ length: 23 }, (_, i) => ({ name: `f${i}.txt`, content: `n${i}` }))
    await admin('PUT', 'drive', { entries: [{ name: 'Many', children: files }], page_size: 5 })
    await h.pass()
    expect(Object.keys(h.localTree()).filter((p) => p.startsWith('Many/'))).toHaveLength(23)
    await h.expectInSync()
  })

  // By name the pages are f0 f1 f10 f11 f2 | f3 f4 f5 f6 f7 | f8 f9. A cloud deletion after
  // one page was read moves the next entry to that page unseen: after page 1 the listing is
  // paged again (its first page changed); after page 2 it is not (page 1 stays as it was), and
  // the removal, or the upload that would replace a cloud edit, is stopped by the fresh listing
  // just before it. A file unchanged here that the fresh listing still shows is left for the
  // next pass, which brings its cloud edit down.
  it.each([
    { page: 1, deleted: 'f0', hidden: 'f3', edited: 'both' },
    { page: 2, deleted: 'f3', hidden: 'f8', edited: 'none' },
    { page: 2, deleted: 'f3', hidden: 'f8', edited: 'both' },
    { page: 2, deleted: 'f3', hidden: 'f8', edited: 'cloud' },
  ])(
    'D33 a cloud deletion after page $page of a listing hides no file that is still there (edited: $edited)',
    async ({ page, deleted, hidden, edited }) => {
      h = await Harness.create(suite.service)
      const files = Array.from({ length: 12 }, (_, i) => ({ name: `f${i}.txt`, content: `n${i}` }))
      await admin('PUT', 'drive', { entries: [{ name: 'Many', children: files }], page_size: 5 })
      await h.pass()
      await h.expectInSync()
      if (edited === 'both') h.writeLocal(`Many/${hidden}.txt`, 'local edit')
      if (edited !== 'none') await h.writeCloud(`Many/${hidden}.txt`, 'cloud edit')
      const many = String(await h.cloudId('Many'))
      let pages = 0
      h.host.faults.afterListing = async (id) => {
        if (id === many && ++pages === page) await h.removeCloud(`Many/${deleted}.txt`)
      }
      const log = await h.pass()
      h.host.faults.afterListing = null
      const removed = log.localChanges.filter((c) => c.startsWith('remove'))
      expect(removed.every((c) => c.endsWith(`Many/${deleted}.txt`))).toBe(true)
      for (let i = 0; i < 12; i++) {
        if (`f${i}` !== deleted) expect(h.existsLocal(`Many/f${i}.txt`)).toBe(true)
      }
      if (edited !== 'none') {
        // The cloud edit was not replaced; by the next pass at the latest it is here too.
        const cloud = await h.cloudTree()
        expect(cloud[`Many/${hidden}.txt`]).toBe(sha256Hex(new TextEncoder().encode('cloud edit')))
        await h.pass()
        const versions = Object.keys(h.localTree())
          .filter((p) => p.startsWith(`Many/${hidden}`))
          .map((p) => h.readLocal(p))
          .sort()
        expect(versions).toEqual(edited === 'both' ? ['cloud edit', 'local edit'] : ['cloud edit'])
      }
      await h.pass()
      await h.expectInSync()
    },
  )

  // A folder holding a `.vantory_sync` that is not its own: copied from the root with part of
  // the files, or one of another account at this very path. Its entries are not adopted: the
  // first pass keeps no entries of it, deletes nothing on either side and asks nothing.
  it.each([
    ['copied from another root', 'demo', true],
    ['of another account', 'someone-else', false],
  ])('D9 a mirror %s is not adopted', async (_what, account, copied) => {
    await inStep()
    const other = h.pairFolder('Copy')
    const fs = (
      globalThis as unknown as { process: { getBuiltinModule(id: string): unknown } }
    ).process.getBuiltinModule('node:fs') as {
      cpSync(a: string, b: string, o: { recursive: boolean }): void
    }
    fs.cpSync(`${h.root}/.vantory_sync`, `${other}/.vantory_sync`, { recursive: true })
    nodeFs.mkdirSync(`${other}/Docs`, { recursive: true })
    nodeFs.writeFileSync(`${other}/Docs/a.txt`, new TextEncoder().encode('a v1'))
    if (!copied) {
      // The same path, recorded by another account's engine.
      const file = `${other}/.vantory_sync/manifest.json`
      const mirror = JSON.parse(new TextDecoder().decode(nodeFs.readFileSync(file)))
      nodeFs.writeFileSync(
        file,
        new TextEncoder().encode(
          JSON.stringify({ ...mirror, syncRootPath: other, accountId: account }),
        ),
      )
    }
    if (!copied) {
      // A fresh installation, signed in as this account, points at that folder.
      h.storage.clear()
      await h.restart()
    }
    await h.engine.setSyncRoot(other)
    expect(h.engine.manifestManager.listEntries()).toEqual([])
    const log = await h.pass()
    expect(log.remoteChanges.filter((c) => c.startsWith('delete'))).toEqual([])
    expect(log.localChanges.filter((c) => c.startsWith('remove'))).toEqual([])
    expect(h.engine.getMassDeletionAlert()).toBeNull()
    expect((await h.cloudTree())['Photos/c.jpg']).toBeTruthy()
    await h.expectInSync(other)
  })

  it('D8 a new, empty sync root deletes nothing in the cloud', async () => {
    await inStep()
    const other = h.pairFolder('Elsewhere')
    await h.engine.setSyncRoot(other)
    const log = await h.pass()
    expect(log.remoteChanges).toEqual([])
    expect(h.localTree(other)['Docs/a.txt']).toBeTruthy()
    await h.expectInSync(other)
  })

  it('D8 a pass asked for while the root changes runs on the new root', async () => {
    await inStep()
    const other = h.pairFolder('Elsewhere')
    const before = h.localTree()
    await Promise.all([h.engine.setSyncRoot(other), h.engine.triggerReconcile()])
    expect(h.localTree(other)['Docs/a.txt']).toBeTruthy()
    expect(h.localTree()).toEqual(before)
    await h.expectInSync(other)
  })

  it('D21 a root synced by another account holds sync and asks; nothing moves until answered', async () => {
    await inStep()
    await admin('PUT', 'drive', { entries: [] })
    await h.restart({ accountId: 'someone-else' })
    const held = await h.pass()
    expect(held).toEqual(emptyLog())
    expect(h.engine.accountMismatch).toEqual({ root: h.root, accountId: 'demo' })
    expect(h.engine.lastPassError).toMatch(/another account/)
    // The answer "sync this folder with this account": the same folder chosen again.
    await h.engine.setSyncRoot(h.root)
    expect(h.engine.accountMismatch).toBeNull()
    const log = await h.pass()
    expect(log.uploads).toContain('Docs/a.txt')
    expect(log.remoteChanges.filter((c) => c.startsWith('delete'))).toEqual([])
    await h.expectInSync()
  })

  it('D21 signed in as another account, the folder is held; synced with it, each drive keeps its own files', async () => {
    await inStep()
    await h.switchAccount('second')
    const held = await h.pass()
    expect(held.uploads).toEqual([])
    expect(h.engine.accountMismatch).not.toBeNull()
    await h.engine.setSyncRoot(h.root)
    await h.pass()
    expect((await h.cloudTree())['Docs/a.txt']).toBeTruthy()
    await h.expectInSync()
    // Back to the first account: held again until answered; its drive never lost a file.
    await h.switchAccount('demo')
    expect((await h.pass()).uploads).toEqual([])
    expect((await h.cloudTree())['Photos/c.jpg']).toBeTruthy()
    expect(await h.cloudTrash()).toEqual({})
  })

  it('D21 entries of another account are dropped, and nothing is deleted on either side', async () => {
    await inStep({
      configure: (engine) =>
        engine.setSafetyBrake({
          enabled: false,
          maxDeletedFilesThreshold: 10,
          maxDeletedPercentThreshold: 50,
        }),
    })
    // The other account's drive is empty: its first pass must take nothing for deleted.
    await admin('PUT', 'drive', { entries: [] })
    await h.restart({ accountId: 'someone-else' })
    await h.pass()
    await h.engine.setSyncRoot(h.root)
    const log = await h.pass()
    expect(h.readLocal('Docs/a.txt')).toBe('a v1')
    const deletions = log.remoteChanges.filter((c) => c.startsWith('delete'))
    expect([deletions, log.localChanges.filter((c) => c.startsWith('remove'))]).toEqual([[], []])
    await h.expectInSync()
  })

  it('D17 selective mode leaves top-level files alone on both sides', async () => {
    await inStep()
    h.engine.setSelectedFolderIds([(await h.cloudId('Photos'))!])
    h.engine.setSyncMode('selective')
    h.writeLocal('loose.txt', 'loose')
    const log = await h.pass()
    expect(h.engine.getMassDeletionAlert()).toBeNull()
    expect(log.localChanges.filter((c) => c.startsWith('remove'))).toEqual([])
    expect(h.readLocal('loose.txt')).toBe('loose')
    expect(h.readLocal('Docs/a.txt')).toBe('a v1')
    expect(h.readLocal('top.txt')).toBe('top v1')
    expect((await h.cloudTree())['top.txt']).toBeTruthy()
  })

  it('D18 on a disk that ignores letter case, a folder named in another case is one folder', async () => {
    h = await Harness.create(suite.service, { caseInsensitive: true })
    await h.writeCloud('Photos/a.jpg', 'cloud a')
    h.writeLocal('photos/b.jpg', 'local b')
    await h.pass()
    await h.pass()
    expect(h.readLocal('photos/a.jpg')).toBe('cloud a')
    expect(h.readLocal('photos/b.jpg')).toBe('local b')
    const cloud = await h.cloudTree()
    expect(cloud['Photos/a.jpg'] && cloud['Photos/b.jpg']).toBeTruthy()
    expect(cloud['photos']).toBeUndefined()
    await h.expectInSync()
  })

  it('D18 a case-only rename in the cloud leaves the entries under the new spelling only', async () => {
    h = await Harness.create(suite.service, { caseInsensitive: true })
    h.writeLocal('Photos/a.jpg', 'a')
    h.writeLocal('Photos/Deep/b.jpg', 'b')
    await h.pass()
    await h.renameCloud('Photos', 'photos')
    const log = await h.pass()
    expect([log.uploads, log.downloads, log.remoteChanges]).toEqual([[], [], []])
    const keys = Object.keys(h.engine.manifestManager.getAllEntries()).sort()
    expect(keys).toEqual(['photos', 'photos/Deep', 'photos/Deep/b.jpg', 'photos/a.jpg'])
    await h.expectInSync()
  })

  it('D18 a local folder finds its cloud folder whatever its letter case', async () => {
    h = await Harness.create(suite.service, { caseInsensitive: true })
    h.writeLocal('Photos/b.jpg', 'local b')
    // The cloud folder appears after the pass's listing, in another case.
    let made = false
    h.host.faults.afterListing = async (id) => {
      if (id === null && !made) {
        made = true
        await h.mkdirCloud('photos')
      }
    }
    await h.pass()
    h.host.faults.afterListing = null
    const cloud = await h.cloudTree()
    expect(Object.keys(cloud).filter((p) => p.toLowerCase() === 'photos')).toEqual(['photos'])
    expect(cloud['photos/b.jpg']).toBeTruthy()
    await h.expectInSync()
  })

  it('D18 two cloud names that fold to one local name are both left alone', async () => {
    h = await Harness.create(suite.service, { caseInsensitive: true })
    await h.writeCloud('Case.txt', 'upper')
    await h.writeCloud('case.txt', 'lower')
    await h.pass()
    await h.pass()
    const cloud = await h.cloudTree()
    expect(cloud['Case.txt'] && cloud['case.txt']).toBeTruthy()
    const leftAlone = h.engine.getLeftAlone().map((l) => `${l.reason} ${l.side} ${l.path}`)
    expect(leftAlone.sort()).toEqual(['case-clash cloud Case.txt', 'case-clash cloud case.txt'])
  })

  it('D25 a pair pass asked for during a pass runs after it, sending each file once', async () => {
    const folder = { path: '' }
    h = await Harness.create(suite.service, {
      configure: (engine) => {
        folder.path = `${engine.getSyncRoot()}-pair`
        nodeFs.mkdirSync(folder.path, { recursive: true })
        engine.addFolderPair(pairAt(folder.path))
      },
    })
    nodeFs.writeFileSync(`${folder.path}/p.txt`, new TextEncoder().encode('pair file'))
    h.host.log.uploads = []
    await Promise.all([
      h.engine.triggerReconcile(),
      h.engine.syncFolderPair('p1'),
      h.engine.syncFolderPair('p1'),
    ])
    expect(h.host.log.uploads.filter((k) => k.endsWith('p.txt'))).toEqual(['pair:p1:p.txt'])
    expect(h.engine.isReconciling).toBe(false)
    nodeFs.rmSync(folder.path, { recursive: true, force: true })
  })
})
