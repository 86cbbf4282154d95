import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import DeleteConfirmModal, { type DeleteTarget } from './DeleteConfirmModal.vue'

const target = (extra: Partial<DeleteTarget> = {}): DeleteTarget => ({
  id: 7,
  name: 'report.pdf',
  type: 'file',
  isProtected: false,
  ...extra,
})
const buttons = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('button').map((b) => b.text())

describe('DeleteConfirmModal', () => {
  it.each<[string, Partial<DeleteTarget>, boolean, string, string, string[]]>([
    [
      'moves to the trash',
      {},
      false,
      'Move to Trash',
      'Are you sure you want to move "report.pdf" to the trash?',
      ['Cancel', 'Move to Trash'],
    ],
    [
      'deletes for good in the trash',
      {},
      true,
      'Permanently Delete',
      'Are you sure you want to permanently delete "report.pdf"? This action cannot be undone.',
      ['Cancel', 'Delete Permanently'],
    ],
    [
      'moves several entries to the trash by their count',
      { id: 'batch', name: '15 items selected', type: 'batch', count: 15 },
      false,
      'Move to Trash',
      'Are you sure you want to move 15 items to the trash?',
      ['Cancel', 'Move to Trash'],
    ],
    [
      'deletes several entries for good by their count',
      { id: 'batch', name: '2 items selected', type: 'batch', count: 2 },
      true,
      'Permanently Delete',
      'Are you sure you want to permanently delete 2 items? This action cannot be undone.',
      ['Cancel', 'Delete Permanently'],
    ],
    [
      'refuses a protected folder, also in the trash',
      { name: 'Camera Uploads', type: 'folder', isProtected: true },
      true,
      'Protected System Folder',
      'The Camera Uploads folder is protected and cannot be deleted or removed.',
      ['Understood'],
    ],
  ])('%s', async (_, item, isTrashMode, title, text, labels) => {
    const wrapper = mount(DeleteConfirmModal, { props: { item: target(item), isTrashMode } })
    expect(wrapper.text()).toContain(title)
    expect(wrapper.text()).toContain(text)
    expect(buttons(wrapper)).toEqual(labels)
    await wrapper.findAll('button').at(-1)!.trigger('click')
    expect(wrapper.emitted(item.isProtected ? 'close' : 'confirm')).toHaveLength(1)
    expect(item.isProtected ? wrapper.emitted('confirm') : wrapper.emitted('close')).toBeUndefined()
  })

  it('shows a bidirectional override in the name as a visible mark', () => {
    const wrapper = mount(DeleteConfirmModal, {
      props: { item: target({ name: 'invoice\u202Efdp.exe' }), isTrashMode: false },
    })
    expect(wrapper.text()).toContain('"invoice[U+202E]fdp.exe"')
    expect(wrapper.text()).not.toContain('\u202E')
  })

  it('is hidden without an item and closes from Cancel and the backdrop', async () => {
    const wrapper = mount(DeleteConfirmModal, { props: { item: null, isTrashMode: false } })
    expect(wrapper.find('[data-testid="delete-confirm-modal"]').exists()).toBe(false)
    await wrapper.setProps({ item: target({ type: 'batch', name: '3 items selected', count: 3 }) })
    expect(wrapper.get('[data-testid="delete-desc"]').text()).toBe(
      'Are you sure you want to move 3 items to the trash?',
    )
    await wrapper.get('[data-testid="delete-cancel"]').trigger('click')
    await wrapper.get('[data-testid="delete-confirm-modal"]').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})
