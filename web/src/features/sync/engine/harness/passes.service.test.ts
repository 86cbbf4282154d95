// The root pass against the stand-in: each row of the decision table, after a first pass that
// brought both sides in step. Every row ends with both trees equal and a second pass idle.
import { describe, expect, it, vi } from 'vitest'
import { shownName } from '@vantory/capabilities'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import { nodeFs, sha256Hex } from '@/testing/nodeFiles'
import { TEMPORARY_FOLDER } from '../transfers'
import { Harness } from './harness'
import { serviceForFile } from './fileService'
import { emptyLog, type OperationLog } from './nodeHost'

let h: Harness
const suite = serviceForFile(() => h)

/** Both sides hold this before the change. */
async function seed(h: Harness) {
  h.writeLocal('Docs/a.txt', 'a v1')
  h.writeLocal('Docs/Deep/b.txt', 'b v1')
  await h.writeCloud('Photos/c.jpg', 'c v1')
  await h.writeCloud('top.txt', 'top v1')
  h.writeLocal('spare1.txt', 's1')
  h.writeLocal('spare2.txt', 's2')
  h.writeLocal('spare3.txt', 's3')
}

interface Row {
  row: string
  change: (h: Harness) => unknown
  check: (h: Harness, log: OperationLog) => unknown
}

