import type { DriveEntry } from '@vantory/types'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { defaultBaseUrl } from '@/api'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import DriveThumbnail from './DriveThumbnail.vue'
import { createThumbnailDbCache } from './thumbnailDb'
import type { ThumbnailService } from './thumbnailService'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

// Each test gets a fresh service behind the module's singleton.
const holder = vi.hoisted(() => ({ current: undefined as unknown as ThumbnailService }))
vi.mock('./thumbnailService', async (importOriginal) => {
  const real = await importOriginal<typeof import('./thumbnailService')>()
  const thumbnailService = new Proxy({} as ThumbnailService, {
    get: (_, name) => holder.current[name as keyof ThumbnailService],
  })
  return { ...real, thumbnailService }
})

const get = fakeApi.apiClient.get
const TOKEN = '7|secret'
const API_THUMB = `${defaultBaseUrl.replace(/\/+$/, '')}/api/client/v1/drive/entries/h1/preview?thumbnail=true&token=${encodeURIComponent(TOKEN)}`
const CDN = 'https://bucket.s3.eu-central-1.amazonaws.com/t/h1.webp'
const png = () => ({ data: new Blob(['png'], { type: 'image/png' }) })

/** A visibility observer the test drives. */
class FakeObserver {
  static all: FakeObserver[] = []
  observed: Element[] = []
  disconnected = false
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    FakeObserver.all.push(this)
  }
  observe(element: Element) {
    this.observed.push(element)
  }
  disconnect() {
    this.disconnected = true
  }
  unobserve() {}
  takeRecords() {
    return []
  }
  fire(isIntersecting: boolean) {
    const entries = this.observed.map((target) => ({
      target,
      isIntersecting,
      intersectionRatio: isIntersecting ? 1 : 0,
    }))
    this.callback(
      entries as unknown as IntersectionObserverEntry[],
      this as unknown as IntersectionObserver,
    )
  }
}

let wrappers: VueWrapper[] = []
function tile(file: DriveEntry, props: Record<string, unknown> = {}) {
  const wrapper = mount(DriveThumbnail, { props: { file, ...props } })
  wrappers.push(wrapper)
  return wrapper
}
const state = (w: VueWrapper) => w.get('[data-testid="drive-thumbnail"]').attributes('data-state')
const img = (w: VueWrapper) => w.find('[data-testid="thumbnail-image"]')

beforeEach(async () => {
  resetFakeApi()
  localStorage.clear()
  localStorage.setItem('vantory_auth_token', TOKEN)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  FakeObserver.all = []
  vi.stubGlobal('IntersectionObserver', FakeObserver)
  const { createThumbnailService } =
    await vi.importActual<typeof import('./thumbnailService')>('./thumbnailService')
  let n = 0
  holder.current = createThumbnailService({
    db: createThumbnailDbCache({ indexedDB: () => undefined }),
    createObjectUrl: () => `blob:test/${++n}`,
    revokeObjectUrl: () => {},
  })
})

