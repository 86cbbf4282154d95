import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import {
  defaultRenameOptions,
  renamePreview,
  replaceLiteral,
  type RenameOptions,
} from './batchRename'

const file = (id: number, name: string): DriveEntry => ({ id, name, type: 'file', size: 1 })
const folder = (id: number, name: string, extra: Partial<DriveEntry> = {}): DriveEntry => ({
  id,
  name,
  type: 'folder',
  ...extra,
})
const renamed = (items: DriveEntry[], options: Partial<RenameOptions>) =>
  renamePreview(items, { ...defaultRenameOptions(), ...options }).map((row) => row.newName)

describe('batch rename', () => {
  it.each<[string, DriveEntry[], Partial<RenameOptions>, string[]]>([
    [
      'numbers from 9',
      [file(1, 'a.jpg'), file(2, 'b.png')],
      { baseName: 'Trip', startNumber: 9 },
      ['Trip_009.jpg', 'Trip_010.png'],
    ],
    [
      'numbers past three digits',
      [file(1, 'a.jpg')],
      { baseName: 'Trip', startNumber: 1000 },
      ['Trip_1000.jpg'],
    ],
    [
      'a start number given as text',
      [file(1, 'a'), file(2, 'b')],
      { startNumber: '5' },
      ['Item_005', 'Item_006'],
    ],
    ['a start number below 1', [file(1, 'a')], { startNumber: 0 }, ['Item_001']],
    ['a leading dot is no extension', [file(1, '.env')], {}, ['Item_001']],
    [
      'a folder without size keeps its dot',
      [folder(1, 'Archive.2024')],
      { mode: 'prefix_suffix', suffix: '_v2' },
      ['Archive.2024_v2'],
    ],
    [
      'a folder with a size splits like a file',
      [folder(1, 'Archive.2024', { size: 10 })],
      { mode: 'prefix_suffix', suffix: '_v2' },
      ['Archive_v2.2024'],
    ],
    [
      'prefix and suffix around the stem',
      [file(1, 'report.pdf')],
      { mode: 'prefix_suffix', prefix: 'Final_', suffix: '_v2' },
      ['Final_report_v2.pdf'],
    ],
    [
      'replaces every occurrence, extension too',
      [file(1, 'banana.tar')],
      { mode: 'replace', find: 'a', replacement: 'o' },
      ['bonono.tor'],
    ],
    [
      'replace is case-sensitive',
      [file(1, 'Aa.txt')],
      { mode: 'replace', find: 'a', replacement: 'x' },
      ['Ax.txt'],
    ],
    [
      'an empty find text changes nothing',
      [file(1, 'a.txt')],
      { mode: 'replace', find: '', replacement: 'x' },
      ['a.txt'],
    ],
    [
      'an empty result keeps the name',
      [file(1, 'a.txt')],
      { mode: 'replace', find: 'a.txt', replacement: '' },
      ['a.txt'],
    ],
    [
      'a blank result keeps the name',
      [file(1, 'a')],
      { mode: 'replace', find: 'a', replacement: '   ' },
      ['a'],
    ],
    [
      'the result is trimmed',
      [file(1, 'a.txt')],
      { mode: 'prefix_suffix', prefix: '  ' },
      ['a.txt'],
    ],
  ])('%s', (_, items, options, names) => {
    expect(renamed(items, options)).toEqual(names)
  })

  // The find text and the replacement are plain text: no pattern, no "$" substitutions.
  it.each<[string, string, string, string]>([
    ['photo.jpg', '.', '_', 'photo_jpg'],
    ['a.b.c', '.*', 'x', 'a.b.c'],
    ['a.*b', '.*', '-', 'a-b'],
    ['x(1)[2]{3}', '(1)[2]{3}', '!', 'x!'],
    ['a+b?c|d^e$', '+b?c|d^e$', '', 'a'],
    ['back\\slash', '\\', '/', 'back/slash'],
    ['cat.txt', 'cat', '$&$&', '$&$&.txt'],
    ['cat.txt', 'cat', '$1-$2', '$1-$2.txt'],
    ['cat.txt', 'cat', "$`$'", "$`$'.txt"],
    ['$&.txt', '$&', 'ok', 'ok.txt'],
    ['$1$1', '$1', '2', '22'],
  ])('replaces %j: %j with %j literally', (name, find, replacement, expected) => {
    expect(replaceLiteral(name, find, replacement)).toBe(expected)
    expect(renamed([file(1, name)], { mode: 'replace', find, replacement })).toEqual([expected])
  })

  it('leaves the camera-uploads folder out and counts the index over the rest', () => {
    const items = [
      folder(1, 'Camera Uploads', { files_count: 2, parent_id: null }),
      file(2, 'a.jpg'),
      folder(3, 'Camera Uploads', { parent_id: 9 }),
    ]
    expect(renamePreview(items, defaultRenameOptions())).toEqual([
      { id: 2, originalName: 'a.jpg', newName: 'Item_001.jpg' },
      { id: 3, originalName: 'Camera Uploads', newName: 'Item_002' },
    ])
  })
})