const rows: Row[] = [
  {
    row: 'C1 a new cloud folder is made locally',
    change: async (h) => void (await h.mkdirCloud('New/Sub')),
    check: (h) => expect(h.existsLocal('New/Sub')).toBe(true),
  },
  {
    row: 'C1 a cloud folder removed locally (empty) is made again',
    change: async (h) => {
      await h.mkdirCloud('Empty')
      await h.pass()
      h.removeLocal('Empty')
    },
    check: (h) => expect(h.existsLocal('Empty')).toBe(true),
  },
  {
    row: 'C2 a file deleted locally is deleted in the cloud',
    change: (h) => h.removeLocal('Docs/a.txt'),
    check: async (h, log) => {
      expect(log.remoteChanges).toHaveLength(1)
      expect((await h.cloudTree())['Docs/a.txt']).toBeUndefined()
    },
  },
  {
    row: 'C3 a new cloud file is downloaded',
    change: (h) => h.writeCloud('Docs/new.txt', 'fresh'),
    check: (h, log) => {
      expect(log.downloads).toEqual(['new.txt'])
      expect(h.readLocal('Docs/new.txt')).toBe('fresh')
    },
  },
  {
    row: 'C3 a new cloud file of non-ASCII text is downloaded with its exact bytes',
    change: (h) => h.writeCloud('Docs/grüße.txt', 'Grüße, 日本'),
    check: (h, log) => {
      expect(log.downloads).toEqual(['grüße.txt'])
      // 9 characters, 15 bytes of UTF-8.
      const bytes = nodeFs.readFileSync(h.path('Docs/grüße.txt'))
      expect(bytes.toString('hex')).toBe(Buffer.from('Grüße, 日本', 'utf8').toString('hex'))
      expect(bytes).toHaveLength(15)
    },
  },
  {
    row: "C3 a new cloud file's entry holds the time, inode and SHA-256 of the file placed",
    change: (h) => h.writeCloud('Docs/placed.txt', 'placed bytes'),
    check: async (h) => {
      const info = await h.host.disk.stat(h.path('Docs/placed.txt'))
      expect(h.engine.manifestManager.getEntry('Docs/placed.txt')).toMatchObject({
        localMtime: info.mtime,
        localInode: info.inode,
        localSize: 12,
        sha256: sha256Hex(new TextEncoder().encode('placed bytes')),
      })
    },
  },
  {
    row: 'C7 a file changed in the cloud is downloaded over the unchanged local one',
    change: (h) => h.writeCloud('Photos/c.jpg', 'c v2'),
    check: (h, log) => {
      expect(log.uploads).toEqual([])
      expect(h.readLocal('Photos/c.jpg')).toBe('c v2')
    },
  },
  {
    row: 'C8 a file changed locally replaces the cloud file at its path, keeping its id',
    change: (h) => h.writeLocal('Docs/a.txt', 'a v2 longer'),
    check: async (h, log) => {
      expect(log.uploads).toEqual(['Docs/a.txt'])
      expect(log.downloads).toEqual([])
      const names = Object.keys(await h.cloudTree()).filter((p) => p.startsWith('Docs/a'))
      expect(names).toEqual(['Docs/a.txt'])
    },
  },
  {
    row: 'C9 nothing changed, nothing happens',
    change: () => {},
    check: (_h, log) => expect(log.uploads.length + log.downloads.length).toBe(0),
  },
  {
    row: 'L1 a file deleted in the cloud is removed locally',
    change: (h) => h.removeCloud('top.txt'),
    check: (h) => expect(h.existsLocal('top.txt')).toBe(false),
  },
  {
    row: 'L1 a folder deleted in the cloud is removed locally with its unchanged contents',
    change: (h) => h.removeCloud('Docs/Deep'),
    check: (h) => expect(h.existsLocal('Docs/Deep')).toBe(false),
  },
  {
    row: 'a file moved on both sides is adopted at its new path, not sent again',
    change: async (h) => {
      h.mkdirLocal('Archive')
      await h.pass()
      const time = Date.now() - 60_000
      h.writeLocal('moved.txt', 'moved', time)
      await h.pass()
      h.host.log.uploads = []
      h.removeLocal('moved.txt')
      h.writeLocal('Archive/moved.txt', 'moved', time)
      await h.moveCloud('moved.txt', 'Archive')
    },
    check: (h, log) => {
      expect(log.uploads).toEqual([])
      expect(h.readLocal('Archive/moved.txt')).toBe('moved')
    },
  },
  {
    row: 'a file moved here whose cloud file went to the trash is sent again, not moved there',
    change: async (h) => {
      await h.removeCloud('top.txt')
      h.renameLocal('top.txt', 'Docs/top.txt')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual(['Docs/top.txt'])
      expect(h.readLocal('Docs/top.txt')).toBe('top v1')
      expect(Object.keys(await h.cloudTrash())).toContain('top.txt')
    },
  },
  {
    row: 'near miss: a file moved here whose live cloud file the listing missed is moved there',
    change: (h) => {
      // The pass's listing of the top leaves the cloud file out; the listings after it show it.
      h.host.faults.listingAnswer = (id, answer) => {
        if (id !== 'root') return answer
        h.host.faults.listingAnswer = null
        const { files, ...rest } = answer as { files: { name: string }[] }
        return { ...rest, files: files.filter((f) => f.name !== 'top.txt') }
      }
      h.renameLocal('top.txt', 'Docs/top.txt')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual([])
      expect(log.remoteChanges.filter((c) => c.startsWith('move'))).toHaveLength(1)
      expect(Object.keys(await h.cloudTrash())).not.toContain('top.txt')
    },
  },
  {
    row: 'a file edited within 2 s and moved here whose cloud file went to the trash is sent again',
    change: async (h) => {
      await h.removeCloud('top.txt')
      h.writeLocal('top.txt', 'top v2', h.mtimeLocal('top.txt') + 1000)
      h.renameLocal('top.txt', 'Docs/top.txt')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual(['Docs/top.txt'])
      expect(h.readLocal('Docs/top.txt')).toBe('top v2')
    },
  },
  {
    row: 'L3 a synced folder moved into another folder is moved in the cloud, nothing sent again',
    change: (h) => h.renameLocal('Photos', 'Docs/Photos'),
    check: async (h, log) => {
      expect([log.uploads, log.downloads, log.remoteChanges.length]).toEqual([[], [], 1])
      expect(h.existsLocal('Photos')).toBe(false)
      expect((await h.cloudTree())['Docs/Photos/c.jpg']).toBeTruthy()
    },
  },
  {
    row: 'L3 a moved folder with a file changed inside is moved in the cloud, and the edit goes up',
    change: (h) => {
      h.renameLocal('Docs/Deep', 'Photos/Deep')
      h.writeLocal('Photos/Deep/b.txt', 'b v2')
    },
    check: async (h, log) => {
      expect(log.uploads).toEqual(['Photos/Deep/b.txt'])
      expect(h.readLocal('Photos/Deep/b.txt')).toBe('b v2')
    },
  },
  {
    row: 'L4 a new local folder is made in the cloud',
    change: (h) => h.mkdirLocal('Made/Here'),
    check: async (h) => expect((await h.cloudTree())['Made/Here']).toBe('dir'),
  },
  {
    row: 'L5 a new local file in a new folder lands at its path, not nested below it',
    change: (h) => h.writeLocal('Made/Deep/file.txt', 'new'),
    check: async (h) => {
      const cloud = await h.cloudTree()
      expect(Object.keys(cloud).filter((p) => p.endsWith('file.txt'))).toEqual([
        'Made/Deep/file.txt',
      ])
    },
  },
]

