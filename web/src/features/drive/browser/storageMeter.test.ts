import { describe, expect, it } from 'vitest'
import { DEFAULT_STORAGE_LIMIT, storageFigures } from './storageMeter'

const GiB = 1024 ** 3

describe('the storage meter', () => {
  it.each([
    [0, undefined, DEFAULT_STORAGE_LIMIT, 0, 'primary'],
    [96 * GiB, 0, DEFAULT_STORAGE_LIMIT, 96, 'destructive'],
    [95 * GiB, null, DEFAULT_STORAGE_LIMIT, 95, 'destructive'],
    [80 * GiB, undefined, DEFAULT_STORAGE_LIMIT, 80, 'warning'],
    [79 * GiB, undefined, DEFAULT_STORAGE_LIMIT, 79, 'primary'],
    [3 * GiB, 2 * GiB, 2 * GiB, 100, 'destructive'],
    [undefined, 10 * GiB, 10 * GiB, 0, 'primary'],
    [5, -1, -1, 0, 'primary'],
  ])('used %j of %j: limit %j, %i%%, %s', (used, limit, wantLimit, percent, tone) => {
    expect(storageFigures(used, limit)).toMatchObject({ limit: wantLimit, percent, tone })
  })
  it('measures against 100 GiB by default', () => {
    expect(DEFAULT_STORAGE_LIMIT).toBe(100 * GiB)
    expect(storageFigures(0, 0).limitText).toBe('100 GB')
  })
})
