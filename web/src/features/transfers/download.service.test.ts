// Downloads against the real stand-in service and its object storage, streamed into a temporary
// folder by a Node double of the native byte mover behind the fake bridge.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { fakeMover, type FakeMover } from '@/testing/fakeMover'
import { nodeFileHandlers, nodeFs, temporaryFolder } from '@/testing/nodeFiles'
import { startStandIn, type StandIn } from '@/testing/standIn'

type Download = typeof import('./download')
interface SeedEntry {
  name: string
  content?: string
  children?: SeedEntry[]
}
interface StoreRequest {
  method: string
  headers: Record<string, string>
}

let service: StandIn
let download: Download
let bridge: FakeBridge
let mover: FakeMover
let folder: ReturnType<typeof temporaryFolder>

async function seed(entries: SeedEntry[]): Promise<Map<string, number>> {
  const drive = (await service.admin('PUT', 'drive', { entries })) as {
    entries: { id: number; name: string }[]
  }
  return new Map(drive.entries.map((e) => [e.name, e.id]))
}

/** Every file below the folder, as relative path → content. */
function filesIn(root: string, below = ''): Record<string, string> {
  const found: Record<string, string> = {}
  for (const name of nodeFs.readdirSync(root + below)) {
    const path = `${below}/${name}`
    if (nodeFs.statSync(root + path).isDirectory()) Object.assign(found, filesIn(root, path))
    else found[path.slice(1)] = nodeFs.readFileSync(root + path).toString('utf8')
  }
  return found
}

beforeAll(async () => {
  service = await startStandIn()
  mover = fakeMover({ serviceUrl: service.url, emit: (event, data) => bridge.deliver(event, data) })
  bridge = installFakeBridge(
    { ...nodeFileHandlers(), ...mover.handlers },
    { serviceUrl: service.url },
  )
  vi.resetModules()
  const api = await import('@/api')
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'download-test',
  })
  api.safeStorage.setItem(api.AUTH_TOKEN_KEY, data.token)
  download = await import('./download')
}, 30_000)

afterAll(async () => {
  bridge?.uninstall()
  await service?.stop()
})

beforeEach(async () => {
  folder?.remove()
  folder = temporaryFolder()
  await service.admin('DELETE', 'storage/faults')
  await service.admin('DELETE', 'storage/requests')
})

describe('downloadToPath', () => {
  it('fetches from object storage without credentials and writes the bytes in place', async () => {
    const ids = await seed([{ name: 'Report.txt', content: 'quarterly figures\n'.repeat(500) }])
    const reports: [number, number][] = []
    const target = `${folder.path}/nested/dir/Report.txt`
    const result = await download.downloadToPath({
      targetPath: target,
      entryId: ids.get('Report.txt'),
      onProgress: (received, total) => reports.push([received, total]),
    })
    const bytes = nodeFs.readFileSync(target)
    // With the file's time and inode as written: its rename kept them.
    const placed = nodeFs.statSync(target)
    expect(result).toEqual({
      success: true,
      targetPath: target,
      bytesWritten: 9000,
      mtime: Math.floor(placed.mtimeMs),
      ino: placed.ino,
    })
    expect(bytes.toString('utf8')).toBe('quarterly figures\n'.repeat(500))
    expect(reports.at(-1)).toEqual([9000, 9000])
    expect(nodeFs.readdirSync(`${folder.path}/nested/dir`)).toEqual(['Report.txt'])
    // The bytes went natively into the file, none through the page.
    const commands = bridge.calls.map((call) => call.cmd)
    expect(commands).toContain('plugin:transfer|get')
    expect(commands.filter((cmd) => cmd === 'plugin:fs|write_file')).toEqual([])

    const { requests: log } = (await service.admin('GET', 'storage/requests')) as {
      requests: StoreRequest[]
    }
    expect(log.map((r) => r.method)).toContain('GET')
    for (const r of log) {
      expect(
        Object.keys(r.headers).filter((h) => h === 'authorization' || h.startsWith('x-vt-')),
      ).toEqual([])
    }
  })

  it('falls back to the service stream when storage refuses the address', async () => {
    const ids = await seed([{ name: 'a.txt', content: 'via the service' }])
    await service.admin('POST', 'storage/faults', {
      kind: 'status',
      method: 'GET',
      status: 403,
      code: 'AccessDenied',
      message: 'Access Denied',
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const target = `${folder.path}/a.txt`
    await download.downloadToPath({ targetPath: target, entryId: ids.get('a.txt') })
    expect(nodeFs.readFileSync(target).toString('utf8')).toBe('via the service')
    expect(warn.mock.calls.map((call) => call[0])).toContain(
      'Direct URL fetch failed, falling back to server stream:',
    )
  })

  it('leaves nothing under the target when the download fails or is cancelled', async () => {
    const ids = await seed([{ name: 'a.txt', content: 'old' }])
    const target = `${folder.path}/a.txt`
    nodeFs.writeFileSync(target, new TextEncoder().encode('the copy already here'))
    vi.spyOn(console, 'warn').mockImplementation(() => {})

    await expect(
      download.downloadToPath({ targetPath: target, entryId: 999_999 }),
    ).rejects.toThrow()
    const cancelled = new AbortController()
    cancelled.abort()
    await expect(
      download.downloadToPath({
        targetPath: target,
        entryId: ids.get('a.txt'),
        signal: cancelled.signal,
      }),
    ).rejects.toThrow()
    expect(filesIn(folder.path)).toEqual({ 'a.txt': 'the copy already here' })
  })

  it.each([
    ['a write that fails halfway', 'No space left on device'],
    ['a cancel while the bytes are written', 'canceled'],
  ])('keeps the file already there after %s', async (_, failure) => {
    const ids = await seed([{ name: 'a.txt', content: 'the new content '.repeat(10_000) }])
    const target = `${folder.path}/a.txt`
    nodeFs.writeFileSync(target, new TextEncoder().encode('the copy already here'))
    const cancel = new AbortController()
    if (failure === 'canceled') mover.onWrite = () => cancel.abort()
    else mover.writeFault = failure
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const result = download.downloadToPath({
        targetPath: target,
        entryId: ids.get('a.txt'),
        signal: cancel.signal,
      })
      await expect(result).rejects.toThrow(failure)
    } finally {
      mover.onWrite = null
      mover.writeFault = null
    }
    expect(mover.calls.some((call) => call.op === 'get')).toBe(true)
    expect(filesIn(folder.path)).toEqual({ 'a.txt': 'the copy already here' })
  })

  it('keeps the files of a folder with hostile names inside the chosen folder', async () => {
    const ids = await seed([
      {
        name: 'Docs',
        children: [
          { name: '../x', content: 'climb' },
          { name: 'CON', content: 'device' },
          { name: 'a\\b', content: 'backslash' },
          { name: 'Sub', children: [{ name: '..', content: 'dots' }] },
        ],
      },
    ])
    const { files } = await download.fetchDownloadUrls([ids.get('Docs')!])
    for (const file of files) {
      const targetPath = download.localPathFor(folder.path, file.name ?? '', true)
      await download.downloadToPath({ targetPath, fileData: file })
    }
    expect(filesIn(folder.path)).toEqual({
      'Docs/x': 'climb',
      'Docs/CON_': 'device',
      'Docs/a/b': 'backslash',
      'Docs/Sub/download': 'dots',
    })
  })
})
