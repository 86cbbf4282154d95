import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { DRAG_THRESHOLD_PX, startWindowDrag, toggleMaximizeOnDoubleClick } from './useWindowDrag'

let fake: FakeBridge
let header: HTMLElement

beforeEach(() => {
  fake = installFakeBridge({
    'plugin:window|start_dragging': () => null,
    'plugin:window|toggle_maximize': () => null,
  })
  document.body.innerHTML = `
    <header id="header">
      <span id="title">Vantory</span>
      <button id="button"><svg id="icon"><path id="path"></path></svg></button>
      <a id="link" href="#">Help</a>
      <input id="input" /><textarea id="textarea"></textarea><select id="select"></select>
      <div id="role" role="button">Menu</div>
      <div data-no-drag><span id="marked">Search</span></div>
    </header>`
  header = document.getElementById('header')!
})

afterEach(() => {
  fake.uninstall()
  document.body.innerHTML = ''
})

const on = (id: string | null, button: number) =>
  ({
    button,
    clientX: 100,
    clientY: 20,
    target: id === null ? null : id === 'text' ? header.firstChild : document.getElementById(id),
  }) as unknown as MouseEvent

const pointer = (type: string, dx: number, dy: number, buttons: number) =>
  window.dispatchEvent(new MouseEvent(type, { clientX: 100 + dx, clientY: 20 + dy, buttons }))

// A press that goes on into a move well past the threshold with the button held.
const pressAndMove = (event: MouseEvent) => {
  const done = startWindowDrag(event)
  pointer('mousemove', 30, 10, 1)
  return done
}

describe.each([
  ['startWindowDrag', pressAndMove, 'plugin:window|start_dragging'],
  ['toggleMaximizeOnDoubleClick', toggleMaximizeOnDoubleClick, 'plugin:window|toggle_maximize'],
] as const)('%s', (_name, operation, command) => {
  it.each<[string, [string | null, number], boolean]>([
    ['the header itself', ['header', 0], true],
    ['a text node of the header', ['text', 0], true],
    ['plain text in the header', ['title', 0], true],
    ['the secondary button', ['header', 2], false],
    ['the middle button', ['header', 1], false],
    ['no target', [null, 0], false],
    ['a button', ['button', 0], false],
    ['an icon inside a button', ['path', 0], false],
    ['a link', ['link', 0], false],
    ['a text field', ['input', 0], false],
    ['a text area', ['textarea', 0], false],
    ['a select', ['select', 0], false],
    ['an element with the button role', ['role', 0], false],
    ['inside a data-no-drag element', ['marked', 0], false],
  ])('on %s: asks the shell = %s', async (_where, [id, button], asks) => {
    await operation(on(id, button))
    expect(fake.calls.map((c) => c.cmd)).toEqual(asks ? [command] : [])
  })

  it('logs a refusal at debug level and returns normally', async () => {
    fake.uninstall()
    fake = installFakeBridge({ [command]: () => Promise.reject('not allowed') })
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    await expect(operation(on('header', 0))).resolves.toBeUndefined()
    const prefix = command.endsWith('start_dragging')
      ? 'Window startDragging skipped/failed:'
      : 'Window toggleMaximize skipped/failed:'
    expect(debug).toHaveBeenCalledWith(prefix, 'not allowed')
  })
})

describe('a press on a drag area', () => {
  const started = () => fake.calls.filter((c) => c.cmd === 'plugin:window|start_dragging').length
  type Step = [type: 'mousemove' | 'mouseup', dx: number, dy: number, buttons: number] | 'blur'

  it.each<[string, number, Step[]]>([
    ['released where it was pressed', 0, [['mouseup', 0, 0, 0]]],
    [
      'moved just under the threshold, then released',
      0,
      [
        ['mousemove', DRAG_THRESHOLD_PX - 1, 0, 1],
        ['mouseup', 3, 0, 0],
      ],
    ],
    ['moved to the threshold with the button held', 1, [['mousemove', 0, DRAG_THRESHOLD_PX, 1]]],
    [
      'moved in small steps past the threshold',
      1,
      [
        ['mousemove', 2, 0, 1],
        ['mousemove', 3, 3, 1],
      ],
    ],
    [
      'followed by a move with no button held (released outside)',
      0,
      [
        ['mousemove', 30, 0, 0],
        ['mousemove', 40, 0, 1],
      ],
    ],
    [
      'released, then moved with the button held again',
      0,
      [
        ['mouseup', 0, 0, 0],
        ['mousemove', 30, 0, 1],
      ],
    ],
    ['ended by the window losing the focus', 0, ['blur', ['mousemove', 30, 0, 1]]],
  ])('%s: moves the window %d times', async (_what, moves, steps) => {
    const done = startWindowDrag(on('header', 0))
    for (const step of steps) {
      if (step === 'blur') window.dispatchEvent(new Event('blur'))
      else pointer(...step)
    }
    pointer('mouseup', 0, 0, 0)
    await done
    expect(started()).toBe(moves)
  })

  it('moves the window once however far the pointer goes on', async () => {
    const done = startWindowDrag(on('header', 0))
    for (const dx of [10, 20, 30]) pointer('mousemove', dx, 0, 1)
    await done
    pointer('mousemove', 40, 0, 1)
    expect(started()).toBe(1)
  })
})
