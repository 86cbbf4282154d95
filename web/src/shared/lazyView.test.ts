// Views loaded when first drawn: one whose module fails to load says so with "Try again", which
// loads it anew; a dialog's failure shows while the dialog is open and closes as the dialog does.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { lazyView } from './lazyView'

/* eslint-disable vue/one-component-per-file -- a view to load, and a host of a dialog */

const View = defineComponent({
  props: { label: { type: String, default: '' } },
  emits: ['close'],
  setup(props, { emit }) {
    return () =>
      h('button', { 'data-testid': 'the-view', onClick: () => emit('close') }, props.label)
  },
})

/** A loader that fails for each `false` and loads the view for each `true`, in turn. */
const loaderOf = (...outcomes: boolean[]) =>
  vi.fn(async () => {
    if (outcomes.shift() === false)
      throw new TypeError('Failed to fetch dynamically imported module')
    return View
  })

/** A loader whose tries the test settles one by one. */
function heldLoader() {
  const tries: { resolve: (view: typeof View) => void; reject: (error: Error) => void }[] = []
  const loader = vi.fn(
    () => new Promise<typeof View>((resolve, reject) => void tries.push({ resolve, reject })),
  )
  return { loader, tries }
}

let wrapper: VueWrapper | undefined
beforeEach(() => {
  // Vue logs each failed load.
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

/** Every try settled and drawn. */
async function settled() {
  for (let i = 0; i < 3; i++) await flushPromises()
}
const failure = () => wrapper!.find('[data-testid="load-failure"]')
const view = () => wrapper!.find('[data-testid="the-view"]')
const retry = async () => {
  await wrapper!.find('[data-testid="load-failure-retry"]').trigger('click')
  await settled()
}

describe('a view loaded when first drawn', () => {
  it('says that it could not be loaded, and shows once a try loads it', async () => {
    const loader = loaderOf(false, true)
    const Lazy = lazyView(loader)
    wrapper = mount(Lazy, { props: { label: 'Files' }, attachTo: document.body })
    await settled()
    expect(view().exists()).toBe(false)
    expect(failure().text()).toContain('This part of the app could not be loaded.')
    expect(failure().text()).toContain('Check your connection and try again.')
    expect(failure().find('[data-testid="load-failure-retry"]').text()).toBe('Try again')
    expect(failure().find('[role="dialog"]').exists()).toBe(false)

    await retry()
    expect(loader).toHaveBeenCalledTimes(2)
    expect(failure().exists()).toBe(false)
    expect(view().text()).toBe('Files')
  })

  it('shows the failure again when a try fails again, busy while it loads', async () => {
    const { loader, tries } = heldLoader()
    wrapper = mount(lazyView(loader), { props: { label: 'Files' } })
    tries[0]!.reject(new Error('gone'))
    await settled()
    await retry()
    const button = () => wrapper!.find('[data-testid="load-failure-retry"]')
    expect(button().attributes('disabled')).toBeDefined()
    tries[1]!.reject(new Error('gone again'))
    await settled()
    expect(button().attributes('disabled')).toBeUndefined()
    expect(view().exists()).toBe(false)

    await retry()
    tries[2]!.resolve(View)
    await settled()
    expect(loader).toHaveBeenCalledTimes(3)
    expect(view().text()).toBe('Files')
    expect(failure().exists()).toBe(false)
  })

  it('shows a view that loads, with no failure', async () => {
    const loader = loaderOf(true)
    wrapper = mount(lazyView(loader), { props: { label: 'Files' } })
    await settled()
    expect(view().text()).toBe('Files')
    expect(failure().exists()).toBe(false)
    expect(loader).toHaveBeenCalledTimes(1)
  })

  it('loads once for every place it is drawn in, and not again', async () => {
    const loader = loaderOf(true)
    const Lazy = lazyView(loader)
    wrapper = mount(() => [h(Lazy, { label: 'a' }), h(Lazy, { label: 'b' })])
    await settled()
    expect(wrapper.findAll('[data-testid="the-view"]').map((v) => v.text())).toEqual(['a', 'b'])
    expect(loader).toHaveBeenCalledTimes(1)
  })
})

describe('a dialog loaded when first opened', () => {
  it('shows its failure in a card while it is open, which closes as the dialog would', async () => {
    const onClose = vi.fn()
    const Lazy = lazyView(loaderOf(false, true), { shown: 'isOpen' })
    const Host = defineComponent({
      props: { open: Boolean },
      setup: (props) => () => h(Lazy, { 'is-open': props.open, label: 'Settings', onClose }),
    })
    wrapper = mount(Host, { props: { open: false }, attachTo: document.body })
    await settled()
    expect(failure().exists()).toBe(false)

    await wrapper.setProps({ open: true })
    expect(failure().attributes('role')).toBe('dialog')
    expect(failure().text()).toContain('This part of the app could not be loaded.')
    await wrapper.find('[data-testid="load-failure-close"]').trigger('click')
    await failure().trigger('click')
    // Escape closes it; the keys stay with the card, away from the dialogs below.
    const below = vi.fn()
    window.addEventListener('keydown', below)
    try {
      await wrapper.find('[data-testid="load-failure-retry"]').trigger('keydown', { key: 'Escape' })
    } finally {
      window.removeEventListener('keydown', below)
    }
    expect(onClose).toHaveBeenCalledTimes(3)
    expect(below).not.toHaveBeenCalled()

    await wrapper.setProps({ open: false })
    expect(failure().exists()).toBe(false)
    await wrapper.setProps({ open: true })
    await retry()
    // The loaded dialog gets the props and the listeners.
    await view().trigger('click')
    expect(view().text()).toBe('Settings')
    expect(onClose).toHaveBeenCalledTimes(4)
  })

  it('closes through its own close when it has one, and has none when it must be answered', async () => {
    const close = vi.fn()
    wrapper = mount(lazyView(loaderOf(false), { shown: () => true, close }))
    await settled()
    await wrapper.find('[data-testid="load-failure-close"]').trigger('click')
    expect(close).toHaveBeenCalledTimes(1)
    wrapper.unmount()

    const onClose = vi.fn()
    wrapper = mount(lazyView(loaderOf(false), { shown: () => true, close: null }), {
      props: { onClose },
    })
    await settled()
    expect(failure().attributes('role')).toBe('dialog')
    expect(wrapper.find('[data-testid="load-failure-close"]').exists()).toBe(false)
    await failure().trigger('keydown', { key: 'Escape' })
    await failure().trigger('click')
    expect(onClose).not.toHaveBeenCalled()
    expect(failure().exists()).toBe(true)
  })
})
