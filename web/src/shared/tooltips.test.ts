import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { TOOLTIP_DELAY_MS, installTooltips } from './tooltips'

let uninstall: () => void
const tip = () => document.querySelector('[data-testid="app-tooltip"]')
const over = (el: Element, from: Element | null = null) =>
  el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: from }))
const out = (el: Element, to: Element | null) =>
  el.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: to }))

beforeEach(() => {
  vi.useFakeTimers()
  document.body.innerHTML =
    '<div id="bar"><button id="out" title="Sign Out"><svg id="icon"></svg></button><p id="plain">x</p></div>'
  uninstall = installTooltips(document)
})
afterEach(() => {
  uninstall()
  vi.useRealTimers()
})

describe('tooltips', () => {
  it('holds the title back while hovered and shows it after a rest, restoring it on leave', () => {
    const button = document.getElementById('out')!
    over(document.getElementById('icon')!)
    expect(button.hasAttribute('title')).toBe(false)
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS - 1)
    expect(tip()).toBeNull()
    vi.advanceTimersByTime(1)
    expect(tip()?.textContent).toBe('Sign Out')
    expect(tip()?.getAttribute('role')).toBe('tooltip')
    // Moving within the element keeps it; leaving it ends it.
    out(document.getElementById('icon')!, button)
    over(button, document.getElementById('icon'))
    expect(tip()?.textContent).toBe('Sign Out')
    out(button, document.getElementById('plain'))
    over(document.getElementById('plain')!, button)
    expect(tip()).toBeNull()
    expect(button.getAttribute('title')).toBe('Sign Out')
  })

  it('goes with its element, even with the pointer still', async () => {
    over(document.getElementById('out')!)
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS)
    expect(tip()).not.toBeNull()
    document.getElementById('bar')!.remove()
    await vi.waitFor(() => expect(tip()).toBeNull())
    // An element gone before its rest ended shows nothing.
    document.body.insertAdjacentHTML('beforeend', '<button id="b" title="Settings">s</button>')
    over(document.getElementById('b')!)
    document.getElementById('b')!.remove()
    await Promise.resolve()
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS)
    expect(tip()).toBeNull()
  })

  it('follows the title the element gets while hovered, and hides on a press', async () => {
    const button = document.getElementById('out')!
    over(button)
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS)
    button.setAttribute('title', 'Syncing (0 items)')
    await vi.waitFor(() => expect(tip()?.textContent).toBe('Syncing (0 items)'))
    expect(button.hasAttribute('title')).toBe(false)
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(tip()).toBeNull()
    out(button, null)
    expect(button.getAttribute('title')).toBe('Syncing (0 items)')
  })
})
