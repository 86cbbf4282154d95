import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AUTO_START_DELAY_MS, configureDesktopTour, useDesktopTour } from './desktopTour'
import { made } from './fakeDriver'

vi.mock('driver.js', async () => await import('./fakeDriver'))

const ALL = [
  'desktop-sync',
  'desktop-sidebar-nav',
  'desktop-actions',
  'desktop-transfers',
  'desktop-settings',
]

let completed = false
const texts = (key: string, values?: Record<string, unknown>) =>
  values ? `${key} ${JSON.stringify(values)}` : key

function page(anchors: string[]) {
  document.body.innerHTML = anchors.map((a) => `<div data-tour="${a}"></div>`).join('')
}

beforeEach(() => {
  made.length = 0
  completed = false
  configureDesktopTour({
    hasCompleted: () => completed,
    markCompleted: () => (completed = true),
    reset: () => (completed = false),
    translate: texts,
  })
  useDesktopTour().closeTour()
  page(ALL)
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

const shown = () => made.at(-1)!.config.steps!
const badgeOf = (title: string | undefined) => {
  const box = document.createElement('div')
  box.innerHTML = title ?? ''
  return box.querySelector('.vantory-tour-step-badge')?.textContent
}

describe('the desktop tour', () => {
  it('walks the five anchors in order with the catalog texts, and finishing remembers it', async () => {
    const tour = useDesktopTour()
    await tour.startTour()
    expect(tour.isTourOpen.value).toBe(true)
    expect(shown().map((s) => s.element)).toEqual(ALL.map((a) => `[data-tour="${a}"]`))
    expect(shown()[0]!.popover?.description).toBe('desktop_tour.steps.sync_desc')
    expect(made[0]!.config).toMatchObject({
      nextBtnText: 'desktop_tour.next →',
      prevBtnText: '← desktop_tour.back',
      doneBtnText: 'desktop_tour.get_started ✓',
    })
    for (let i = 0; i < ALL.length; i++) made[0]!.pressNext()
    expect(completed).toBe(true)
    expect(tour.isTourOpen.value).toBe(false)
  })

  it('leaves out the sync step while sync is off and counts four', async () => {
    page(ALL.slice(1))
    await useDesktopTour().startTour()
    expect(shown()).toHaveLength(4)
    expect(badgeOf(shown()[0]!.popover?.title)).toBe(
      'desktop_tour.step_counter {"current":1,"total":4}',
    )
  })

  it('opens nothing and warns without any anchor in the page', async () => {
    page([])
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const tour = useDesktopTour()
    await tour.startTour()
    expect(made).toHaveLength(0)
    expect(tour.isTourOpen.value).toBe(false)
    expect(warn).toHaveBeenCalledWith('[DesktopTour] No tour targets found in DOM.')
  })

  it('starts by itself once after the delay, however often the browser mounts', async () => {
    vi.useFakeTimers()
    const tour = useDesktopTour()
    tour.autoStartIfNew()
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS / 2)
    tour.autoStartIfNew()
    expect(made).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS)
    expect(made).toHaveLength(1)
    expect(tour.isTourOpen.value).toBe(true)
  })

  it('does not start by itself once finished, but the button still starts it', async () => {
    vi.useFakeTimers()
    completed = true
    const tour = useDesktopTour()
    tour.autoStartIfNew()
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS * 2)
    expect(made).toHaveLength(0)
    await tour.startTour()
    expect(made).toHaveLength(1)
  })

  it('drops the waiting start when the browser goes away', async () => {
    vi.useFakeTimers()
    const cancel = useDesktopTour().autoStartIfNew()
    cancel()
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS * 2)
    expect(made).toHaveLength(0)
  })

  it('replaces a running tour without marking it finished', async () => {
    const tour = useDesktopTour()
    await tour.startTour()
    await tour.startTour()
    expect(made).toHaveLength(2)
    expect(made[0]!.destroyed).toBe(1)
    expect(completed).toBe(false)
    tour.closeTour()
    expect(made[1]!.destroyed).toBe(1)
    expect(tour.isTourOpen.value).toBe(false)
    expect(completed).toBe(false)
  })
})
