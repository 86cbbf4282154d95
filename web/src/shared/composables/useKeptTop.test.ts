import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { useKeptTop } from './useKeptTop'

// A card that comes and goes; its height is what the test says (happy-dom lays nothing out).
let height = 0
const Card = defineComponent({
  setup(_, { expose }) {
    const card = ref<HTMLElement | null>(null)
    const shown = ref(true)
    const top = useKeptTop(card)
    expose({ shown })
    return () => (shown.value ? h('div', { ref: card, 'data-top': top.value }) : null)
  },
})
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')
Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
  configurable: true,
  get: () => height,
})
afterEach(() => {
  if (offsetHeight) Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offsetHeight)
})

describe('useKeptTop', () => {
  it('centres the card once, keeps its top as it grows, and centres it again when shown again', async () => {
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 })
    height = 400
    const wrapper = mount(Card)
    await flushPromises()
    const top = () => wrapper.find('div').attributes('data-top')
    expect(top()).toBe('200')

    height = 700 // the content grew: the top stays
    await flushPromises()
    expect(top()).toBe('200')

    const card = wrapper.vm as unknown as { shown: boolean }
    card.shown = false
    await flushPromises()
    height = 780
    card.shown = true
    await flushPromises()
    expect(top()).toBe('16')
  })
})
