import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import { dialog, fs, notification, path, updater, type DownloadEvent } from './index'

let fake: FakeBridge | undefined

afterEach(() => {
  fake?.uninstall()
  fake = undefined
})

const install = (handlers: Record<string, FakeHandler>) => (fake = installFakeBridge(handlers))
const sent = () => fake!.calls.map(({ cmd, args, options }) => [cmd, args, options])

describe('dialog', () => {
  it.each([
    ['ask', 'YesNo', 'Yes', true],
    ['ask', 'YesNo', 'No', false],
    ['confirm', 'OkCancel', 'Ok', true],
    ['confirm', 'OkCancel', 'Cancel', false],
  ] as const)('%s asks with %s and maps "%s" to %s', async (face, buttons, chosen, answer) => {
    install({ 'plugin:dialog|message': () => chosen })
    await expect(dialog[face]('Delete it?', { title: 'Vantory', kind: 'warning' })).resolves.toBe(
      answer,
    )
    expect(fake!.calls[0].args).toEqual({
      message: 'Delete it?',
      title: 'Vantory',
      kind: 'warning',
      buttons,
    })
  })

  it('answers a list when several were asked, and null when the picker was cancelled', async () => {
    let reply: unknown = '/home/ada/a.txt'
    install({ 'plugin:dialog|open': () => reply, 'plugin:dialog|save': () => null })
    const filters = [{ name: 'Images', extensions: ['png'] }]
    await expect(dialog.open({ multiple: true, filters })).resolves.toEqual(['/home/ada/a.txt'])
    reply = null
    await expect(dialog.open({ directory: true })).resolves.toBeNull()
    await expect(dialog.save({ defaultPath: '/tmp/x' })).resolves.toBeNull()
    expect(sent().map(([cmd, args]) => [cmd, args])).toEqual([
      ['plugin:dialog|open', { multiple: true, filters }],
      ['plugin:dialog|open', { directory: true }],
      ['plugin:dialog|save', { defaultPath: '/tmp/x' }],
    ])
  })
})

describe('fs', () => {
  it('asks for bytes and answers them as a Uint8Array', async () => {
    const buffer = new Uint8Array([0, 1, 254, 255]).buffer
    install({ 'plugin:fs|read_file': () => buffer })
    const bytes = await fs.readFile('/home/ada/a.bin')
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect(bytes.buffer).toBe(buffer)
    expect(sent()).toEqual([['plugin:fs|read_file', { path: '/home/ada/a.bin' }, { binary: true }]])
  })

  it('hands the bytes to the bridge as they are', async () => {
    const data = Uint8Array.from({ length: 1000 }, (_, i) => (i * 131 + 7) % 256)
    install({ 'plugin:fs|write_file': () => null })
    await fs.writeFile('/tmp/out.bin', data)
    await fs.writeFile('/tmp/out.bin', data.subarray(0, 3), { append: true })
    expect(fake!.calls.map((c) => c.args)).toEqual([
      { path: '/tmp/out.bin', data },
      {
        path: '/tmp/out.bin',
        data: data.subarray(0, 3),
        options: { append: true, createNew: false },
      },
    ])
  })

  it('sends the argument shapes of the native interface', async () => {
    install({
      'plugin:fs|mkdir': () => null,
      'plugin:fs|remove': () => null,
      'plugin:fs|rename': () => null,
      'plugin:fs|stat': () => ({
        isFile: true,
        isDirectory: false,
        isSymlink: false,
        size: 3,
        mtime: null,
      }),
    })
    await fs.mkdir('/a/b', { recursive: true })
    await fs.remove('/a/b')
    await fs.rename('/a/old', '/a/new')
    await expect(fs.stat('/a/new')).resolves.toMatchObject({ size: 3, mtime: null })
    expect(sent().map(([cmd, args]) => [cmd, args])).toEqual([
      ['plugin:fs|mkdir', { path: '/a/b', options: { recursive: true } }],
      ['plugin:fs|remove', { path: '/a/b', options: { recursive: false } }],
      ['plugin:fs|rename', { oldPath: '/a/old', newPath: '/a/new' }],
      ['plugin:fs|stat', { path: '/a/new' }],
    ])
  })
})

describe('path and notification', () => {
  it('resolves known folders, joins, and notifies', async () => {
    install({
      'plugin:path|resolve_directory': (args) => `/home/ada/${String(args?.directory)}`,
      'plugin:path|join': (args) => (args?.paths as string[]).join('/'),
      'plugin:notification|request_permission': () => 'granted',
      'plugin:notification|notify': () => null,
    })
    await expect(path.downloadDir()).resolves.toBe('/home/ada/downloads')
    await expect(path.join('/home', 'ada', 'Vantory')).resolves.toBe('/home/ada/Vantory')
    await expect(notification.requestPermission()).resolves.toBe('granted')
    await notification.sendNotification({ title: 'Synced', body: '3 files' })
    expect(fake!.calls.map((c) => c.args)).toEqual([
      { directory: 'downloads' },
      { paths: ['/home', 'ada', 'Vantory'] },
      undefined,
      { title: 'Synced', body: '3 files' },
    ])
  })
})

describe('updater', () => {
  const release = {
    rid: 7,
    version: '1.5.0',
    currentVersion: '1.4.1',
    date: '2026-03-01T00:00:00Z',
    body: 'Fixes',
    rawJson: {},
  }

  it('answers null when there is no newer release', async () => {
    install({ 'plugin:updater|check': () => null })
    await expect(updater.checkUpdate()).resolves.toBeNull()
  })

  it('streams the download events of its own channel, listening only while it runs', async () => {
    const stream: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Progress', data: { chunkLength: 4 } },
      { event: 'Progress', data: { chunkLength: 6 } },
      { event: 'Finished' },
    ]
    const channels: string[] = []
    install({
      'plugin:updater|check': () => release,
      'plugin:updater|download': (args) => {
        const channel = String(args?.onEvent)
        channels.push(channel)
        expect(fake!.listenerCount(channel)).toBe(1)
        fake!.deliver('unrelated', { event: 'Finished' })
        for (const event of stream) fake!.deliver(channel, event)
        if (channels.length > 1) throw 'signature verification failed'
      },
      'plugin:updater|install': () => null,
    })

    const update = await updater.checkUpdate()
    expect(update).toMatchObject({ version: '1.5.0', date: release.date, body: 'Fixes' })
    const received: DownloadEvent[] = []
    await update!.download((event) => received.push(event))
    await expect(update!.download()).rejects.toBe('signature verification failed')
    await update!.install()

    expect(received).toEqual(stream)
    expect(new Set(channels).size).toBe(2)
    expect(channels.map((channel) => fake!.listenerCount(channel))).toEqual([0, 0])
    expect(fake!.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:updater|download', { rid: 7, onEvent: channels[0] }],
      ['plugin:updater|download', { rid: 7, onEvent: channels[1] }],
      ['plugin:updater|install', { rid: 7 }],
    ])
  })
})
