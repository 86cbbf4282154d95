import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import { computeFileChecksum, readFileChunk } from './fileCommands'

let fake: FakeBridge | undefined

afterEach(() => {
  fake?.uninstall()
  fake = undefined
})

const install = (handlers: Record<string, FakeHandler>) => {
  fake?.uninstall()
  fake = installFakeBridge(handlers)
}
const sent = () => fake!.calls.map(({ cmd, args, options }) => [cmd, args, options])
const FILE = Uint8Array.from({ length: 10 }, (_, i) => 65 + i) // "ABCDEFGHIJ"
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes)

describe('file commands', () => {
  it('asks for a range in binary and answers its bytes', async () => {
    install({ read_file_chunk: () => FILE.slice(2, 5).buffer })
    expect(text(await readFileChunk('/tmp/a.txt', 2, 3))).toBe('CDE')
    expect(sent()).toEqual([
      ['read_file_chunk', { path: '/tmp/a.txt', offset: 2, size: 3 }, { binary: true }],
    ])
  })

  it.each([
    ['a number array of an older shell', () => [...FILE.slice(2, 5)], 'CDE'],
    ['a typed array', () => FILE.subarray(2, 5), 'CDE'],
  ])('takes %s', async (_, reply, expected) => {
    install({ read_file_chunk: reply })
    expect(text(await readFileChunk('/tmp/a.txt', 2, 3))).toBe(expected)
  })

  it('rejects a reply without bytes, and passes on the command error', async () => {
    install({ read_file_chunk: () => null })
    await expect(readFileChunk('/tmp/a.txt', 0, 1)).rejects.toBe(
      'read_file_chunk answered no bytes for /tmp/a.txt',
    )
    install({
      read_file_chunk: () => {
        throw 'permission denied'
      },
    })
    await expect(readFileChunk('/tmp/a.txt', 0, 1)).rejects.toBe('permission denied')
  })

  it('asks for the checksum of a path', async () => {
    install({ compute_file_checksum: () => 'ab'.repeat(32) })
    await expect(computeFileChecksum('/tmp/a.txt')).resolves.toBe('ab'.repeat(32))
    expect(sent()).toEqual([['compute_file_checksum', { path: '/tmp/a.txt' }, undefined]])
  })
})
