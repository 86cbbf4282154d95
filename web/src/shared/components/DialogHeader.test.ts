import { mount } from '@vue/test-utils'
import { Share2 } from 'lucide-vue-next'
import { describe, expect, it } from 'vitest'
import DialogHeader from './DialogHeader.vue'

describe('DialogHeader', () => {
  it('has a close button that emits close only when given its test id', async () => {
    const closable = mount(DialogHeader, {
      props: { icon: Share2, title: 'Share', closeId: 'share-close' },
    })
    const close = closable.get('[data-testid="share-close"]')
    expect(close.attributes('aria-label')).toBe('Close')
    await close.trigger('click')
    expect(closable.emitted('close')).toHaveLength(1)

    const fixed = mount(DialogHeader, { props: { icon: Share2, title: 'Share' } })
    expect(fixed.find('button').exists()).toBe(false)
  })
})
