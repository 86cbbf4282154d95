import { beforeEach, describe, expect, it } from 'vitest'
import {
  computeUploadChecksum,
  configureUploadHost,
  readSourceRange,
  relativeDirOf,
  type UploadHost,
} from './index'

interface Call {
  cmd: string
  args: Record<string, unknown>
  options?: { binary?: boolean }
}

let calls: Call[]
let chunkAnswer: (args: Record<string, unknown>) => unknown
let wholeFile: () => Promise<Uint8Array>
const FILE = Uint8Array.from({ length: 10 }, (_, i) => 65 + i) // "ABCDEFGHIJ"

const host = (): UploadHost => ({
  apiClient: null as never,
  async invoke(cmd, args, options) {
    calls.push({ cmd, args, options })
    if (cmd === 'compute_file_checksum') return 'AB'.repeat(32)
    return chunkAnswer(args)
  },
  readFile: () => wholeFile(),
  stat: async () => ({ size: FILE.length, mtime: null }),
  endpoints: { init: '', finalize: '', form: '' },
})

beforeEach(() => {
  calls = []
  wholeFile = async () => FILE
  chunkAnswer = ({ offset, size }) =>
    FILE.slice(Number(offset), Number(offset) + Number(size)).buffer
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

  it('reads a local range as bytes asked for in binary, typed', async () => {
    const blob = await readSourceRange(local, 2, 5, 'text/plain')
    expect([await text(blob), blob.type]).toEqual(['CDE', 'text/plain'])
    expect(calls).toEqual([
      {
        cmd: 'read_file_chunk',
        args: { path: '/tmp/a.txt', offset: 2, size: 3 },
        options: { binary: true },
      },
    ])
    expect((await readSourceRange(local, 0, 1, '')).type).toBe('application/octet-stream')
  })

  it.each([
    ['a number array of an older shell', () => [...FILE.slice(2, 5)]],
    [
      'a failed command (whole-file fallback)',
      () => {
        throw 'no such command'
      },
    ],
    ['no bytes (whole-file fallback)', () => null],
  ])('accepts %s', async (_, answer) => {
    chunkAnswer = answer
    expect(await text(await readSourceRange(local, 2, 5, ''))).toBe('CDE')
  })

  it('fails with the command error when the fallback fails too, and on a short read', async () => {
    chunkAnswer = () => {
      throw 'permission denied'
    }
    wholeFile = async () => {
      throw 'also denied'
    }
    await expect(readSourceRange(local, 0, 4, '')).rejects.toBe('permission denied')
    chunkAnswer = () => FILE.slice(0, 2).buffer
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
  it('asks the shell for a local file', async () => {
    expect(await computeUploadChecksum(local)).toBe('ab'.repeat(32))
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
