// Quick look against a faked service: text and markup files shown as text, the keys it takes
// before the page, and stepping through the list (nothing to step to for a file not in it).
import type { DriveEntry } from '@vantory/types'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge } from '@/testing/fakeBridge'
import { useTransfersStore } from '@/features/transfers/transfersStore'
import QuickLookModal from './QuickLookModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>

const page = { id: 4, name: 'index.html', type: 'html', size: 120, hash: 'h4' }
const svg = { id: 5, name: 'logo.xml', type: 'xml', size: 60, hash: 'h5' }
const a = { id: 1, name: 'a.txt', type: 'txt', hash: 'h1' }
const b = { id: 2, name: 'b.txt', type: 'txt', hash: 'h2' }
const c = { id: 3, name: 'c.txt', type: 'txt', hash: 'h3' }

let wrapper: VueWrapper | undefined
const find = (testid: string) => wrapper!.find(`[data-testid="${testid}"]`)

async function open(file: object, files: object[] = []) {
  wrapper = mount(QuickLookModal, {
    props: { file: file as DriveEntry, files: files as DriveEntry[], show: true },
    attachTo: document.body,
  })
  await flushPromises()
}

beforeEach(() => {
  resetFakeApi()
  setActivePinia(createPinia())
  get.mockResolvedValue({ data: 'plain\ntext' })
})

/** The next answers to preview requests, in turn; other requests get an empty answer. */
function previews(...answers: (() => Promise<unknown>)[]) {
  get.mockImplementation((path: string) => {
    if (!path.endsWith('/preview')) return Promise.resolve({ data: {} })
    return (answers.shift() ?? (() => Promise.resolve({ data: 'plain\ntext' })))()
  })
}
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  delete (window as { __ran?: boolean }).__ran
  vi.restoreAllMocks()
})

describe('text previews', () => {
  it.each([
    ['HTML', page, '<h1 id="injected">Hi</h1><img src="x" onerror="window.__ran = true">'],
    [
      'XML with SVG inside',
      svg,
      '<svg xmlns="http://www.w3.org/2000/svg"><script>1</script></svg>',
    ],
  ])('shows %s as its text, never as markup', async (_, file, source) => {
    get.mockResolvedValue({ data: source })
    await open(file)
    expect(get).toHaveBeenCalledWith(
      `/api/client/v1/drive/entries/${file.id}/preview`,
      expect.objectContaining({ responseType: 'text' }),
    )
    const body = find('quick-look-text-body')
    expect(body.text()).toBe(source)
    expect(body.element.children).toHaveLength(0)
    expect(document.querySelector('#injected')).toBeNull()
    expect(document.querySelector('[data-testid="quick-look-text"] svg script')).toBeNull()
    expect((window as { __ran?: boolean }).__ran).toBeUndefined()
  })

  it('numbers the lines and marks a cut text', async () => {
    get.mockResolvedValue({ data: 'line\n'.repeat(30_000) })
    await open({ ...a, name: 'big.log' })
    expect(find('quick-look-truncated').text()).toBe('Truncated (120KB)')
    expect(find('quick-look-text-body').element.textContent).toHaveLength(120_000)
  })

  it('shows the service message and loads again on retry', async () => {
    previews(() => Promise.reject({ response: { data: '{"message":"Entry not found."}' } }))
    await open(a)
    expect(find('quick-look-text-error').text()).toContain('Entry not found.')
    await find('quick-look-text-error').find('button').trigger('click')
    await flushPromises()
    expect(find('quick-look-text-body').text()).toBe('plain\ntext')
  })
})

describe('the name', () => {
  it('shows a bidirectional override as a visible mark', async () => {
    await open({ ...a, name: 'invoice\u202Efdp.exe' })
    expect(find('quick-look-name').text()).toBe('invoice[U+202E]fdp.exe')
    expect(wrapper!.text()).not.toContain('\u202E')
  })
})

describe('keys', () => {
  it.each([
    ['Escape', { key: 'Escape' }],
    ['Space', { key: ' ', code: 'Space' }],
  ])('%s closes before any other key handler of the page hears it', async (_, init) => {
    const page = vi.fn()
    window.addEventListener('keydown', page)
    try {
      await open(a)
      window.dispatchEvent(new KeyboardEvent('keydown', { ...init, cancelable: true }))
      expect(wrapper!.emitted('close')).toHaveLength(1)
      expect(page).not.toHaveBeenCalled()
    } finally {
      window.removeEventListener('keydown', page)
    }
  })

  it('steps with the arrow keys to the neighbours in the list', async () => {
    await open(b, [a, b, c])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
    expect(wrapper!.emitted('navigate')).toEqual([[a], [c]])
    expect(find('quick-look-counter').text()).toContain('2 / 3')
  })

  it('has nothing to step to for a file that is not in the list', async () => {
    await open({ ...b, id: 99 }, [a, b, c])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
    expect(wrapper!.emitted('navigate')).toBeUndefined()
    expect(find('quick-look-counter').text()).toContain('1 / 3')
    expect(find('quick-look-back').attributes('disabled')).toBeDefined()
    expect(find('quick-look-next').attributes('disabled')).toBeDefined()
    expect(find('quick-look-next-arrow').exists()).toBe(false)
  })

  it('stops listening once closed', async () => {
    await open(a)
    await wrapper!.setProps({ show: false })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(wrapper!.emitted('close')).toBeUndefined()
  })
})