describe('the root pass', () => {
  it.each(rows)('$row', async ({ change, check }) => {
    h = await Harness.create(suite.service)
    await seed(h)
    await h.pass()
    await h.expectInSync()
    await change(h)
    const log = await h.pass()
    await check(h, log)
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
  })

  it('reads a file sent up once for its checksum: the upload takes the one the engine read', async () => {
    h = await Harness.create(suite.service)
    h.writeLocal('big.txt', 'x'.repeat(100_000))
    const read = () =>
      suite.service.bridge.calls.filter(
        (c) => c.cmd === 'compute_file_checksum' && String(c.args?.path).endsWith('/big.txt'),
      ).length
    const before = read()
    const log = await h.pass()
    expect(log.uploads).toEqual(['big.txt'])
    // The engine's own read goes through the disk; the upload asks for none.
    expect(read() - before).toBe(0)
    await h.expectInSync()
  })

  it.each([
    {
      row: "reads nothing of a file it brought down: the mover's digest, time and inode are the entry's",
      facts: true,
    },
    {
      row: 'near miss: reads a file brought down once when the transport gives no facts of it',
      facts: false,
    },
  ])('$row', async ({ facts }) => {
    h = await Harness.create(suite.service)
    await h.writeCloud('Docs/down.txt', 'down bytes')
    if (!facts) {
      const download = h.host.remote.download.bind(h.host.remote)
      h.host.remote.download = async (request) => ({ bytes: (await download(request)).bytes })
    }
    const checksum = vi.spyOn(h.host.disk, 'checksum')
    const stat = vi.spyOn(h.host.disk, 'stat')
    const made = () => suite.service.bridge.calls.filter((c) => c.cmd === 'plugin:fs|mkdir').length
    const madeBefore = made()
    const log = await h.pass()
    expect(log.downloads).toEqual(['down.txt'])
    const ofTemporaries = (calls: unknown[][]) =>
      calls.filter(([path]) => String(path).includes(`/${TEMPORARY_FOLDER}/`)).length
    expect(ofTemporaries(checksum.mock.calls)).toBe(facts ? 0 : 1)
    expect(ofTemporaries(stat.mock.calls)).toBe(facts ? 0 : 1)
    // The engine made the temporaries' folder: the download does not make it again.
    expect(made() - madeBefore).toBe(0)
    const entry = h.engine.manifestManager.getEntry('Docs/down.txt')
    const placed = nodeFs.statSync(`${h.root}/Docs/down.txt`)
    expect(entry).toMatchObject({
      sha256: sha256Hex(new TextEncoder().encode('down bytes')),
      localMtime: Math.floor(placed.mtimeMs),
      localInode: placed.ino,
    })
    await h.expectInSync()
  })

  it("brings a file down when the temporaries' folder went away after the engine made it", async () => {
    h = await Harness.create(suite.service)
    h.engine.setMaxConcurrentTransfers(1)
    await h.writeCloud('a.txt', 'a bytes')
    await h.writeCloud('b.txt', 'b bytes')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    h.host.faults.afterDownload = () => {
      h.host.faults.afterDownload = null
      nodeFs.rmSync(`${h.root}/${TEMPORARY_FOLDER}`, { recursive: true, force: true })
    }
    const log = await h.pass()
    // The first download's bytes went with the folder, the second's first attempt found none;
    // the next attempt of each makes it again.
    expect(log.downloads.sort()).toEqual(['a.txt', 'a.txt', 'b.txt', 'b.txt'])
    expect(h.readLocal('a.txt')).toBe('a bytes')
    expect(h.readLocal('b.txt')).toBe('b bytes')
    expect(h.engine.lastPassError).toBeNull()
    warn.mockRestore()
    await h.expectInSync()
  })

  it('C4 adopts a file present on both sides with the same content, with no transfer', async () => {
    h = await Harness.create(suite.service)
    h.writeLocal('same.txt', 'same bytes')
    await h.writeCloud('same.txt', 'same bytes')
    const log = await h.pass()
    expect([log.uploads, log.downloads]).toEqual([[], []])
    await h.expectInSync()
  })

  it('a folder removed in the cloud that holds only ignored content stays here and goes up again', async () => {
    h = await Harness.create(suite.service)
    await seed(h)
    h.writeLocal('Docs/Deep/.git/HEAD', 'ref: main')
    await h.pass()
    await h.removeCloud('Docs/Deep')
    await h.pass()
    expect(h.existsLocal('Docs/Deep/b.txt')).toBe(false)
    expect(h.readLocal('Docs/Deep/.git/HEAD')).toBe('ref: main')
    await h.pass()
    expect((await h.cloudTree())['Docs/Deep']).toBe('dir')
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
  })

  // Every listing page in the flat shape (one list under `data`), its folders as `folder` makes
  // them: a folder is one by its type, else by its counts without a type, extension or size.
  it.each([
    { folders: 'typed "folder"', folder: (e: Record<string, unknown>) => e },
    { folders: 'without a type', folder: ({ type: _, ...e }: Record<string, unknown>) => e },
  ])('the folders of a flat listing $folders are walked into', async ({ folder }) => {
    h = await Harness.create(suite.service)
    await suite.service.standIn.admin('PUT', 'drive', {
      entries: [
        {
          name: 'Docs',
          children: [
            { name: 'a.txt', content: 'a' },
            { name: 'Inner', children: [{ name: 'b.txt', content: 'b' }] },
          ],
        },
        { name: 'top.txt', content: 'top' },
      ],
    })
    h.host.faults.listingAnswer = (_id, answer) => {
      const { folders, files, entries } = answer as Record<string, Record<string, unknown>[]>
      return { data: [...folders!.map(folder), ...files!], entries }
    }
    const log = await h.pass()
    expect(log.downloads.sort()).toEqual(['a.txt', 'b.txt', 'top.txt'])
    expect(h.readLocal('Docs/Inner/b.txt')).toBe('b')
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
  })

  it('writes the manifest once at the end of a pass with nothing to do', async () => {
    h = await Harness.create(suite.service)
    await seed(h)
    await h.pass()
    const writes = vi.spyOn(h.storage, 'set')
    await h.pass()
    expect(writes.mock.calls.filter(([key]) => key === SYNC_MANIFEST_KEY)).toHaveLength(1)
  })
})

