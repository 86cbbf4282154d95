// Quick look's zoom and pan, driven by the events it takes: wheel steps by their mode and keys,
// the bounds, double-click, drag only while zoomed, and pinch.
import { describe, expect, it } from 'vitest'
import { MAX_ZOOM, useImagePanZoom } from './useImagePanZoom'

// A 200 × 100 box at the origin: its centre is (100, 50).
const box = { getBoundingClientRect: () => ({ left: 0, top: 0, width: 200, height: 100 }) }
const event = <T>(fields: object) =>
  ({ preventDefault() {}, currentTarget: box, clientX: 100, clientY: 50, ...fields }) as T
const wheel = (fields: object) => event<WheelEvent>({ deltaMode: 0, ctrlKey: false, ...fields })
const touches = (...points: [number, number][]) =>
  event<TouchEvent>({ touches: points.map(([clientX, clientY]) => ({ clientX, clientY })) })

describe('zoom and pan', () => {
  it.each([
    ['a wheel turn towards the screen', 1, { deltaY: -100 }, 1.2],
    ['a wheel turn away at fit', 1, { deltaY: 100 }, 1],
    ['a wheel line step, capped per turn', 1, { deltaY: -10, deltaMode: 1 }, 1.4],
    ['a page step, capped per turn', 2, { deltaY: -1, deltaMode: 2 }, 2.4],
    ['a pinch on the touchpad (Ctrl)', 1, { deltaY: -10, ctrlKey: true }, 1.1],
    ['a turn past the largest zoom', 4.9, { deltaY: -100 }, MAX_ZOOM],
    ['a turn back past fit', 1.1, { deltaY: 200 }, 1],
  ])('%s from %s zooms to %s', (_name, from, fields, to) => {
    const z = useImagePanZoom()
    z.zoom.value = from
    z.handleWheel(wheel(fields))
    expect(z.zoom.value).toBe(to)
  })

  it('zooms towards the pointer and sits in place again at fit', () => {
    const z = useImagePanZoom()
    z.handleWheel(wheel({ deltaY: -500, clientX: 150, clientY: 50 }))
    expect([z.zoom.value, Math.round(z.panX.value), z.panY.value]).toEqual([1.4, -20, 0])
    z.handleWheel(wheel({ deltaY: 500 }))
    expect([z.zoom.value, z.panX.value, z.panY.value]).toEqual([1, 0, 0])
  })

  it('a double click zooms to 2 at the pointer, a second one fits again', () => {
    const z = useImagePanZoom()
    z.handleDoubleClick(event<MouseEvent>({ clientX: 160, clientY: 20 }))
    expect([z.zoom.value, z.panX.value, z.panY.value]).toEqual([2, -60, 30])
    z.handleDoubleClick(event<MouseEvent>({}))
    expect([z.zoom.value, z.panX.value, z.panY.value]).toEqual([1, 0, 0])
  })

  it.each([
    [1, [0, 0], false],
    [2, [30, -10], true],
  ])('a drag at zoom %s pans by %j (dragging: %s)', (zoom, pan, dragging) => {
    const z = useImagePanZoom()
    z.zoom.value = zoom
    z.handleMouseDown(event<MouseEvent>({ clientX: 10, clientY: 10 }))
    expect(z.isDragging.value).toBe(dragging)
    z.handleMouseMove(event<MouseEvent>({ clientX: 40, clientY: 0 }))
    z.handleMouseUp()
    expect([z.panX.value, z.panY.value]).toEqual(pan)
    expect(z.isDragging.value).toBe(false)
  })

  it('a pinch zooms by the change of the fingers’ distance, never below fit', () => {
    const z = useImagePanZoom()
    z.handleTouchStart(touches([0, 0], [100, 0]))
    z.handleTouchMove(touches([0, 0], [250, 0]))
    expect(z.zoom.value).toBe(2.5)
    z.panX.value = 40
    z.handleTouchMove(touches([0, 0], [50, 0]))
    expect([z.zoom.value, z.panX.value]).toEqual([1, 0])
  })
})
