import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import { menuItems, menuPosition, type MenuItem, type MenuState } from './contextMenu'

const all = { can_edit: true, can_delete: true, can_upload: true }
const file: DriveEntry = { id: 1, name: 'a.txt', type: 'file', capabilities: all }
const bare: DriveEntry = { id: 2, name: 'b.txt', type: 'file' }
const folder: DriveEntry = { id: 3, name: 'Work', type: 'folder', capabilities: all }
const camera: DriveEntry = { id: 4, name: 'Camera Uploads', type: 'folder', parent_id: null }
const vaultFile: DriveEntry = { ...file, id: 5, is_vault: true }
const root = { id: null, name: 'My Drive' }

const state = (over: Partial<MenuState>): MenuState => ({
  type: 'file',
  trash: false,
  canUploadHere: true,
  selectedCount: 0,
  allSelected: false,
  refreshing: false,
  isFavorite: () => false,
  entry: null,
  store: { currentSection: 'drive', currentFolder: root, breadcrumbs: [root] },
  ...over,
})
const actions = (items: MenuItem[]) => items.map((i) => (i === 'separator' ? '|' : i.action))
const labels = (items: MenuItem[]) => items.map((i) => (i === 'separator' ? '|' : i.label))

describe('the context menu', () => {
  it.each<[string, Partial<MenuState>, string[]]>([
    ['file in the trash', { entry: file, trash: true }, ['restore-one', '|', 'delete-one']],
    [
      'file with every right',
      { entry: file },
      [
        'quick-look',
        'download-file',
        'share',
        'move',
        'toggle-favorite',
        'rename-one',
        '|',
        'delete-one',
      ],
    ],
    [
      'file without rights',
      { entry: bare },
      ['quick-look', 'download-file', 'share', 'toggle-favorite'],
    ],
    [
      'vault file',
      { entry: vaultFile, store: { currentSection: 'vault' } },
      ['quick-look', 'download-file', 'share', 'move', 'rename-one', '|', 'delete-one'],
    ],
    [
      'folder',
      { type: 'folder', entry: folder },
      [
        'open-folder',
        'download-folder',
        'sync-folder',
        'download-zip',
        'create-upload-request',
        'move',
        'toggle-favorite',
        'rename-one',
        '|',
        'delete-one',
      ],
    ],
    [
      'folder in the trash',
      { type: 'folder', entry: folder, trash: true },
      ['restore-one', '|', 'delete-one'],
    ],
    ['special folder', { type: 'folder', entry: camera }, []],
    [
      'batch',
      { type: 'batch', selectedCount: 3 },
      ['download-zip', 'batch-rename', 'move', '|', 'delete-selection'],
    ],
    [
      'batch in the trash',
      { type: 'batch', trash: true, selectedCount: 3 },
      ['restore-selection', '|', 'delete-selection'],
    ],
    [
      'workspace that takes uploads',
      { type: 'workspace' },
      ['new-folder', 'upload-files', 'upload-folder', '|', 'toggle-select-all', 'refresh'],
    ],
    [
      'workspace without uploads',
      { type: 'workspace', canUploadHere: false },
      ['toggle-select-all', 'refresh'],
    ],
    [
      'workspace in camera uploads',
      {
        type: 'workspace',
        store: {
          currentSection: 'drive',
          currentFolder: camera,
          breadcrumbs: [root, { id: 4, name: 'Camera Uploads' }],
        },
      },
      ['upload-files', 'upload-folder', '|', 'toggle-select-all', 'refresh'],
    ],
    [
      'workspace in screenshots below camera uploads',
      {
        type: 'workspace',
        store: {
          currentSection: 'drive',
          currentFolder: { id: 9, name: 'Screenshots', parent_id: 4 },
          breadcrumbs: [root, { id: 4, name: 'Camera Uploads' }, { id: 9, name: 'Screenshots' }],
        },
      },
      ['upload-files', 'upload-folder', '|', 'toggle-select-all', 'refresh'],
    ],
  ])('%s', (_, over, expected) => {
    expect(actions(menuItems(state(over)))).toEqual(expected)
  })

  it('labels counts, the favourite state and select-all', () => {
    expect(labels(menuItems(state({ type: 'batch', trash: true, selectedCount: 3 })))).toEqual([
      'Restore (3)',
      '|',
      'Delete Permanently (3)',
    ])
    const fav = menuItems(state({ entry: file, isFavorite: () => true })).find(
      (i) => i !== 'separator' && i.action === 'toggle-favorite',
    )
    expect(fav).toMatchObject({ label: 'Remove from Favorites', filled: true })
    expect(labels(menuItems(state({ type: 'workspace', canUploadHere: false })))).toEqual([
      'Select All',
      'Refresh',
    ])
    expect(
      labels(menuItems(state({ type: 'workspace', canUploadHere: false, allSelected: true })))[0],
    ).toBe('Clear Selection')
    expect(labels(menuItems(state({ type: 'folder', entry: folder })))[4]).toBe('File Requests...')
  })

  it.each([
    [100, 100, 1000, 640, 100, 100],
    [1000, 640, 1000, 640, 770, 350],
    [900, 10, 1000, 640, 770, 10],
  ])('opened at (%i, %i) in %ix%i sits at (%i, %i)', (x, y, w, h, left, top) => {
    expect(menuPosition(x, y, w, h)).toEqual({ x: left, y: top })
  })
})
