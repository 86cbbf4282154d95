import type { CapabilityContext, DriveEntry, FolderCrumb } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import {
  canDeleteEntry,
  canMove,
  canMoveEntry,
  canMoveHere,
  canRenameEntry,
  canUploadInto,
  displayFileName,
  findTreePath,
  isCameraUploadsFolder,
  isDownloadsFolder,
  isScreenshotsFolder,
  isSpecialEntry,
  isSpecialFolder,
  movesAllowedIn,
} from './index'

const folder = (fields: Partial<DriveEntry>): DriveEntry => ({ type: 'folder', ...fields })
const camera = folder({ id: 1, name: 'Camera Uploads', parent_id: null })
const shots = folder({ id: 2, name: 'Screenshots', parent_id: 1 })
const all = { can_edit: true, can_delete: true, can_upload: true }

describe('folder kinds', () => {
  it.each([
    [
      'root named CAMERA UPLOADS with blanks',
      isCameraUploadsFolder,
      folder({ name: '  CAMERA UPLOADS ' }),
      true,
    ],
    [
      'camera uploads name below the root',
      isCameraUploadsFolder,
      folder({ name: 'Camera Uploads', parent_id: 4 }),
      false,
    ],
    [
      'camera_uploads kind with a parent',
      isCameraUploadsFolder,
      folder({ folder_type: 'camera_uploads', parent_id: 4 }),
      true,
    ],
    [
      'kind "shared" named Camera Uploads',
      isCameraUploadsFolder,
      folder({ folder_type: 'shared', name: 'Camera Uploads' }),
      false,
    ],
    [
      'a file named Camera Uploads',
      isCameraUploadsFolder,
      { type: 'jpg', name: 'Camera Uploads' },
      false,
    ],
    ['localized camera uploads', isCameraUploadsFolder, folder({ name: '相机上传' }), true],
    [
      'screenshots at any level',
      isScreenshotsFolder,
      folder({ name: 'capturas de ecrã', parent_id: 9 }),
      true,
    ],
    ['web imports at the root', isDownloadsFolder, folder({ name: 'Web Imports' }), true],
    [
      'web imports below the root',
      isDownloadsFolder,
      folder({ name: 'Web Imports', parent_id: 3 }),
      false,
    ],
  ] as const)('%s', (_name, test, entry, expected) => {
    expect(test(entry)).toBe(expected)
  })

  it.each([
    ['screenshots with the camera folder as parent', shots, camera, undefined, true],
    [
      'screenshots with camera uploads among the ancestors',
      shots,
      undefined,
      [{ id: 1, name: 'Camera Uploads' }],
      true,
    ],
    [
      'screenshots elsewhere',
      folder({ name: 'Screenshots', parent_id: 5 }),
      folder({ id: 5, name: 'Pics' }),
      undefined,
      false,
    ],
    [
      'screenshots kind anywhere',
      folder({ folder_type: 'screenshots', parent_id: 5 }),
      undefined,
      undefined,
      true,
    ],
    [
      'a shared folder',
      folder({ folder_type: 'shared', name: 'Web Imports' }),
      undefined,
      undefined,
      false,
    ],
  ])('isSpecialFolder: %s', (_name, entry, parent, ancestors, expected) => {
    expect(isSpecialFolder(entry, parent, ancestors)).toBe(expected)
  })

  it('judges screenshots without context as ordinary', () => {
    expect(isSpecialEntry(shots)).toBe(false)
  })
})

