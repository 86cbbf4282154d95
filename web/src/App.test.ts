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
  for (const el of [document.documentElement, document.body]) el.removeAttribute('style')
  document.documentElement.classList.remove('window-tray')
})

const render = () => mount(App, { global: { plugins: [createPinia()] } })

describe('App', () => {
  it('shows the main window without the tray marks', () => {
    const wrapper = render()
    expect(wrapper.text()).toContain('Vantory')
    expect(wrapper.get('[data-testid="window-label"]').text()).toBe('main')
    expect(document.documentElement.classList.contains('window-tray')).toBe(false)
    expect(document.documentElement.style.backgroundColor).toBe('')
  })

  it.each([
    ['the bridge', () => void (fake = installFakeBridge({}, { windowLabel: 'tray' }))],
    ['the address fragment', () => history.replaceState(null, '', '/index.html#tray')],
  ])('marks the tray window named by %s', (_source, arrange) => {
    arrange()
    const wrapper = render()
    expect(wrapper.get('[data-testid="window-label"]').text()).toBe('tray')
    const root = document.documentElement
    expect(root.classList.contains('window-tray')).toBe(true)
    for (const el of [root, document.body]) {
      expect(el.style.getPropertyValue('background-color')).toBe('transparent')
      expect(el.style.getPropertyPriority('background-color')).toBe('important')
    }
  })
})
