import { beforeEach, describe, expect, it } from 'vitest'
import {
  computeUploadChecksum,
  configureUploadHost,
  readSourceRange,
  relativeDirOf,
  type UploadHost,
} from './index'

let calls: unknown[][]
let rangeAnswer: (offset: number, size: number) => Promise<Uint8Array<ArrayBuffer>>
let wholeFile: () => Promise<Uint8Array>
const FILE = Uint8Array.from({ length: 10 }, (_, i) => 65 + i) // "ABCDEFGHIJ"

const host = (): UploadHost => ({
  apiClient: null as never,
  readRange(path, offset, size) {
    calls.push(['readRange', path, offset, size])
    return rangeAnswer(offset, size)
  },
  readFile: () => wholeFile(),
  async checksum(path) {
    calls.push(['checksum', path])
    return 'AB'.repeat(32)
  },
  stat: async () => ({ size: FILE.length, mtime: null }),
  endpoints: { init: '', finalize: '', form: '' },
})

beforeEach(() => {
  calls = []
  wholeFile = async () => FILE
  rangeAnswer = async (offset, size) => FILE.slice(offset, offset + size)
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

  it('reads a local range through the host, typed', async () => {
    const blob = await readSourceRange(local, 2, 5, 'text/plain')
    expect([await text(blob), blob.type]).toEqual(['CDE', 'text/plain'])
    expect(calls).toEqual([['readRange', '/tmp/a.txt', 2, 3]])
    expect((await readSourceRange(local, 0, 1, '')).type).toBe('application/octet-stream')
  })

  it('reads the whole file when the range read fails', async () => {
    rangeAnswer = async () => {
      throw 'no such command'
    }
    expect(await text(await readSourceRange(local, 2, 5, ''))).toBe('CDE')
  })

  it('fails with the range error when the fallback fails too, and on a short read', async () => {
    rangeAnswer = async () => {
      throw 'permission denied'
    }
    wholeFile = async () => {
      throw 'also denied'
    }
    await expect(readSourceRange(local, 0, 4, '')).rejects.toBe('permission denied')
    rangeAnswer = async () => FILE.slice(0, 2)
    await expect(readSourceRange(local, 0, 4, '')).rejects.toThrow('Could not read bytes 0–4')
  })

  it('reads nothing for an empty range, and fails for a source without bytes', async () => {
    expect((await readSourceRange({ ...local, size: 0 }, 0, 0, '')).size).toBe(0)
    expect(calls).toEqual([])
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
