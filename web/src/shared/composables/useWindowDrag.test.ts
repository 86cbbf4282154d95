import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { startWindowDrag, toggleMaximizeOnDoubleClick } from './useWindowDrag'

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
    target: id === null ? null : id === 'text' ? header.firstChild : document.getElementById(id),
  }) as unknown as MouseEvent

describe.each([
  ['startWindowDrag', startWindowDrag, 'plugin:window|start_dragging'],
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