afterEach(() => {
  for (const w of wrappers) w.unmount()
  wrappers = []
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('DriveThumbnail', () => {
  it('shows a known thumbnail address at once, as loaded', async () => {
    const w = tile({ name: 'a.png', hash: 'h1', has_thumbnail: true })
    await nextTick()
    expect(img(w).attributes('src')).toBe(API_THUMB)
    expect(img(w).classes()).toContain('opacity-100')
    expect(get).not.toHaveBeenCalled()
  })

  it('loads a thumbnail without an address once the tile comes within 300px', async () => {
    get.mockResolvedValue(png())
    const w = tile({ name: 'a.png', hash: 'h1' })
    await flushPromises()
    const [observer] = FakeObserver.all
    expect(observer!.options.rootMargin).toBe('300px')
    expect(observer!.observed).toEqual([w.element])
    observer!.fire(false)
    await flushPromises()
    expect(get).not.toHaveBeenCalled()
    observer!.fire(true)
    await flushPromises()
    expect(observer!.disconnected).toBe(true)
    expect(img(w).attributes('src')).toBe('blob:test/1')
    // Transparent above the shimmer until the image says it loaded.
    expect(img(w).classes()).toContain('opacity-0')
    expect(w.find('[data-testid="skeleton"]').exists()).toBe(true)
    await img(w).trigger('load')
    expect(img(w).classes()).toContain('opacity-100')
  })

  it('loads at once without a visibility observer', async () => {
    vi.stubGlobal('IntersectionObserver', undefined)
    get.mockResolvedValue(png())
    const w = tile({ name: 'clip.mp4', hash: 'h1' })
    await flushPromises()
    expect(img(w).attributes('src')).toBe('blob:test/1')
    expect(w.find('[data-testid="play-overlay"]').exists()).toBe(true)
  })

  it.each<[string, DriveEntry, () => void]>([
    ['no hash', { name: 'a.png', has_thumbnail: true }, () => {}],
    [
      'a load that gives none',
      { name: 'a.png', hash: 'h1' },
      () => get.mockRejectedValue(httpError(500)),
    ],
    [
      'a failed thumbnail',
      { name: 'a.png', hash: 'h1', has_thumbnail: true },
      () => {
        get.mockResolvedValue({ data: new Blob(['<html>'], { type: 'text/html' }) })
        void holder.current.loadThumbnail({ hash: 'h1' })
      },
    ],
  ])('shows the fallback tile for %s', async (_, file, arrange) => {
    arrange()
    await flushPromises()
    const w = tile(file)
    await flushPromises()
    FakeObserver.all[0]?.fire(true)
    await flushPromises()
    expect(state(w)).toBe('fallback')
    expect(w.find('[data-testid="fallback-tile"]').exists()).toBe(true)
    expect(img(w).exists()).toBe(false)
  })

  it('keeps waiting (no fallback) while an entry with a thumbnail loads', async () => {
    get.mockReturnValue(new Promise(() => {}))
    const w = tile({ name: 'a.png', hash: 'h9' })
    await flushPromises()
    FakeObserver.all[0]!.fire(true)
    await flushPromises()
    expect(state(w)).toBe('thumbnail')
    expect(w.find('[data-testid="skeleton"]').exists()).toBe(true)
  })

  it('shows a loaded address that never reports loading after 15 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.stubGlobal('IntersectionObserver', undefined)
    get.mockResolvedValue(png())
    const w = tile({ name: 'a.png', hash: 'h1' })
    await flushPromises()
    expect(img(w).classes()).toContain('opacity-0')
    await vi.advanceTimersByTimeAsync(14_999)
    expect(img(w).classes()).toContain('opacity-0')
    await vi.advanceTimersByTimeAsync(1)
    expect(img(w).classes()).toContain('opacity-100')
  })

  it('the image load stops the watchdog', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.stubGlobal('IntersectionObserver', undefined)
    get.mockResolvedValue(png())
    const w = tile({ name: 'a.png', hash: 'h1' })
    await flushPromises()
    expect(vi.getTimerCount()).toBe(1)
    await img(w).trigger('load')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('falls back once from a failing direct address to the API address, then to the tile', async () => {
    const file = { name: 'a.png', hash: 'h1', thumbnail_url: CDN }
    const w = tile(file)
    await nextTick()
    expect(img(w).attributes('src')).toBe(CDN)
    await img(w).trigger('error')
    expect(img(w).attributes('src')).toBe(API_THUMB)
    expect(img(w).classes()).toContain('opacity-0')
    await img(w).trigger('error')
    expect(state(w)).toBe('fallback')
    // The direct address is never used again in this window.
    const again = tile(file)
    await nextTick()
    expect(img(again).attributes('src')).toBe(API_THUMB)
  })

  it('an image error without a direct address ends in the fallback tile', async () => {
    const w = tile({ name: 'a.png', hash: 'h1', has_thumbnail: true })
    await nextTick()
    await img(w).trigger('error')
    expect(state(w)).toBe('fallback')
  })

  it('starts again for another hash, and when a thumbnail appears', async () => {
    get.mockRejectedValue(httpError(500))
    const w = tile({ name: 'a.png', hash: 'h1' })
    await flushPromises()
    FakeObserver.all[0]!.fire(true)
    await flushPromises()
    expect(state(w)).toBe('fallback')
    // The service now has a thumbnail: the failure is forgotten and its address shown.
    await w.setProps({ file: { name: 'a.png', hash: 'h1', has_thumbnail: true } })
    await flushPromises()
    expect(img(w).attributes('src')).toBe(API_THUMB)
    // Another entry in the same tile: loaded afresh.
    get.mockResolvedValue(png())
    await w.setProps({ file: { name: 'b.png', hash: 'h2' } })
    await flushPromises()
    FakeObserver.all.at(-1)!.fire(true)
    await flushPromises()
    expect(img(w).attributes('src')).toBe('blob:test/1')
  })

  it('drops a load that returns after the tile moved to another entry', async () => {
    let answer!: (value: unknown) => void
    get.mockReturnValueOnce(new Promise((ok) => (answer = ok)))
    get.mockReturnValueOnce(new Promise(() => {}))
    vi.stubGlobal('IntersectionObserver', undefined)
    const w = tile({ name: 'a.png', hash: 'h1' })
    await flushPromises()
    await w.setProps({ file: { name: 'b.png', hash: 'h2' } })
    await flushPromises()
    answer(png())
    await flushPromises()
    expect(get).toHaveBeenCalledTimes(2)
    expect(img(w).exists()).toBe(false)
    expect(state(w)).toBe('thumbnail')
  })

  it('stops its observer when unmounted', async () => {
    const w = tile({ name: 'a.png', hash: 'h1' })
    await flushPromises()
    w.unmount()
    wrappers = []
    expect(FakeObserver.all[0]!.disconnected).toBe(true)
  })

  it.each<[string, DriveEntry, string, string | null]>([
    ['a PDF', { name: 'report.pdf', hash: 'h' }, 'document-label', 'PDF'],
    ['a spreadsheet', { name: 'sheet.xlsx', hash: 'h' }, 'document-label', 'XLSX'],
    [
      'a document without extension',
      { name: 'notes', type: 'document', hash: 'h' },
      'document-label',
      'DOC',
    ],
    ['code', { name: '<b>main</b>.ts', hash: 'h' }, 'code-name', '<b>main</b>.ts'],
    [
      'code named with a control',
      { name: 'main\u202Est.ts', hash: 'h' },
      'code-name',
      'main[U+202E]st.ts',
    ],
  ])('draws %s as its kind', async (_, file, testid, text) => {
    const w = tile(file)
    await flushPromises()
    expect(w.get(`[data-testid="${testid}"]`).text()).toBe(text)
    expect(w.find('b').exists()).toBe(false)
  })

  it.each([
    ['md', 'grid', true, true],
    ['none', 'grid', false, true],
    ['md', 'list', true, false],
  ])(
    'a video tile with play icon %s in the %s layout',
    async (playIconSize, variant, play, badge) => {
      const w = tile(
        { name: 'clip.mp4', hash: 'h1', has_thumbnail: true, duration: 75 },
        { playIconSize, variant },
      )
      await nextTick()
      expect(w.find('[data-testid="play-overlay"]').exists()).toBe(play)
      const duration = w.find('[data-testid="duration-badge"]')
      expect(duration.exists()).toBe(badge)
      if (badge) expect(duration.text()).toBe('1:15')
    },
  )

  it.each([
    [{ variant: 'list' }, ['h-10', 'w-10'], undefined],
    [{ size: 'custom', aspectRatio: '16 / 9' }, ['h-full', 'w-full'], '16 / 9'],
    [{}, ['w-full', 'aspect-square'], undefined],
  ])('lays out %o', async (props, classes, ratio) => {
    const w = tile({ name: 'x.bin', hash: 'h' }, props)
    const root = w.get('[data-testid="drive-thumbnail"]')
    for (const c of classes) expect(root.classes()).toContain(c)
    expect((root.element as HTMLElement).style.aspectRatio || undefined).toBe(ratio)
  })
})
