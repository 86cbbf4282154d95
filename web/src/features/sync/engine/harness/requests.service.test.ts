// The requests a pass makes, counted in the stand-in's request log: a cloud folder is listed once
// per phase, a folder the pass has just made is known empty, the downloads of a pass ask their
// addresses together, and renames here list their folder again only once they changed it. Each
// row has its near miss: a folder found in the cloud is not made twice, an address refused or
// lost is asked again alone and the file lands, a name taken after a rename is seen. An upload
// asks the bridge for no stat of a file the scan read.
import { describe, expect, it } from 'vitest'
import { Harness } from './harness'
import { serviceForFile } from './fileService'

let h: Harness
const suite = serviceForFile(() => h)

const API = '/api/client/v1/drive/'

interface Logged {
  method: string
  path: string
  query: string
  body: string | null
}

/** The service's requests since the log was emptied, preflights left out. */
async function requests(): Promise<Logged[]> {
  const { requests } = (await suite.service.standIn.admin('GET', 'requests')) as {
    requests: Logged[]
  }
  return requests.filter((r) => r.method !== 'OPTIONS')
}

/** How many requests of each kind ("GET entries", "POST folders") the pass made. */
async function counts() {
  const out: Record<string, number> = {}
  for (const r of await requests()) {
    const kind = `${r.method} ${r.path.replace(API, '')}`
    out[kind] = (out[kind] ?? 0) + 1
  }
  return out
}

/** The ids each address request asked for, in order. */
async function addressRequests(): Promise<number[][]> {
  return (await requests())
    .filter((r) => r.path === `${API}download-urls`)
    .map((r) => (JSON.parse(r.body ?? '{}') as { ids: number[] }).ids)
}

/** The cloud as `PUT /__admin/drive` seeds it: folders by name, each with its files. */
async function seedCloud(folders: Record<string, string[]>) {
  await suite.service.standIn.admin('PUT', 'drive', {
    page_size: 1000,
    entries: Object.entries(folders).map(([name, files]) => ({
      name,
      children: files.map((file) => ({ name: file, content: `${name}/${file}` })),
    })),
  })
}

const startLog = () => suite.service.standIn.admin('DELETE', 'requests')

describe('cloud folders', () => {
  interface Row {
    row: string
    /** Before the pass, after the first listing of the root came (null: nothing). */
    meanwhile: ((h: Harness) => Promise<unknown>) | null
    /** Requests by kind the pass makes. */
    made: Record<string, number>
  }
  const rows: Row[] = [
    {
      row: 'a first sync of 3 folders of 2 files lists each parent once and none it made',
      meanwhile: null,
      // The root's walk, the root once for A and B, then the uploads' three folders.
      made: { 'GET entries': 5, 'POST folders': 3, 'POST upload/init': 6 },
    },
    {
      row: 'a folder and its folder made in the cloud after the listing are found, not made twice',
      meanwhile: (h) => h.mkdirCloud('B/C'),
      // B is found in the root's fresh listing and listed for C, which is found too; two of the
      // folders made are the ones made meanwhile.
      made: { 'GET entries': 6, 'POST folders': 3, 'POST upload/init': 6 },
    },
  ]
  it.each(rows)('$row', async ({ meanwhile, made }) => {
    h = await Harness.create(suite.service)
    for (const path of [
      'A/a1.txt',
      'A/a2.txt',
      'B/b1.txt',
      'B/b2.txt',
      'B/C/c1.txt',
      'B/C/c2.txt',
    ]) {
      h.writeLocal(path, path)
    }
    if (meanwhile) {
      h.host.faults.afterListing = async (id) => {
        if (id !== null) return
        h.host.faults.afterListing = null
        await meanwhile(h)
      }
    }
    await startLog()
    await h.pass()
    const seen = await counts()
    expect(Object.fromEntries(Object.keys(made).map((kind) => [kind, seen[kind] ?? 0]))).toEqual(
      made,
    )
    const tree = await h.cloudTree()
    expect(Object.keys(tree).filter((p) => tree[p] === 'dir')).toEqual(['A', 'B', 'B/C'])
    await h.expectInSync()
  })
})

