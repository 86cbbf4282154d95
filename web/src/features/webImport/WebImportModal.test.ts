// The import dialog with the service, the daemon and the stores stood in for: links from text,
// the inspection queue, routing, starting and the faults it guards against.
import type { DriveEntry } from '@vantory/types'
import { mount, type VueWrapper } from '@vue/test-utils'
import { reactive } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, httpError } from '@/testing/fakeApi'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)
const localRuns: unknown[] = []
vi.mock('./runLocalDownloads', () => ({ runLocalDownloads: vi.fn((r) => localRuns.push(r)) }))
const drive = reactive({
  folders: [] as DriveEntry[],
  listings: { drive: { folders: [] as DriveEntry[], files: [] } },
  folderTree: [] as unknown[],
})
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => drive }))
const tracked: Record<string, unknown>[] = []
vi.mock('@/features/transfers/transfersStore', () => ({
  useTransfersStore: () => ({
    trackRemoteDownload: (d: Record<string, unknown>) => tracked.push(d),
  }),
}))

const { default: WebImportModal } = await import('./WebImportModal.vue')
const { get, post } = fakeApi.apiClient

interface Pending {
  url: string
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
}
let inspections: Pending[]
let daemonInspections: Pending[]
let bridge: FakeBridge
let capabilities: Record<string, unknown>
let wrapper: VueWrapper

function pending(list: Pending[], url: string) {
  return new Promise((resolve, reject) => list.push({ url, resolve, reject }))
}

beforeEach(() => {
  vi.useFakeTimers()
  inspections = []
  daemonInspections = []
  localRuns.length = 0
  tracked.length = 0
  capabilities = { tarvo_available: true, tarvo_hosts: ['tiktok.com'] }
  Object.assign(drive, {
    folders: [],
    listings: { drive: { folders: [], files: [] } },
    folderTree: [],
  })
  get.mockReset()
  post.mockReset()
  get.mockImplementation(async (path: string) => {
    if (path.endsWith('/capabilities')) return { status: 200, data: capabilities }
    if (path.endsWith('/folders/downloads')) return { status: 200, data: { data: { id: 77 } } }
    throw httpError(404)
  })
  post.mockImplementation(async (path: string, body: { url: string }) => {
    if (path.endsWith('/inspect'))
      return { status: 200, data: await pending(inspections, body.url) }
    return { status: 201, data: { success: true, downloads: [{ id: 1, title: 'a' }] } }
  })
  bridge = installFakeBridge({
    inspect_media_url: (args) => pending(daemonInspections, args?.url as string),
  })
})

afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
  vi.useRealTimers()
})

const ok = (title: string, extra: Record<string, unknown> = {}) => ({
  success: true,
  can_download: true,
  title,
  items: [{ filename: title, estimated_size: 2048 }],
  total_items: 1,
  ...extra,
})

async function open(
  target: { id?: number | null; name?: string } | null = { id: 5, name: 'Work' },
) {
  wrapper = mount(WebImportModal, { props: { show: true, targetFolder: target } })
  await vi.advanceTimersByTimeAsync(0)
  return wrapper
}

const field = () => wrapper.get('[data-testid=web-import-field]')
async function paste(text: string) {
  const event = new Event('paste', { cancelable: true }) as Event & { clipboardData: unknown }
  event.clipboardData = { getData: () => text }
  field().element.dispatchEvent(event)
  await vi.advanceTimersByTimeAsync(0)
}
const chips = () =>
  wrapper
    .findAll('[data-testid=web-import-chip]')
    .map((c) => [c.text(), c.attributes('data-status')])

