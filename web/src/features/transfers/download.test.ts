import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import {
  nodeFileHandlers,
  nodeFs,
  temporaryFolder,
  type TemporaryFolder,
} from '@/testing/nodeFiles'
import {
  archiveName,
  downloadToPath,
  isOutsideApiUrl,
  keepBothName,
  localPathFor,
  safePathSegment,
  toAbsoluteApiUrl,
} from './download'

describe('local paths of service names', () => {
  it.each([
    ['report.pdf', 'report.pdf'],
    ['../x', '.._x'],
    ['..', 'download'],
    ['.', 'download'],
    ['', 'download'],
    ['a/b', 'a_b'],
    ['a\\b', 'a_b'],
    ['CON', 'CON_'],
    ['con.txt', 'con_.txt'],
    ['LPT1.tar.gz', 'LPT1_.tar.gz'],
    ['console.txt', 'console.txt'],
    ['bell\u0007\u0000name', 'bell__name'],
    ['what?<>|*:"', 'what_______'],
    ['trailing. . ', 'trailing'],
    // Blanks other than the space end a name too, dots before them included.
    ['..\u00a0', 'download'],
    ['.\u3000', 'download'],
    ['a.\u00a0', 'a'],
    ['\u2003name.\u2003. ', 'name'],
  ])('%j becomes the segment %j', (name, segment) => {
    expect(safePathSegment(name)).toBe(segment)
  })

  // A bidirectional control would make the saved name show another extension than it has
  // ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf"): it is written as the views show it.
  it.each([
    ['invoice\u202Efdp.exe', 'invoice[U+202E]fdp.exe'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a[U+202A]b[U+202B]c[U+202C]d[U+202D]e'],
    ['\u2066x\u2067y\u2068z\u2069.txt', '[U+2066]x[U+2067]y[U+2068]z[U+2069].txt'],
    ['l\u200Er\u200Fa\u061C.txt', 'l[U+200E]r[U+200F]a[U+061C].txt'],
    ['report.pdf\u202E', 'report.pdf[U+202E]'],
    // Letters of right-to-left scripts and other non-ASCII letters stay as they are.
    ['שלום.txt', 'שלום.txt'],
    ['مرحبا بالعالم.pdf', 'مرحبا بالعالم.pdf'],
    ['Grüße 日本.txt', 'Grüße 日本.txt'],
  ])('%j is saved as %j', (name, segment) => {
    expect(safePathSegment(name)).toBe(segment)
  })

  it.each([
    ['/home/u/Downloads', 'a.txt', false, '/home/u/Downloads/a.txt'],
    ['/home/u/Downloads/', '../../etc/passwd', false, '/home/u/Downloads/.._.._etc_passwd'],
    ['/home/u/Downloads', 'a/b', false, '/home/u/Downloads/a_b'],
    ['/home/u/Downloads', 'Docs/Sub/a.txt', true, '/home/u/Downloads/Docs/Sub/a.txt'],
    ['/home/u/Downloads', 'Docs\\..\\..\\x', true, '/home/u/Downloads/Docs/x'],
    ['/home/u/Downloads', '../x', true, '/home/u/Downloads/x'],
    ['/home/u/Downloads', '/abs/CON', true, '/home/u/Downloads/abs/CON_'],
    ['/home/u/Downloads', '..', true, '/home/u/Downloads/download'],
    ['/home/u/Downloads', 'Sub/..', true, '/home/u/Downloads/Sub/download'],
    ['/home/u/Downloads', 'Sub/', true, '/home/u/Downloads/Sub/download'],
    ['/', 'x', false, '/x'],
    [
      '/home/u/Downloads',
      'Bills\u2067/invoice\u202Efdp.exe',
      true,
      '/home/u/Downloads/Bills[U+2067]/invoice[U+202E]fdp.exe',
    ],
  ])('in %s, %j (folders kept: %s) is written to %s', (folder, name, keep, path) => {
    expect(localPathFor(folder, name, keep)).toBe(path)
  })
})

describe('addresses and names', () => {
  afterEach(() => {
    delete (window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__
  })

  it('makes addresses absolute on the service and tells the service from elsewhere', async () => {
    const { apiClient } = await import('@/api')
    const saved = apiClient.defaults.baseURL
    apiClient.defaults.baseURL = 'https://drive.example/'
    try {
      expect(toAbsoluteApiUrl('')).toBe('')
      expect(toAbsoluteApiUrl('/api/client/v1/drive/download')).toBe(
        'https://drive.example/api/client/v1/drive/download',
      )
      expect(toAbsoluteApiUrl('files/1')).toBe('https://drive.example/files/1')
      expect(toAbsoluteApiUrl('https://cdn.example/o/1')).toBe('https://cdn.example/o/1')
      expect(isOutsideApiUrl('https://cdn.example/o/1')).toBe(true)
      expect(isOutsideApiUrl('https://drive.example/api/x')).toBe(false)
      expect(isOutsideApiUrl('/api/x')).toBe(false)
      expect(isOutsideApiUrl('')).toBe(false)
    } finally {
      apiClient.defaults.baseURL = saved
    }
  })

  it('names archives after one entry or after the UTC date', () => {
    expect(archiveName([{ name: 'Report.pdf' }])).toBe('Report.pdf.zip')
    const evening = new Date('2026-03-05T23:30:00-05:00') // already March 6 in UTC
    expect(archiveName([{ name: 'a' }, { name: 'b' }, { name: 'c' }], evening)).toBe(
      'Vantory-Download-2026-03-06.zip',
    )
  })

  it('fails without an entry id or a usable address', async () => {
    let bridge: FakeBridge | undefined
    try {
      bridge = installFakeBridge({})
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      await expect(
        downloadToPath({ targetPath: '/tmp/x/out.bin', fileData: { url: 'http://127.0.0.1:9/x' } }),
      ).rejects.toThrow('Cannot download file: no entryId or URL available for /tmp/x/out.bin')
      // The address was tried (through the mover, which the fake lacks); nothing was written.
      expect(bridge.calls.map((call) => call.cmd)).toEqual([
        'plugin:fs|mkdir',
        'plugin:transfer|get',
      ])
      expect(warn.mock.calls[0][0]).toBe('Direct URL fetch failed, falling back to server stream:')
    } finally {
      bridge?.uninstall()
    }
  })

  it.each([
    ['/home/u/Downloads/a.txt', '/home/u/Downloads', ['plugin:fs|mkdir', 'plugin:transfer|get']],
    ['/a.txt', '/', ['plugin:transfer|get']],
  ])('hands the mover %s to write inside %s', async (targetPath, folder, commands) => {
    let bridge: FakeBridge | undefined
    try {
      bridge = installFakeBridge({
        'plugin:fs|mkdir': () => undefined,
        'plugin:transfer|get': (args) => ({
          status: 200,
          headers: {},
          bytes: 3,
          path: args!.target,
        }),
      })
      const fileData = { url: 'https://cdn.example.org/o/1' }
      await expect(downloadToPath({ targetPath, fileData })).resolves.toEqual({
        success: true,
        targetPath,
        bytesWritten: 3,
      })
      expect(bridge.calls.map((call) => call.cmd)).toEqual(commands)
      const args = bridge.calls.at(-1)!.args!
      expect(args).toMatchObject({ target: targetPath, folder, url: fileData.url })
      // An address outside the service gets no session headers.
      expect(Object.keys(args.headers as object)).toEqual(['Accept'])
    } finally {
      bridge?.uninstall()
    }
  })
})

describe('a file already at the target', () => {
  let bridge: FakeBridge
  let folder: TemporaryFolder
  // The cloud's bytes at each address; the mover writes them to its target, as the real one
  // does once the temporary is whole.
  const cloud = new Map<string, string>()
  const encode = (text: string) => new TextEncoder().encode(text)
  const read = (name: string) => nodeFs.readFileSync(`${folder.path}/${name}`).toString('utf8')
  const names = () => nodeFs.readdirSync(folder.path).sort()

  beforeEach(() => {
    folder = temporaryFolder()
    cloud.clear()
    bridge = installFakeBridge({
      ...nodeFileHandlers(),
      'plugin:transfer|get': (args) => {
        const bytes = encode(cloud.get(String(args!.url))!)
        nodeFs.writeFileSync(String(args!.target), bytes)
        return { status: 200, headers: {}, bytes: bytes.length, path: args!.target }
      },
    })
  })
  afterEach(() => {
    bridge.uninstall()
    folder.remove()
  })

  const download = (name: string, text: string) => {
    const url = `https://cdn.example.org/o/${cloud.size}`
    cloud.set(url, text)
    return downloadToPath({
      targetPath: `${folder.path}/${name}`,
      fileData: { url },
      keepDifferent: true,
    })
  }

  it("names copies as uploads' Keep Both does", () => {
    expect(keepBothName('Welcome.txt', 1)).toBe('Welcome (1).txt')
    expect(keepBothName('archive.tar.gz', 2)).toBe('archive.tar (2).gz')
    expect(keepBothName('.bashrc', 1)).toBe('.bashrc (1)')
    expect(keepBothName('README', 3)).toBe('README (3)')
  })

  // The cloud holds "hello": what the folder holds, the name written, what it holds after.
  it.each([
    ['nothing', 'Welcome.txt', {}, { 'Welcome.txt': 'hello' }],
    ['the same bytes', 'Welcome.txt', { 'Welcome.txt': 'hello' }, { 'Welcome.txt': 'hello' }],
    [
      'an edited copy',
      'Welcome (1).txt',
      { 'Welcome.txt': 'hello, edited' },
      { 'Welcome (1).txt': 'hello', 'Welcome.txt': 'hello, edited' },
    ],
    [
      'an edited copy of the same size',
      'Welcome (1).txt',
      { 'Welcome.txt': 'HELLO' },
      { 'Welcome (1).txt': 'hello', 'Welcome.txt': 'HELLO' },
    ],
    [
      'an edited copy and a "Welcome (1).txt"',
      'Welcome (2).txt',
      { 'Welcome.txt': 'edited', 'Welcome (1).txt': 'an older copy' },
      { 'Welcome (1).txt': 'an older copy', 'Welcome (2).txt': 'hello', 'Welcome.txt': 'edited' },
    ],
    [
      'the same bytes and a "Welcome (1).txt"',
      'Welcome.txt',
      { 'Welcome.txt': 'hello', 'Welcome (1).txt': 'an older copy' },
      { 'Welcome (1).txt': 'an older copy', 'Welcome.txt': 'hello' },
    ],
  ])('with %s at the target writes %s', async (_, name, before, after) => {
    for (const [file, bytes] of Object.entries(before)) folder.write(file, encode(bytes))
    const result = await download('Welcome.txt', 'hello')
    expect(result).toEqual({ success: true, targetPath: `${folder.path}/${name}`, bytesWritten: 5 })
    expect(Object.fromEntries(names().map((file) => [file, read(file)]))).toEqual(after)
  })

  it('keeps a folder at the target', async () => {
    nodeFs.mkdirSync(`${folder.path}/Welcome.txt`, { recursive: false })
    const result = await download('Welcome.txt', 'hello')
    expect(result.targetPath).toBe(`${folder.path}/Welcome (1).txt`)
  })

  it('gives two downloads running at once to one absent target two names', async () => {
    const [first, second] = await Promise.all([
      download('Welcome.txt', 'one'),
      download('Welcome.txt', 'two'),
    ])
    expect([first.targetPath, second.targetPath]).toEqual([
      `${folder.path}/Welcome.txt`,
      `${folder.path}/Welcome (1).txt`,
    ])
    expect([read('Welcome.txt'), read('Welcome (1).txt')]).toEqual(['one', 'two'])
  })

  it('replaces whatever is there when not asked to keep it', async () => {
    folder.write('Welcome.txt', encode('hello, edited'))
    const url = 'https://cdn.example.org/o/w'
    cloud.set(url, 'hello')
    const result = await downloadToPath({
      targetPath: `${folder.path}/Welcome.txt`,
      fileData: { url },
    })
    expect(result.targetPath).toBe(`${folder.path}/Welcome.txt`)
    expect(read('Welcome.txt')).toBe('hello')
  })
})