describe('download addresses', () => {
  it('a first download sync of 3 folders of 2 files asks the addresses in one request', async () => {
    h = await Harness.create(suite.service)
    await seedCloud({ A: ['a1', 'a2'], B: ['b1', 'b2'], C: ['c1', 'c2'] })
    await startLog()
    const log = await h.pass()
    expect(log.downloads).toHaveLength(6)
    expect((await addressRequests()).map((ids) => ids.length)).toEqual([6])
    expect((await counts())['GET entries']).toBe(4)
    expect(h.readLocal('B/b2')).toBe('B/b2')
    await h.expectInSync()
  })

  it('asks them 200 at a time as the queue reaches them', async () => {
    h = await Harness.create(suite.service)
    const names = Array.from({ length: 250 }, (_, i) => `f${i}`)
    await seedCloud({ Many: names })
    await startLog()
    const log = await h.pass()
    expect(log.downloads).toHaveLength(250)
    expect((await addressRequests()).map((ids) => ids.length)).toEqual([200, 50])
    expect(h.readLocal('Many/f249')).toBe('Many/f249')
  })

  interface Row {
    row: string
    fault: (h: Harness) => Promise<unknown>
    /** The address requests by their number of ids. */
    asked: number[]
    /** Files the service streamed itself. */
    streamed: number
  }
  const rows: Row[] = [
    {
      // An address that expired answers as one refused: the download service's own stream
      // brings the file in the same attempt.
      row: 'an address the object store refuses: the file lands by the service',
      fault: () =>
        suite.service.standIn.admin('POST', 'storage/faults', {
          kind: 'status',
          status: 403,
          method: 'GET',
        }),
      asked: [2],
      streamed: 1,
    },
    {
      row: 'a download whose first attempt failed asks its address again alone and lands',
      fault: async (h) => void h.host.faults.diskFull.set('b1', 1),
      asked: [2, 1],
      streamed: 0,
    },
  ]
  it.each(rows)('$row', async ({ fault, asked, streamed }) => {
    h = await Harness.create(suite.service)
    await seedCloud({ B: ['b1', 'b2'] })
    await fault(h)
    await startLog()
    await h.pass()
    expect((await addressRequests()).map((ids) => ids.length)).toEqual(asked)
    expect((await counts())['POST download'] ?? 0).toBe(streamed)
    expect(h.readLocal('B/b1')).toBe('B/b1')
    expect(h.readLocal('B/b2')).toBe('B/b2')
    await h.expectInSync()
  })
})

describe('renames here', () => {
  interface Row {
    row: string
    /** Made in the cloud right after the first rename went through. */
    meanwhile: boolean
    renamed: number
    /** Listings of the folder in the pass. */
    listings: number
  }
  const rows: Row[] = [
    {
      // The walk, the folder before the first rename, then once after each.
      row: 'five files renamed in one folder list it once after each rename',
      meanwhile: false,
      renamed: 5,
      listings: 7,
    },
    {
      row: 'a name taken in the cloud after the first rename is seen, and the others wait',
      meanwhile: true,
      renamed: 1,
      // The listing after the first rename shows the names taken: no other rename is tried.
      listings: 3,
    },
  ]
  it.each(rows)('$row', async ({ meanwhile, renamed, listings }) => {
    h = await Harness.create(suite.service)
    for (let i = 0; i < 5; i++) h.writeLocal(`R/f${i}.txt`, `f${i}`)
    for (let i = 0; i < 3; i++) h.writeLocal(`spare${i}.txt`, `s${i}`)
    await h.pass()
    for (let i = 0; i < 5; i++) h.renameLocal(`R/f${i}.txt`, `R/g${i}.txt`)
    const { remote } = h.host
    const rename = remote.rename.bind(remote)
    remote.rename = async (id, name) => {
      await rename(id, name)
      if (!meanwhile) return
      meanwhile = false
      for (let i = 0; i < 5; i++) {
        if (name !== `g${i}.txt`) await h.writeCloud(`R/g${i}.txt`, `web g${i}`)
      }
    }
    const folder = String(await h.cloudId('R'))
    await startLog()
    const log = await h.pass()
    expect(log.remoteChanges.filter((c) => c.startsWith('rename'))).toHaveLength(renamed)
    const listed = (await requests()).filter(
      (r) => r.path === `${API}entries` && new URLSearchParams(r.query).get('parent_id') === folder,
    )
    expect(listed).toHaveLength(listings)
    const tree = await h.cloudTree()
    expect(Object.keys(tree).filter((p) => p.startsWith('R/g'))).toHaveLength(5)
  })
})

describe('the local files of uploads', () => {
  it('a first upload sync sends each scanned file without asking its size and time again', async () => {
    h = await Harness.create(suite.service)
    for (const path of ['a.txt', 'A/b.txt', 'A/B/c.txt']) h.writeLocal(path, path)
    const { calls } = suite.service.bridge
    const from = calls.length
    const log = await h.pass()
    expect(log.uploads).toHaveLength(3)
    const stats = calls.slice(from).filter((c) => /^plugin:fs\|l?stat$/.test(c.cmd))
    expect(stats.map((c) => c.args)).toEqual([])
    await h.expectInSync()
  })
})