describe('links from text', () => {
  it('a paste adds each piece once and inspects the valid ones', async () => {
    await open()
    await paste('a.com/x, @bob\nftp://z')
    expect(chips()).toEqual([
      ['a.com/x', 'inspecting'],
      ['instagram.com/bob/', 'inspecting'],
      ['z', 'invalid'],
    ])
    expect(
      wrapper.get('[data-testid=web-import-chip][data-status=invalid]').attributes('title'),
    ).toBe('Malformed URL format.')
    expect(inspections.map((i) => i.url)).toEqual([
      'https://a.com/x',
      'https://www.instagram.com/bob/',
    ])
    await paste('a.com/x, @bob\nftp://z')
    expect(chips()).toHaveLength(3)
    expect(wrapper.text()).toContain('3 links detected')
  })

  it('a single link typed into an empty dialog is added 600 ms after the last keystroke', async () => {
    await open()
    await field().setValue('media.example/clip')
    await vi.advanceTimersByTimeAsync(599)
    expect(chips()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(chips()).toEqual([['media.example/clip', 'inspecting']])
    expect(wrapper.get('[data-testid=web-import-count]').text()).toBe('1 link detected')
    expect(field().attributes('placeholder')).toBe('Add another link...')
    await field().setValue('other.example/x')
    await vi.advanceTimersByTimeAsync(1000)
    expect(chips()).toHaveLength(1)
  })

  it('five links inspect three at a time, first in first out', async () => {
    await open()
    await paste('a.test/1 b.test/2 c.test/3 d.test/4 e.test/5')
    expect(inspections.map((i) => i.url)).toEqual([
      'https://a.test/1',
      'https://b.test/2',
      'https://c.test/3',
    ])
    inspections[1].resolve(ok('two'))
    await vi.advanceTimersByTimeAsync(0)
    expect(inspections.map((i) => i.url)).toHaveLength(4)
    expect(inspections[3].url).toBe('https://d.test/4')
    inspections[0].reject(httpError(500, { message: 'Upstream down' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(inspections[4].url).toBe('https://e.test/5')
    expect(chips().slice(0, 2)).toEqual([
      ['a.test/1', 'invalid'],
      ['two', 'verified'],
    ])
  })

  it('a link removed while waiting is never inspected', async () => {
    await open()
    await paste('a.test/1 b.test/2 c.test/3 d.test/4')
    await wrapper.findAll('[data-testid=web-import-chip-remove]')[3].trigger('click')
    inspections[0].resolve(ok('one'))
    await vi.advanceTimersByTimeAsync(0)
    expect(inspections).toHaveLength(3)
  })
})

describe('late answers', () => {
  it('an answer for a removed link is dropped', async () => {
    await open()
    await paste('a.test/1')
    await wrapper.get('[data-testid=web-import-chip-remove]').trigger('click')
    await paste('a.test/1')
    inspections[0].resolve(ok('stale'))
    await vi.advanceTimersByTimeAsync(0)
    expect(chips()).toEqual([['a.test/1', 'inspecting']])
    inspections[1].resolve(ok('fresh'))
    await vi.advanceTimersByTimeAsync(0)
    expect(chips()).toEqual([['fresh', 'verified']])
  })

  it('a mirror replaces the link and is inspected in its place', async () => {
    await open()
    await paste('old.test/archived/page')
    inspections[0].reject(
      httpError(404, {
        message: 'This page is no longer online.',
        replacement: {
          url: 'https://web.archive.test/x',
          host: 'web.archive.test',
          site: 'Wayback',
        },
      }),
    )
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.text()).toContain('Archive Available on web.archive.test')
    await wrapper.get('[data-testid=web-import-use-mirror]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(inspections[1].url).toBe('https://web.archive.test/x')
    inspections[1].resolve(ok('Archived page'))
    await vi.advanceTimersByTimeAsync(0)
    expect(chips()).toEqual([['Archived page', 'verified']])
  })
})

describe('routing and starting', () => {
  it('a listed host without the scraper is blocked and sent nowhere', async () => {
    capabilities = { tarvo_available: false, tarvo_hosts: ['tiktok.com'] }
    await open()
    await paste('https://www.tiktok.com/@a/video/1')
    expect(chips()[0][1]).toBe('invalid')
    expect(wrapper.text()).toContain('need the Tarvo scraper')
    expect(inspections).toEqual([])
    expect(daemonInspections).toEqual([])
  })

  it('three addresses, one for the daemon: two posted as urls, one run locally, count 3', async () => {
    await open()
    await paste('a.test/1 https://www.tiktok.com/@a/clip.png b.test/2')
    expect(daemonInspections.map((i) => i.url)).toEqual(['https://www.tiktok.com/@a/clip.png'])
    await wrapper.get('[data-testid=web-import-start]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(localRuns).toEqual([
      {
        urls: ['https://www.tiktok.com/@a/clip.png'],
        targetFolderId: 5,
        isVault: false,
        options: { quality: 'best', limit: 0 },
      },
    ])
    const [, body] = post.mock.calls.find(([p]) => p.endsWith('/remote-downloads'))!
    expect(body).toEqual({
      parent_id: 5,
      is_vault: false,
      options: { quality: 'best', limit: 0, destination_type: 'downloads' },
      urls: ['https://a.test/1', 'https://b.test/2'],
    })
    expect(tracked).toMatchObject([{ id: 1, target_folder_name: 'Web Imports' }])
    expect(wrapper.text()).toContain('Queued 3 download tasks in Transfers!')
    await vi.advanceTimersByTimeAsync(700)
    expect(Object.keys(wrapper.emitted())).toEqual(
      expect.arrayContaining(['downloadStarted', 'close']),
    )
  })

  it('at the root the imports go into the downloads folder', async () => {
    await open({ id: null, name: 'My Drive' })
    await paste('a.test/1')
    await wrapper.get('[data-testid=web-import-start]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    const [, body] = post.mock.calls.find(([p]) => p.endsWith('/remote-downloads'))!
    expect(body).toMatchObject({ parent_id: 77, url: 'https://a.test/1' })
  })

  it('a 2xx reply that says success false is a start failure', async () => {
    post.mockImplementation(async (path: string, body: { url: string }) => {
      if (path.endsWith('/inspect'))
        return { status: 200, data: await pending(inspections, body.url) }
      return { status: 200, data: { success: false, message: 'Daily import limit reached.' } }
    })
    await open()
    await paste('a.test/1')
    await wrapper.get('[data-testid=web-import-start]').trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.get('[data-testid=web-import-start-error]').text()).toBe(
      'Daily import limit reached.',
    )
    expect(wrapper.find('[data-testid=web-import-success]').exists()).toBe(false)
    expect(tracked).toEqual([])
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  it('one verified link without quality choices sends best and no limit', async () => {
    await open()
    await paste('a.test/1')
    inspections[0].resolve(ok('one', { supports_quality: false, total_items: 1 }))
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.find('[data-testid=web-import-quality]').exists()).toBe(false)
    expect(wrapper.find('[data-testid=web-import-limit]').exists()).toBe(false)
    expect(wrapper.get('[data-testid=web-import-start]').text()).toBe('Download to Drive')
  })

  it('a link with qualities and several items sends the chosen quality and limit', async () => {
    await open()
    await paste('pics.test/ana/gallery/x')
    inspections[0].resolve(
      ok('Gallery', {
        supports_quality: true,
        total_items: 3,
        available_resolutions: [
          { value: '1080p', label: 'Full HD (1080p)' },
          { value: '720p', label: 'HD (720p)' },
        ],
      }),
    )
    await vi.advanceTimersByTimeAsync(0)
    const quality = wrapper.get('[data-testid=web-import-quality]')
    expect(quality.findAll('option').map((o) => o.attributes('value'))).toEqual([
      'best',
      '1080p',
      '720p',
    ])
    await quality.setValue('720p')
    await wrapper.get('[data-testid=web-import-limit]').setValue('20')
    await wrapper.get('[data-testid=web-import-start]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    const [, body] = post.mock.calls.find(([p]) => p.endsWith('/remote-downloads'))!
    expect(body.options).toEqual({ quality: '720p', limit: 20, destination_type: 'downloads' })
  })

  it('an Instagram link needing a session offers to connect and Settings', async () => {
    await open()
    await paste('https://files.test/p/1')
    inspections[0].reject(
      httpError(403, {
        message: 'Instagram profiles like this one require a connected Instagram account.',
      }),
    )
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.find('[data-testid=web-import-connect-instagram]').exists()).toBe(true)
    await wrapper.get('[data-testid=web-import-open-settings]').trigger('click')
    expect(wrapper.emitted('openWebImportSettings')).toHaveLength(1)
  })
})
