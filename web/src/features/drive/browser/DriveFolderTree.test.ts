// The sidebar's folder tree over the real drive store: which folders it lists, which node is
// marked, and where a click goes, from every section.
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '@/features/drive/driveStore'
import DriveFolderTree from './DriveFolderTree.vue'
import { mountInBrowser } from './mountInBrowser'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const tree = {
  id: null,
  name: 'My Drive',
  children: [
    { id: 1, name: 'Camera Uploads', folder_type: 'camera_uploads', children: [] },
    { id: 2, name: 'Downloads', folder_type: 'downloads', children: [] },
    { id: 3, name: 'Work', children: [{ id: 4, name: 'Reports', children: [] }] },
  ],
}

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  fakeApi.apiClient.get.mockResolvedValue({ data: { folders: [], files: [], data: [] } })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

function mountTree() {
  const rig = mountInBrowser(DriveFolderTree, { props: { node: tree } })
  const nodes = () => rig.wrapper.findAll('[data-testid="tree-node"]')
  const node = (name: string) => nodes().find((n) => n.attributes('data-tree-name') === name)!
  return { ...rig, drive: useDriveStore(), nodes, node }
}

describe('the folder tree', () => {
  it('lists the root without camera uploads and downloads, and opens a branch holding the current folder', async () => {
    const { drive, nodes, wrapper } = mountTree()
    expect(nodes().map((n) => n.text())).toEqual(['My Drive', 'Work'])
    drive.currentFolder = { id: 4, name: 'Reports' }
    await flushPromises()
    expect(nodes().map((n) => n.attributes('data-tree-name'))).toEqual([
      'My Drive',
      'Work',
      'Reports',
    ])
    expect(wrapper.find('[aria-current="page"]').attributes('data-tree-name')).toBe('Reports')
  })

  it.each(['shared', 'recent', 'trash', 'favorites', 'vault', 'drive'] as const)(
    '"My Drive" clicked while %s is shown opens the drive root',
    async (section) => {
      const { browser, drive, node } = mountTree()
      drive.setSection(section)
      await flushPromises()
      await node('My Drive').trigger('click')
      await flushPromises()
      expect(drive.currentSection).toBe('drive')
      expect(drive.currentFolder?.id ?? null).toBeNull()
      expect(drive.breadcrumbs.map((c) => c.name)).toEqual(['My Drive'])
      expect(browser.showDriveView).toHaveBeenCalled()
      expect(node('My Drive').attributes('aria-current')).toBe('page')
    },
  )

  it('a folder clicked from the shared view is browsed in the drive section', async () => {
    const { drive, node } = mountTree()
    drive.setSection('shared')
    await node('Work').trigger('click')
    expect(drive.currentSection).toBe('drive')
    expect(drive.currentFolder?.id).toBe(3)
  })
})
