import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import UploadCollisionModal from './UploadCollisionModal.vue'

describe('the upload collision dialog', () => {
  it.each([
    ['a name with a bidirectional control', 'invoice\u202Efdp.exe', 'invoice[U+202E]fdp.exe'],
    ['a name of a right-to-left script', 'שלום.txt', 'שלום.txt'],
  ])('lists %s as the drive shows it', (_what, name, shown) => {
    const wrapper = mount(UploadCollisionModal, { props: { isOpen: true, conflicts: [name] } })
    const item = wrapper.find('li')
    expect(item.text()).toBe(shown)
    expect(item.attributes('title')).toBe(shown)
    wrapper.unmount()
  })
})
