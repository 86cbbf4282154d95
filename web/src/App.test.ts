import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, describe, expect, it } from 'vitest'
import App from './App.vue'
import { installFakeBridge, type FakeBridge } from './platform/fake'

let fake: FakeBridge | undefined

afterEach(() => {
  fake?.uninstall()
  fake = undefined
  history.replaceState(null, '', '/')
})

const render = () => mount(App, { global: { plugins: [createPinia()] } })

describe('App', () => {
  it('shows the product name, a catalog text and the main window label', () => {
    const wrapper = render()
    expect(wrapper.get('h1').text()).toBe('Vantory')
    expect(wrapper.get('[data-testid="status"]').text()).toBe('Loading...')
    expect(wrapper.get('[data-testid="window-label"]').text()).toBe('main')
  })

  it.each([
    ['the bridge', () => void (fake = installFakeBridge({}, { windowLabel: 'tray' }))],
    ['the address', () => history.replaceState(null, '', '/index.html?window=tray')],
  ])('shows the tray label named by %s', (_source, arrange) => {
    arrange()
    expect(render().get('[data-testid="window-label"]').text()).toBe('tray')
  })
})