describe('names not safe to sync', () => {
  // Every bidirectional control: a name holding one could show another extension than it has.
  const CONTROLS = [0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e]
    .concat([0x2066, 0x2067, 0x2068, 0x2069])
    .map((code) => String.fromCodePoint(code))

  it('are written on neither side, renamed on none and said to be left alone; right-to-left letters sync', async () => {
    h = await Harness.create(suite.service)
    for (const c of CONTROLS) await h.writeCloud(`cloud${c}.txt`, `cloud ${c}`)
    await h.writeCloud('Bills\u2067/invoice.pdf', 'in a folder')
    await h.writeCloud('שלום.txt', 'hebrew')
    for (const c of CONTROLS) h.writeLocal(`local${c}.txt`, `local ${c}`)
    h.writeLocal('مرحبا.txt', 'arabic')
    const cloudBefore = Object.keys(await h.cloudTree())
    const localBefore = Object.keys(h.localTree())
    const warn = vi.mocked(console.warn)
    warn.mockClear()

    const log = await h.pass()
    expect([log.downloads, log.uploads]).toEqual([['שלום.txt'], ['مرحبا.txt']])
    expect(h.engine.lastPassError).toBeNull()
    expect(Object.keys(h.localTree()).sort()).toEqual([...localBefore, 'שלום.txt'].sort())
    expect(Object.keys(await h.cloudTree()).sort()).toEqual([...cloudBefore, 'مرحبا.txt'].sort())
    // Each name left alone is named in the log, its controls made visible.
    const said = warn.mock.calls.map((call) => call.map(String).join(' ')).join('\n')
    for (const c of CONTROLS) {
      expect(said).toContain(shownName(`cloud${c}.txt`))
      expect(said).toContain(shownName(`local${c}.txt`))
    }
    expect(said).toContain('Bills[U+2067]')
    expect(said).not.toMatch(/[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/)
    expect(await h.pass()).toEqual(emptyLog())
  })
})
