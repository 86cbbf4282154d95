import { describe, expect, it } from 'vitest'
import {
  DEFAULT_FILTERS,
  questionOf,
  toggleAllOnPage,
  toggleFilter,
  type FilterKey,
  type FinderFilters,
} from './finderRules'

const f = (diffName: boolean, sameName: boolean, diffFolder: boolean): FinderFilters => ({
  diffName,
  sameName,
  diffFolder,
})

describe('the name and folder filters', () => {
  it('start with different names only', () => {
    expect(DEFAULT_FILTERS).toEqual(f(true, false, false))
  })

  it.each<[string, FinderFilters, FilterKey, FinderFilters]>([
    [
      'same name on turns different names off',
      f(true, false, false),
      'sameName',
      f(false, true, false),
    ],
    [
      'different names on turns same name off',
      f(false, true, true),
      'diffName',
      f(true, false, true),
    ],
    [
      'different names off leaves same name off',
      f(true, false, false),
      'diffName',
      f(false, false, false),
    ],
    [
      'same name off leaves different names off',
      f(false, true, false),
      'sameName',
      f(false, false, false),
    ],
    ['the folder filter stands alone', f(true, false, false), 'diffFolder', f(true, false, true)],
    [
      'the folder filter turns off alone',
      f(false, true, true),
      'diffFolder',
      f(false, true, false),
    ],
  ])('%s', (_, before, key, after) => {
    expect(toggleFilter(before, key)).toEqual(after)
  })
})

describe('select all on the page', () => {
  const page = [{ checksum: 'a' }, { checksum: 'b' }]
  it.each([
    ['selects every group when none is selected', [], ['a', 'b']],
    ['selects every group when some are selected', ['a'], ['a', 'b']],
    ['clears the selection when all are selected', ['a', 'b'], []],
  ])('%s', (_, before, after) => {
    expect([...toggleAllOnPage(new Set(before), page)].sort()).toEqual(after)
  })

  it('selects nothing on an empty page', () => {
    expect(toggleAllOnPage(new Set(), []).size).toBe(0)
  })
})

describe('the question before deleting', () => {
  const group = {
    checksum: 'c',
    phase: 'checksum' as const,
    count: 2,
    original: {},
    duplicates: [],
    reclaimable_size: 1,
  }
  it.each([
    [{ kind: 'group', action: 'keep_oldest', group }, 'duplicates.deduplicate_desc'],
    [{ kind: 'group', action: 'delete_newest', group }, 'duplicates.delete_newest_desc'],
    [{ kind: 'group', action: 'purge', group }, 'duplicates.purge_desc'],
    [{ kind: 'keep-only', entryId: 4, name: 'a' }, 'duplicates.keep_only_desc'],
    [{ kind: 'batch', action: 'purge', count: 3 }, 'duplicates.batch_desc'],
  ] as const)('%j asks %s', (pending, key) => {
    expect(questionOf(pending).key).toBe(key)
  })

  it('counts the selected groups of a batch', () => {
    expect(questionOf({ kind: 'batch', action: 'keep_oldest', count: 3 }).values).toEqual({
      count: 3,
    })
  })
})
