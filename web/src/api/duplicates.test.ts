import { describe, expect, it } from 'vitest'
import { duplicateParams, readDuplicateGroup, readDuplicatePage } from './duplicates'

const file = (id: number, name: string) => ({ id, name, type: 'txt', size: '12' })
const GROUP = {
  checksum: 'ab'.repeat(32),
  phase: 'visual',
  count: 3,
  original: file(1, 'a.txt'),
  duplicates: [file(2, 'b.txt'), file(3, 'c.txt')],
  reclaimable_size: 24,
}

describe('duplicate answers', () => {
  it('reads a group with its entries as drive files', () => {
    const group = readDuplicateGroup(GROUP)!
    expect(group.phase).toBe('visual')
    expect(group.count).toBe(3)
    expect(group.reclaimable_size).toBe(24)
    expect(group.original).toMatchObject({ id: 1, name: 'a.txt', size: 12, extension: 'txt' })
    expect(group.duplicates.map((d) => d.id)).toEqual([2, 3])
  })

  it.each([
    ['no checksum', { ...GROUP, checksum: '' }],
    ['no original', { ...GROUP, original: null }],
    ['not a record', 'x'],
  ])('drops a group with %s', (_, raw) => {
    expect(readDuplicateGroup(raw)).toBeNull()
  })

  it('reads the page with its meta', () => {
    const meta = { current_page: 2, last_page: 3, per_page: 10, total: 21, reclaimable_bytes: 99 }
    expect(readDuplicatePage({ data: [GROUP, { checksum: 'x' }], meta }, 2)).toMatchObject({
      groups: [{ checksum: GROUP.checksum }],
      meta,
    })
  })

  it.each([
    ['no meta', { data: [GROUP] }, 1],
    ['nothing at all', null, 0],
  ])('reads an answer with %s as one page of the page asked', (_, answer, groups) => {
    const page = readDuplicatePage(answer, 4)
    expect(page.groups).toHaveLength(groups)
    expect(page.meta).toEqual({
      current_page: 4,
      last_page: 1,
      per_page: 10,
      total: 0,
      reclaimable_bytes: 0,
    })
  })

  it('sends the filters as 1 or 0 with ten groups a page', () => {
    expect(
      duplicateParams({
        phase: 'thumbnail',
        sort: 'oldest',
        diffName: false,
        sameName: true,
        diffFolder: true,
        page: 3,
      }),
    ).toEqual({
      phase: 'thumbnail',
      sort: 'oldest',
      filter_diff_name: 0,
      filter_same_name: 1,
      filter_diff_folder: 1,
      page: 3,
      per_page: 10,
    })
  })
})
