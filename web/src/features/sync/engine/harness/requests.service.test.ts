// The requests a pass makes, counted in the stand-in's request log: a cloud folder is listed once
// per phase and a folder the pass has just made is known empty; the near miss, a folder found in
// the cloud, is not made twice.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { Harness, startService, type Service } from './harness'

let service: Service
let h: Harness

beforeAll(async () => {
  service = await startService()
})
afterAll(() => service?.stop())
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => h?.dispose())

const API = '/api/client/v1/drive/'

interface Logged {
  method: string
  path: string
  query: string
  body: string | null
}

/** The service's requests since the log was emptied, preflights left out. */
async function requests(): Promise<Logged[]> {
  const { requests } = (await service.standIn.admin('GET', 'requests')) as { requests: Logged[] }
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

const startLog = () => service.standIn.admin('DELETE', 'requests')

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
    h = await Harness.create(service)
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
