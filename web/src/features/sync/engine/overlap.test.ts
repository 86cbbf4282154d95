import { describe, expect, it } from 'vitest'
import { findOverlap, folderRelation, holdText, normalizeFolder, type FolderSetup } from './overlap'

describe('how two local folders lie', () => {
  it.each([
    // a, b, case-insensitive disk, relation of a to b
    ['/a/b', '/a/b', false, 'same'],
    ['/a/b/c', '/a/b', false, 'inside'],
    ['/a', '/a/b', false, 'holds'],
    ['/a/b', '/a/bc', false, null],
    ['/a/bc', '/a/b', false, null],
    ['/a/b-other', '/a/b', false, null],
    ['/a/c', '/a/b', false, null],
    ['/a/b/', '/a/b', false, 'same'],
    ['/a//b///', '/a/b/c', false, 'holds'],
    [' /a/b ', '/a/b', false, 'same'],
    ['/a/./b/../b/c', '/a/b', false, 'inside'],
    ['/a/b/..', '/a/b', false, 'holds'],
    ['/../../a', '/a', false, 'same'],
    ['/a/b..', '/a/b', false, null],
    ['/', '/a', false, 'holds'],
    ['/a/Sub', '/a/sub', false, null],
    ['/a/Sub', '/a/sub', true, 'same'],
    ['/A/sub/x', '/a/SUB', true, 'inside'],
    ['/a/Sub', '/a/sub-b', true, null],
    ['C:\\Sync\\Work', 'C:/Sync', false, 'inside'],
    ['c:\\sync', 'C:\\Sync\\', true, 'same'],
    ['c:\\sync', 'C:\\Sync', false, null],
    ['D:\\Sync', 'C:\\Sync', true, null],
    ['a/b', '/a/b', false, null],
    ['', '/a', false, null],
    ['   ', '/a', false, null],
  ])('%j to %j (ignoring case: %s): %s', (a, b, caseInsensitive, relation) => {
    expect(folderRelation(a, b, caseInsensitive)).toBe(relation)
  })

  it.each([
    [' /home/u/./Vantory/Sub/../Sub// ', '/home/u/Vantory/Sub'],
    ['/', '/'],
    ['C:\\Work\\..\\Sync\\', 'C:/Sync'],
    ['a/../../b', '../b'],
  ])('%j is written %j', (path, written) => {
    expect(normalizeFolder(path)).toBe(written)
  })
})

describe('the folder a choice overlaps', () => {
  const setup: FolderSetup = {
    root: '/home/u/Vantory',
    pairs: [
      { id: 'p1', localPath: '/media/ssd/Archive' },
      { id: 'p2', localPath: '/home/u/Projects/' },
    ],
  }

  it.each([
    // folder, as which (root, a pair by id, a new pair), kind, the folder it overlaps
    ['/home/u/Vantory/Sub', null, 'inside_root', '/home/u/Vantory'],
    ['/home/u/Vantory/', null, 'is_root', '/home/u/Vantory'],
    ['/home/u', null, 'holds_root', '/home/u/Vantory'],
    ['/home/u/Vantory-other', null, null, null],
    ['/media/ssd/Archive/2024', null, 'inside_pair', '/media/ssd/Archive'],
    ['/media/ssd', null, 'holds_pair', '/media/ssd/Archive'],
    ['/media/ssd/Archive', null, 'is_pair', '/media/ssd/Archive'],
    ['/media/ssd/Archives', null, null, null],
    // A pair is checked against the others, not against itself.
    ['/media/ssd/Archive/2024', 'p1', null, null],
    ['/home/u/Projects/Site', 'p1', 'inside_pair', '/home/u/Projects'],
    // The root is checked against the pairs, not against the root it replaces.
    ['/home/u', 'root', 'holds_pair', '/home/u/Projects'],
    ['/home/u/Vantory/Sub', 'root', null, null],
    ['/media/ssd/Archive/Sync', 'root', 'inside_pair', '/media/ssd/Archive'],
  ])('%s as %s: %s %s', (folder, as, kind, other) => {
    const self = as === null || as === 'root' ? as : { pairId: as }
    const overlap = findOverlap(folder, self, setup, false)
    expect(overlap && [overlap.kind, overlap.other]).toEqual(kind && [kind, other])
  })

  it('finds nothing without a root and pairs', () => {
    expect(findOverlap('/a', null, { root: null, pairs: [] }, false)).toBeNull()
  })

  it.each([
    [
      '/home/u/Vantory/./Sub/',
      { pairId: 'p9' },
      '“/home/u/Vantory/Sub” is inside the sync folder “/home/u/Vantory”. Choose a folder outside it.',
    ],
    [
      '/home/u/Vantory',
      'root' as const,
      '“/home/u/Vantory” is not synced while the folder pair on “/home/u/Vantory/Projects” overlaps it.',
    ],
    ['/home/u/Elsewhere', { pairId: 'p9' }, null],
    ['/home/u/Vantory-other', 'root' as const, null],
  ])('%s held as %j says %s', (folder, self, text) => {
    const held = holdText(
      folder,
      self,
      { root: '/home/u/Vantory', pairs: [{ id: 'p1', localPath: '/home/u/Vantory/Projects' }] },
      false,
    )
    if (text === null) expect(held).toBeNull()
    else expect(held).toContain(text)
  })
})
