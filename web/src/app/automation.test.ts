import { afterEach, describe, expect, it } from 'vitest'
import { offerProbe } from './automation'

const drive = (webdriver: boolean | undefined) =>
  Object.defineProperty(navigator, 'webdriver', { value: webdriver, configurable: true })

afterEach(() => {
  Reflect.deleteProperty(navigator, 'webdriver')
  Reflect.deleteProperty(window, '__vantoryRealtime')
})

describe('the automation seam', () => {
  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])('with navigator.webdriver %s puts a probe on the window: %s', (webdriver, shown) => {
    drive(webdriver)
    const probe = { connected: true }
    const takeBack = offerProbe('__vantoryRealtime', probe)
    expect(Reflect.get(window, '__vantoryRealtime')).toBe(shown ? probe : undefined)
    takeBack()
    expect('__vantoryRealtime' in window).toBe(false)
  })

  it('takes back only the value it put there', () => {
    drive(true)
    const first = offerProbe('__vantoryRealtime', 'first')
    const second = offerProbe('__vantoryRealtime', 'second')
    first()
    expect(Reflect.get(window, '__vantoryRealtime')).toBe('second')
    second()
    expect('__vantoryRealtime' in window).toBe(false)
  })
  it('is the only production code that looks at navigator.webdriver', () => {
    const sources = import.meta.glob<string>(
      ['../**/*.ts', '../**/*.vue', '!../**/*.test.ts', '!../testing/**'],
      { query: '?raw', import: 'default', eager: true },
    )
    expect(Object.keys(sources).length).toBeGreaterThan(100)
    const looking = Object.keys(sources).filter((file) => /\bwebdriver\b/.test(sources[file]!))
    expect(looking).toEqual(['./automation.ts'])
  })
})
