import { beforeEach, describe, expect, it } from 'vitest'
import {
  computeUploadChecksum,
  configureUploadHost,
  localRangeOf,
  readSourceRange,
  relativeDirOf,
  type UploadHost,
} from './index'

let calls: unknown[][]
const FILE = Uint8Array.from({ length: 10 }, (_, i) => 65 + i) // "ABCDEFGHIJ"

const host = (): UploadHost => ({
  apiClient: null as never,
  async putRange(request) {
    calls.push(['putRange', request])
    throw new Error('not sent here')
  },
  async checksum(path) {
    calls.push(['checksum', path])
    return 'AB'.repeat(32)
  },
  stat: async () => ({ size: FILE.length, mtime: null }),
  endpoints: { init: '', finalize: '', form: '' },
})

beforeEach(() => {
  calls = []
  configureUploadHost(host())
})

const local = { name: 'a.txt', size: 10, localPath: '/tmp/a.txt' }
const text = (blob: Blob) => blob.text()

describe('reading sources', () => {
  it.each([
    ['a/b/c.txt', 'a/b'],
    ['\\\\Photos\\2024\\a.jpg', 'Photos/2024'],
    ['/top/a.jpg', 'top'],
    ['a.jpg', undefined],
    ['/a.jpg', undefined],
    ['', undefined],
    [null, undefined],
  ])('relativeDirOf(%j) = %j', (path, dir) => {
    expect(relativeDirOf(path)).toBe(dir)
  })

  it('reads a browser file in the page, typed', async () => {
    const file = new File([FILE], 'a.txt')
    for (const source of [file, { name: 'a.txt', size: 10, fileObject: file }]) {
      const blob = await readSourceRange(source, 2, 5, 'text/plain')
      expect([await text(blob), blob.type]).toEqual(['CDE', 'text/plain'])
    }
  })

  it('never reads a local file into the page: its range goes to the host whole', async () => {
    const both = { ...local, fileObject: new File([FILE], 'a.txt') }
    expect(localRangeOf(both, 2, 5)).toEqual({ path: '/tmp/a.txt', offset: 2, length: 3 })
    expect(localRangeOf(local, 4, 4)).toEqual({ path: '/tmp/a.txt', offset: 4, length: 0 })
    expect(localRangeOf(new File([FILE], 'a.txt'), 0, 10)).toBeUndefined()
    await expect(readSourceRange(local, 0, 4, '')).rejects.toThrow(
      'No file source available to read slice for a.txt',
    )
    expect(calls).toEqual([])
  })

  it('fails for a source without bytes', async () => {
    await expect(readSourceRange({ name: 'x', size: 1 }, 0, 1, '')).rejects.toThrow(
      'No file source available to read slice for x',
    )
  })
})

describe('checksums', () => {
  it('asks the host for a local file', async () => {
    expect(await computeUploadChecksum(local)).toBe('ab'.repeat(32))
    expect(calls).toEqual([['checksum', '/tmp/a.txt']])
  })

  it('hashes a browser file up to the limit, not one byte more', async () => {
    const limit = 1000
    configureUploadHost({ ...host(), limits: { browserChecksumMaxBytes: limit } })
    const bytes = Uint8Array.from({ length: limit + 1 }, (_, i) => i % 251)
    const atLimit = new File([bytes.subarray(0, limit)], 'a.bin')
    const digest = await crypto.subtle.digest('SHA-256', bytes.subarray(0, limit))
    const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
    expect(await computeUploadChecksum(atLimit)).toBe(hex)
    expect(await computeUploadChecksum(new File([bytes], 'b.bin'))).toBeNull()
  })

  it('hashes no browser file over 50 MiB under the default limit', async () => {
    // Only its size is looked at: a stand-in that fails when read.
    const file = { size: 52_428_801, arrayBuffer: () => Promise.reject(new Error('read')) }
    const source = { name: 'big.bin', size: file.size, fileObject: file as unknown as Blob }
    expect(await computeUploadChecksum(source)).toBeNull()
  })
})
