import { describe, expect, it } from 'vitest'
import { recordMatches, type UploadDestination, type UploadJob, type UploadJobFile } from './job'
import type { MultipartResumeRecord } from './resumeStore'

const SUM_A = 'a'.repeat(64)
const SUM_B = 'b'.repeat(64)

interface Changes {
  file?: Partial<UploadJobFile>
  destination?: Partial<UploadDestination>
}

const job = (changes: Changes = {}): UploadJob => ({
  id: 'id',
  file: {
    source: { name: 'a.bin', size: 16 },
    name: 'a.bin',
    size: 16,
    mimeType: 'application/octet-stream',
    ownType: '',
    lastModified: 1000,
    checksum: null,
    ...changes.file,
  },
  destination: {
    parentId: 7,
    relativePath: 'Docs',
    isVault: false,
    collisionBehavior: 'keep_both',
    ...changes.destination,
  },
  status: 'uploading',
  progress: { progress: 0, uploadedBytes: 0, uploadSpeed: 0 },
  cancelSource: new AbortController(),
})

const record = (changes: Partial<MultipartResumeRecord> = {}): MultipartResumeRecord => ({
  uploadId: 'u1',
  partSize: 8,
  totalParts: 2,
  partEndpoint: '/part',
  completedParts: [],
  fileName: 'a.bin',
  fileSize: 16,
  mimeType: 'application/octet-stream',
  lastModified: 1000,
  sourceLastModified: 1000,
  checksum: null,
  relativePath: 'Docs',
  parentId: 7,
  isVault: false,
  updatedAt: 5000,
  ...changes,
})

// A record written before the destination was kept.
const older = record()
delete older.parentId
delete older.isVault

describe('a stored session', () => {
  it.each([
    ['the same file to the same place', true, job(), record(), SUM_A],
    ['a file edited in place since', false, job({ file: { lastModified: 2000 } }), record(), SUM_A],
    ['a file with an older time', false, job({ file: { lastModified: 500 } }), record(), SUM_A],
    ['another folder', false, job({ destination: { parentId: 8 } }), record(), SUM_A],
    [
      'the root instead of a folder',
      false,
      job({ destination: { parentId: null } }),
      record(),
      SUM_A,
    ],
    [
      'the vault instead of the drive',
      false,
      job({ destination: { isVault: true } }),
      record(),
      SUM_A,
    ],
    [
      'another relative path',
      false,
      job({ destination: { relativePath: undefined } }),
      record(),
      SUM_A,
    ],
    ['a record of an older version, without destination', false, job(), older, SUM_A],
    ['the same time, another checksum', false, job(), record({ checksum: SUM_A }), SUM_B],
    ['the same time and checksum', true, job(), record({ checksum: SUM_A }), SUM_A],
    [
      'no time known and no checksum',
      false,
      job({ file: { lastModified: null } }),
      record(),
      SUM_A,
    ],
  ])('for %s: resumed %s', async (_, expected, upload, stored, sum) => {
    expect(await recordMatches(upload, stored, async () => sum)).toBe(expected)
  })
})
