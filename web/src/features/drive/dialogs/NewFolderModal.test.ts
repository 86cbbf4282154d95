import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import NewFolderModal from './NewFolderModal.vue'

const open = () => mount(NewFolderModal, { props: { show: true }, attachTo: document.body })

describe('NewFolderModal', () => {
  it('hands back the trimmed name on Enter and on Create, with an empty, focused field each time', async () => {
    const wrapper = open()
    await flushPromises()
    const field = wrapper.get<HTMLInputElement>('[data-testid="new-folder-name"]')
    expect(document.activeElement).toBe(field.element)
    expect(field.attributes('placeholder')).toBe('Folder name...')
    await field.setValue('  Reports ')
    await field.trigger('keydown', { key: 'Enter' })
    await wrapper.get('[data-testid="new-folder-create"]').trigger('click')
    expect(wrapper.emitted('create')).toEqual([['Reports'], ['Reports']])
    await wrapper.setProps({ show: false })
    await wrapper.setProps({ show: true })
    await flushPromises()
    expect(wrapper.get<HTMLInputElement>('[data-testid="new-folder-name"]').element.value).toBe('')
    wrapper.unmount()
  })

  it.each<[string, string | null]>([
    ['', null],
    ['   ', null],
    ['a/b', 'A name cannot contain "/" or "\\" and cannot be "." or "..".'],
    ['a\\b', 'A name cannot contain "/" or "\\" and cannot be "." or "..".'],
    ['..', 'A name cannot contain "/" or "\\" and cannot be "." or "..".'],
    ['x'.repeat(256), 'A name can be at most 255 characters long.'],
  ])('creates nothing for %j and says why: %j', async (name, hint) => {
    const wrapper = open()
    const field = wrapper.get('[data-testid="new-folder-name"]')
    await field.setValue(name)
    await field.trigger('keydown', { key: 'Enter' })
    expect(wrapper.get('[data-testid="new-folder-create"]').attributes('disabled')).toBeDefined()
    expect(wrapper.emitted('create')).toBeUndefined()
    const shown = wrapper.find('[data-testid="new-folder-hint"]')
    expect(shown.exists() ? shown.text() : null).toBe(hint)
    wrapper.unmount()
  })

  it.each(['new-folder-cancel', 'new-folder-close'])(
    'closes from %s, Escape and the backdrop',
    async (id) => {
      const wrapper = open()
      await wrapper.get(`[data-testid="${id}"]`).trigger('click')
      await wrapper.get('[data-testid="new-folder-name"]').trigger('keydown', { key: 'Escape' })
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
      await wrapper.get('[data-testid="new-folder-modal"]').trigger('click')
      await wrapper.get('[data-testid="modal-card"]').trigger('click')
      expect(wrapper.emitted('close')).toHaveLength(4)
      wrapper.unmount()
    },
  )
})