describe('actions', () => {
  it('asks to share the file shown', async () => {
    await open(a)
    await find('quick-look-share').trigger('click')
    expect(wrapper!.emitted('share')).toEqual([[a]])
  })

  it('drops a text that arrives after the file changed', async () => {
    let answerFirst: (v: unknown) => void = () => {}
    previews(
      () => new Promise((resolve) => (answerFirst = resolve)),
      () => Promise.resolve({ data: 'second' }),
    )
    await open(a, [a, b])
    await wrapper!.setProps({ file: b })
    await flushPromises()
    answerFirst({ data: 'first' })
    await flushPromises()
    expect(find('quick-look-text-body').text()).toBe('second')
  })
})

describe('a PDF inside the app', () => {
  const report = { id: 9, name: 'Report.pdf', type: 'pdf', size: 2048, hash: 'h9' }

  it('is downloaded once, then opened with the system viewer, with a notice of where it is', async () => {
    const bridge = installFakeBridge({ 'plugin:opener|open_path': () => null })
    const uploader = useTransfersStore()
    const downloadFile = vi.spyOn(uploader, 'downloadFile').mockImplementation(async () => {
      uploader.queue = [
        {
          id: 'd1',
          name: 'Report.pdf',
          size: 2048,
          progress: 0,
          status: 'queued',
          direction: 'download',
          localPath: '/home/u/Downloads/Report.pdf',
        },
      ]
      return 'd1'
    })
    const opened = () => bridge.calls.filter((c) => c.cmd === 'plugin:opener|open_path')
    await open(report)
    await find('quick-look-pdf-view').trigger('click')
    await flushPromises()
    expect(find('quick-look-pdf-view').attributes('disabled')).toBeDefined()
    await find('quick-look-pdf-view').trigger('click')
    expect(downloadFile).toHaveBeenCalledTimes(1)
    expect(opened()).toHaveLength(0)

    uploader.queue[0]!.status = 'completed'
    await flushPromises()
    expect(opened().map((c) => c.args)).toEqual([{ path: '/home/u/Downloads/Report.pdf' }])
    expect(find('quick-look-pdf-saved').text()).toBe(
      'Saved to /home/u/Downloads/Report.pdf and opened in your PDF viewer.',
    )
    await find('quick-look-pdf-view').trigger('click')
    await flushPromises()
    expect(downloadFile).toHaveBeenCalledTimes(1)
    expect(opened()).toHaveLength(2)
    bridge.uninstall()
  })

  it('says so when the download fails', async () => {
    const bridge = installFakeBridge({})
    const uploader = useTransfersStore()
    vi.spyOn(uploader, 'downloadFile').mockImplementation(async () => {
      uploader.queue = [
        {
          id: 'd2',
          name: 'Report.pdf',
          size: 1,
          progress: 0,
          status: 'failed',
          direction: 'download',
        },
      ]
      return 'd2'
    })
    await open(report)
    await find('quick-look-pdf-view').trigger('click')
    await flushPromises()
    expect(find('quick-look-pdf-failed').exists()).toBe(true)
    expect(bridge.calls.some((c) => c.cmd === 'plugin:opener|open_path')).toBe(false)
    bridge.uninstall()
  })
})

describe('the video address', () => {
  const video = { id: 12, name: 'clip.mp4', type: 'video', hash: 'h12' }
  const stream = 'https://cdn.example.test/v/12.m3u8'
  const preview = '/api/client/v1/drive/entries/h12/preview'
  it.each([
    ['a streamable video', { transcode_status: 'ready', stream_url: stream }, stream, false],
    [
      'a video of the vault',
      { transcode_status: 'ready', stream_url: stream, is_vault: true },
      preview,
      true,
    ],
    [
      'a video being made streamable',
      { transcode_status: 'processing', stream_url: stream },
      preview,
      true,
    ],
    ['a video without a stream', { transcode_status: 'ready' }, preview, true],
  ])('of %s is its own', async (_name, fields, path, streamed) => {
    localStorage.setItem('vantory_auth_token', '5|token')
    await open({ ...video, ...fields })
    const src = new URL(find('quick-look-video').find('source').attributes('src')!)
    expect(streamed ? src.pathname : src.href).toBe(path)
    if (streamed) expect(src.searchParams.get('stream')).toBe('1')
  })
})
