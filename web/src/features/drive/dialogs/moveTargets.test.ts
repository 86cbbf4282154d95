import type { FolderTreeNode } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import {
  destinationLabel,
  disabledTargetIds,
  flatTargets,
  searchTargets,
  treeTops,
} from './moveTargets'

// One root node without id, as the service answers the tree.
const tree: FolderTreeNode[] = [
  {
    name: 'My Drive',
    children: [
      {
        id: 1,
        name: 'Work',
        children: [{ id: 2, name: 'Reports', children: [{ id: 3, name: 'Q1' }] }],
      },
      { id: 4, name: 'Photos', children: [] },
    ],
  },
]

describe('move targets', () => {
  it('disables the moved folders and every folder below them, ids compared as text', () => {
    expect([...disabledTargetIds(tree, ['2'])].sort()).toEqual(['2', '3'])
    expect([...disabledTargetIds(tree, [1, 99])].sort()).toEqual(['1', '2', '3', '99'])
    expect([...disabledTargetIds(tree, [4])]).toEqual(['4'])
  })

  it('lists the root row, then every folder depth first with its path', () => {
    const rows = flatTargets(tree, 'drive', disabledTargetIds(tree, [2]))
    expect(rows.map((r) => [r.id, r.name, r.path, r.disabled])).toEqual([
      [null, 'My Drive (Root)', 'My Drive', false],
      [1, 'Work', 'My Drive / Work', false],
      [2, 'Reports', 'My Drive / Work / Reports', true],
      [3, 'Q1', 'My Drive / Work / Reports / Q1', true],
      [4, 'Photos', 'My Drive / Photos', false],
    ])
    expect(flatTargets([], 'vault', new Set())[0]).toMatchObject({
      name: 'Secure Vault',
      path: 'Secure Vault',
    })
  })

  it.each<[string, (number | null)[]]>([
    ['reports', [2, 3]],
    ['q1', [3]],
    ['  WORK ', [1, 2, 3]],
    ['my drive', [null, 1, 2, 3, 4]],
    ['nothing', []],
  ])('searches names and paths for %j', (query, ids) => {
    const rows = flatTargets(tree, 'drive', new Set())
    expect(searchTargets(rows, query).map((r) => r.id)).toEqual(ids)
  })

  it('names the destination by its path, the root, or a folder no longer in the tree', () => {
    expect(destinationLabel(tree, 3, 'drive')).toBe('My Drive › Work › Reports › Q1')
    expect(destinationLabel(tree, '4', 'drive')).toBe('My Drive › Photos')
    expect(destinationLabel(tree, null, 'drive')).toBe('My Drive (Root)')
    expect(destinationLabel(tree, null, 'vault')).toBe('Secure Vault')
    expect(destinationLabel(tree, 77, 'drive')).toBe('Selected Folder')
  })

  it('shows the children of the top nodes as the tree', () => {
    expect(treeTops(tree).map((n) => n.id)).toEqual([1, 4])
  })
})
