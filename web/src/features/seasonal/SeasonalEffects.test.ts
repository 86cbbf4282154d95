import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SeasonalEffects from './SeasonalEffects.vue'
import * as particles from './particles'

vi.mock('./particles', async (importOriginal) => {
  const actual = await importOriginal<typeof particles>()
  return { ...actual, createParticles: vi.fn(actual.createParticles) }
})

// Animation frames run only when the test says so.
let frames = new Map<number, FrameRequestCallback>()
let nextFrame = 1
let now = 0
const runFrame = (step = 16) => {
  now += step
  const pending = [...frames.values()]
  frames = new Map()
  for (const callback of pending) callback(now)
}

// A 2D context that counts the particles drawn (one save per particle).
let saves = 0
const context = new Proxy({} as Record<string | symbol, unknown>, {
  get: (target, key) => {
    if (key in target) return target[key]
    return key === 'save' ? () => void saves++ : () => {}
  },
  set: (target, key, value) => ((target[key] = value), true),
})

let visibility: DocumentVisibilityState = 'visible'
let reducedMotion = false
let wrapper: VueWrapper | undefined

const setWindow = (props: Record<string, number>) => {
  for (const [key, value] of Object.entries(props)) {
    Object.defineProperty(window, key, { configurable: true, value })
  }
}

beforeEach(() => {
  frames = new Map()
  saves = 0
  visibility = 'visible'
  reducedMotion = false
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    frames.set(nextFrame, callback)
    return nextFrame++
  })
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
  vi.spyOn(performance, 'now').mockImplementation(() => now)
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query) => ({ matches: reducedMotion && query.includes('reduce') }) as MediaQueryList,
  )
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility })
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
    context as unknown as CanvasRenderingContext2D,
  )
  setWindow({ innerWidth: 1000, innerHeight: 600, devicePixelRatio: 3 })
  vi.mocked(particles.createParticles).mockClear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  delete (document as { visibilityState?: unknown }).visibilityState
})

const render = (effect?: string | null) => {
  wrapper = mount(SeasonalEffects, { props: { effect }, attachTo: document.body })
  return wrapper
}
const canvas = () => wrapper!.find('canvas')
const setVisibility = (state: DocumentVisibilityState) => {
  visibility = state
  document.dispatchEvent(new Event('visibilitychange'))
}

describe('SeasonalEffects', () => {
  it.each([['none'], [''], [undefined], [null], ['rainbow']])(
    'draws nothing for %j: no canvas and no loop',
    (effect) => {
      render(effect)
      expect(canvas().exists()).toBe(false)
      expect(frames.size).toBe(0)
    },
  )

  it('draws nothing when the system asks for reduced motion', () => {
    reducedMotion = true
    render('snow')
    expect(canvas().exists()).toBe(false)
    expect(frames.size).toBe(0)
  })

  it('covers the window without input, the backing store at most twice its size', () => {
    render('fireworks')
    const el = canvas().element as HTMLCanvasElement
    expect([el.width, el.height]).toEqual([2000, 1200])
    expect(el.getAttribute('aria-hidden')).toBe('true')
    expect(el.classList).toContain('pointer-events-none')
    expect(el.classList).toContain('fixed')
  })

  it('starts on a switch from "none" to "snow" and draws 45 particles a frame', async () => {
    render('none')
    await wrapper!.setProps({ effect: 'snow' })
    expect(canvas().exists()).toBe(true)
    runFrame() // the canvas has appeared: the loop starts
    runFrame()
    expect(saves).toBe(45)
    runFrame()
    expect(saves).toBe(90)
    expect(frames.size).toBe(1)
    // Spawned over the window; three 16 ms frames move a flake by at most 3 px.
    const made = vi.mocked(particles.createParticles).mock.results[0].value as particles.Particle[]
    const m = 3
    expect(made.every((p) => p.x >= -m && p.x <= 1000 + m && p.y >= -15 && p.y <= 620 + m)).toBe(
      true,
    )
  })

  it('stops while the document is hidden and restarts with new particles', () => {
    render('hearts')
    runFrame()
    expect(saves).toBe(26)

    setVisibility('hidden')
    expect(frames.size).toBe(0)
    runFrame()
    expect(saves).toBe(26)

    setVisibility('visible')
    runFrame()
    expect(saves).toBe(52)
    expect(particles.createParticles).toHaveBeenCalledTimes(2)
  })

  it('waits for the window to be shown when mounted hidden', () => {
    visibility = 'hidden'
    render('leaves')
    expect(frames.size).toBe(0)
    setVisibility('visible')
    runFrame()
    expect(saves).toBe(26)
  })

  it('stops and removes the canvas on "none", and stops on unmount', async () => {
    render('spring')
    await wrapper!.setProps({ effect: 'none' })
    expect(frames.size).toBe(0)
    expect(canvas().exists()).toBe(false)

    await wrapper!.setProps({ effect: 'eggs' })
    runFrame()
    runFrame()
    expect(saves).toBe(24)
    wrapper!.unmount()
    wrapper = undefined
    expect(frames.size).toBe(0)
    setVisibility('visible')
    expect(frames.size).toBe(0)
  })
})