describe('entry rules', () => {
  const plain = folder({ id: 7, name: 'Docs', parent_id: null, capabilities: all })
  const vault = { ...plain, is_vault: true }
  const moves: [string, DriveEntry, CapabilityContext, boolean][] = [
    ['ordinary folder', plain, {}, true],
    ['vault entry', vault, {}, false],
    ['vault view', plain, { view: 'vault' }, false],
    ['current folder in the vault', plain, { currentFolder: vault }, false],
    ['ancestor in the vault', plain, { ancestors: [vault] }, false],
    ['selected entry in the vault', plain, { selectedEntries: [vault] }, false],
    ['special entry', camera, {}, false],
    ['special entry selected', plain, { selectedEntries: [camera] }, false],
    ['screenshots under camera uploads', shots, { currentFolder: camera }, false],
    [
      'screenshots selected under camera uploads',
      plain,
      { ancestors: [camera], selectedEntries: [shots] },
      false,
    ],
  ]
  it.each(moves)('canMoveEntry: %s', (_name, entry, context, expected) => {
    expect(canMoveEntry(entry, context)).toBe(expected)
  })

  // The store's answer is the context's, whether asked whole or with the place's part asked once.
  it.each(moves)('canMove and canMoveHere from a store: %s', (_name, entry, context, expected) => {
    const store = {
      currentSection: context.view ?? 'drive',
      currentFolder: context.currentFolder,
      breadcrumbs: context.ancestors as FolderCrumb[] | undefined,
      selectedItems: context.selectedEntries as DriveEntry[] | undefined,
    }
    expect(canMove(entry, store)).toBe(expected)
    expect(canMoveHere(entry, movesAllowedIn(store), store)).toBe(expected)
  })

  it.each<[string, DriveEntry | null, boolean, boolean]>([
    ['all rights', plain, true, true],
    ['no capabilities', folder({ id: 8 }), false, false],
    ['special folder', { ...camera, capabilities: all }, false, false],
    ['no entry', null, false, false],
  ])('rename / delete: %s', (_name, entry, rename, remove) => {
    expect([canRenameEntry(entry), canDeleteEntry(entry)]).toEqual([rename, remove])
  })

  it.each<[string, DriveEntry | null, CapabilityContext, boolean]>([
    ['drive root, view drive', null, { view: 'drive' }, true],
    ['root without a view', null, {}, true],
    ['root in favorites', null, { view: 'favorites' }, false],
    ['root in search', null, { view: 'search' }, false],
    ['subfolder without capabilities', folder({ id: 3 }), { view: 'drive' }, false],
    ['subfolder with can_upload', plain, { view: 'drive' }, true],
    ['anything in trash', plain, { view: 'trash' }, false],
    [
      'inside the downloads folder',
      null,
      { currentFolder: folder({ id: 4, folder_type: 'downloads' }) },
      false,
    ],
    [
      'the downloads folder as target',
      folder({ id: 4, name: 'Web Imports', capabilities: all }),
      {},
      false,
    ],
  ])('canUploadInto: %s', (_name, target, context, expected) => {
    expect(canUploadInto(target, context)).toBe(expected)
  })

  it('canMove judges specials with the store trail and refuses in the vault section', () => {
    const store = { currentSection: 'drive', currentFolder: camera, breadcrumbs: [] }
    expect(canMove(shots, store)).toBe(false)
    expect(canMove(plain, { currentSection: 'vault' })).toBe(false)
    expect(canMove(plain, { currentSection: 'drive' })).toBe(true)
  })
})

describe('names and paths', () => {
  it.each([
    [{ name: 'report', extension: '.pdf' }, 'report.pdf'],
    [{ name: 'report.PDF', extension: 'pdf' }, 'report.PDF'],
    [{ name: '.env', extension: 'txt' }, '.env.txt'],
    [{ name: 'notes.', extension: 'md' }, 'notes..md'],
    [{ extension: 'txt' }, 'unnamed.txt'],
    [{ name: 'plain' }, 'plain'],
  ])('displayFileName(%o) is %s', (entry, expected) => {
    expect(displayFileName(entry)).toBe(expected)
  })

  it('finds the crumbs to a nested node, by id text, or none', () => {
    const tree = [
      {
        id: null,
        name: 'My Drive',
        children: [{ id: 1, name: 'A', children: [{ id: 2, name: 'B' }] }],
      },
    ]
    expect(findTreePath(tree, '2')).toEqual([
      { id: null, name: 'My Drive' },
      { id: 1, name: 'A' },
      { id: 2, name: 'B' },
    ])
    expect(findTreePath(tree, null)).toEqual([{ id: null, name: 'My Drive' }])
    expect(findTreePath(tree, 99)).toBeUndefined()
  })
})
