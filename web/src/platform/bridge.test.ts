import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import {
  NO_BRIDGE,
  app,
  currentWindowLabel,
  emit,
  emitTo,
  invoke,
  isDesktop,
  listen,
  process,
} from './index'

let fake: FakeBridge | undefined

afterEach(() => {
  fake?.uninstall()
  fake = undefined
  history.replaceState(null, '', '/')
})

describe('with the bridge', () => {
  it('passes command, arguments and options through and resolves with the reply', async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer
    fake = installFakeBridge({
      show_main_window: () => undefined,
      read_file_chunk: (_args, options) => (options?.binary ? bytes : 'not binary'),
    })

    expect(isDesktop()).toBe(true)
    await expect(invoke('show_main_window')).resolves.toBeNull()
    await expect(
      invoke<ArrayBuffer>('read_file_chunk', { path: 'a', offset: 0 }, { binary: true }),
    ).resolves.toBe(bytes)
    expect(fake.calls).toEqual([
      { cmd: 'show_main_window', args: undefined, options: undefined },
      { cmd: 'read_file_chunk', args: { path: 'a', offset: 0 }, options: { binary: true } },
    ])
  })

  it('rejects with the native error text as a plain string', async () => {
    fake = installFakeBridge({
      compute_file_checksum: () => {
        throw 'No such file or directory (os error 2)'
      },
    })
    const error = await invoke('compute_file_checksum', { path: 'gone' }).catch((e: unknown) => e)
    expect(error).toBe('No such file or directory (os error 2)')
  })

  it('types the shell services', async () => {
    fake = installFakeBridge({
      'plugin:app|version': () => '1.4.2',
      'plugin:process|exit': () => {},
    })
    await expect(app.getVersion()).resolves.toBe('1.4.2')
    await expect(process.exit(3)).resolves.toBeUndefined()
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:app|version', undefined],
      ['plugin:process|exit', { code: 3 }],
    ])
  })

  it('delivers events until unlistened and sends emits through the bridge', async () => {
    fake = installFakeBridge({}, { windowLabel: 'tray' })
    const handler = vi.fn()
    const unlisten = listen<boolean>('auth-state-changed', handler)

    fake.deliver('auth-state-changed', true)
    await emitTo('main', 'menu-sync-now')
    await emit('auth-state-changed', false)
    unlisten()
    fake.deliver('auth-state-changed', true)

    expect(handler.mock.calls).toEqual([
      [{ event: 'auth-state-changed', payload: true }],
      [{ event: 'auth-state-changed', payload: false }],
    ])
    expect(fake.emitted).toEqual([
      { target: 'main', event: 'menu-sync-now', payload: undefined },
      { event: 'auth-state-changed', payload: false },
    ])
    expect(fake.listenerCount('auth-state-changed')).toBe(0)
  })
})

describe('without the bridge', () => {
  it('rejects calls with a fixed text and ignores listeners', async () => {
    expect(isDesktop()).toBe(false)
    await expect(invoke('show_main_window')).rejects.toBe(NO_BRIDGE)
    await expect(emit('x')).rejects.toBe(NO_BRIDGE)
    await expect(emitTo('main', 'x')).rejects.toBe(NO_BRIDGE)
    expect(NO_BRIDGE).toBe('Vantory desktop bridge is not available')
    const unlisten = listen('x', () => {})
    expect(unlisten).toBeTypeOf('function')
    expect(() => unlisten()).not.toThrow()
  })
})

describe('currentWindowLabel', () => {
  it.each([
    ['/', 'main'],
    ['/index.html', 'main'],
    ['/index.html?window=tray', 'tray'],
    ['/index.html?window=main', 'main'],
    ['/index.html#tray', 'tray'],
    ['/index.html#/tray-popup', 'tray'],
  ])('reads %s from the address as %s', (address, label) => {
    history.replaceState(null, '', address)
    expect(currentWindowLabel()).toBe(label)
  })

  it('prefers the label the bridge gives', () => {
    history.replaceState(null, '', '/index.html?window=tray')
    fake = installFakeBridge({}, { windowLabel: 'main' })
    expect(currentWindowLabel()).toBe('main')
    fake.uninstall()
    fake = installFakeBridge({}, { windowLabel: 'tray' })
    history.replaceState(null, '', '/')
    expect(currentWindowLabel()).toBe('tray')
  })
})
