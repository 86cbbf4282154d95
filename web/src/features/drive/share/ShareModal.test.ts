// The share dialog against a faked service: which link it takes or creates, what a save sends and
// when, the two-click revoke, the QR image, and answers that come too late for the entry shown.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { AxiosError, AxiosHeaders } from 'axios'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import ShareModal from './ShareModal.vue'

vi.mock('@/api/client', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>
const post = fakeApi.apiClient.post as ReturnType<typeof vi.fn>
const put = fakeApi.apiClient.put as ReturnType<typeof vi.fn>
const del = fakeApi.apiClient.delete as ReturnType<typeof vi.fn>

const report = { id: 8, name: 'Report.pdf', type: 'pdf' }
const plans = { id: 9, name: 'Plans', type: 'folder' }
const link = (over: object = {}) => ({
  id: 70,
  token: 'tok70',
  permission: 'view',
  expires_at: null,
  user_id: null,
  ...over,
})

let wrapper: VueWrapper | undefined
const find = (testid: string) => wrapper!.find(`[data-testid="${testid}"]`)
const linkShown = () => (find('share-link').element as HTMLInputElement).value

async function open(file: Record<string, unknown>) {
  wrapper = mount(ShareModal, { props: { file, show: true }, attachTo: document.body })
  await flushPromises()
}

beforeEach(() => {
  resetFakeApi()
  get.mockResolvedValue({ data: { shares: [] } })
  post.mockImplementation(async (path: string) =>
    path.endsWith('/reroll') ? { data: { token: 'fresh' } } : { data: { share: link() } },
  )
  put.mockImplementation(async () => ({ data: { share: link() } }))
  del.mockResolvedValue({ data: {} })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('opening', () => {
  it('creates a view link for an entry without one', async () => {
    get.mockResolvedValue({
      data: [
        link({ id: 1, user_id: 5 }),
        link({ id: 2, is_active: false }),
        link({ id: 3, token: '' }),
      ],
    })
    await open(report)
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/share', {
      drive_entry_id: 8,
      type: 'link',
      permission: 'view',
    })
    expect(linkShown()).toMatch(/\/s\/tok70$/)
    expect(find('share-active').exists()).toBe(true)
  })

  it('takes the link it finds, with the protection as a switch and the expiry by hours left', async () => {
    const in30h = new Date(Date.now() + 30 * 3_600_000).toISOString()
    get.mockResolvedValue({
      data: { shares: [link({ token: 'kept', password: 'protected', expires_at: in30h })] },
    })
    await open(report)
    expect(post).not.toHaveBeenCalled()
    expect(linkShown()).toMatch(/\/s\/kept$/)
    expect(find('share-password-switch').attributes('aria-checked')).toBe('true')
    expect((find('share-password').element as HTMLInputElement).value).toBe('')
    expect(find('share-expiry-7d').attributes('aria-pressed')).toBe('true')
  })

  it('drops the answer for an entry the dialog no longer shows', async () => {
    let answerFirst: (value: unknown) => void = () => {}
    get.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
    get.mockResolvedValueOnce({ data: [link({ token: 'plans-link' })] })
    await open(report)
    await wrapper!.setProps({ file: plans })
    await flushPromises()
    answerFirst({ data: [link({ token: 'report-link' })] })
    await flushPromises()
    expect(linkShown()).toMatch(/\/s\/plans-link$/)
    expect(find('share-entry-name').text()).toBe('Plans')
    expect(post).not.toHaveBeenCalled()
  })

  it('shows the service message when loading fails', async () => {
    get.mockRejectedValue({ response: { data: { message: 'Entry not found.' } } })
    await open(report)
    expect(find('share-error').text()).toContain('Entry not found.')
  })
})

describe('the links the user shares', () => {
  it.each<[string, unknown, string[], number]>([
    ['a link made on opening', { shares: [] }, [], 1],
    ['a link found on opening', [link()], [], 0],
    ['a link found and revoked', [link()], ['share-revoke', 'share-revoke'], 1],
    ['a failed creation', 'fails', [], 0],
  ])('says they changed after %s', async (_, shares, clicks, changes) => {
    if (shares === 'fails') post.mockRejectedValue({ response: { data: { message: 'No.' } } })
    else get.mockResolvedValue({ data: shares })
    await open(report)
    for (const testid of clicks) await find(testid).trigger('click')
    await flushPromises()
    expect(wrapper!.emitted('links-changed') ?? []).toHaveLength(changes)
  })
})

describe('saving', () => {
  it('saves a typed password 500 ms after the fourth character, and removes it at once', async () => {
    vi.useFakeTimers()
    get.mockResolvedValue({ data: [link()] })
    await open(report)
    await find('share-password-switch').trigger('click')
    expect(put).not.toHaveBeenCalled()
    await find('share-password').setValue('abc')
    await vi.advanceTimersByTimeAsync(1000)
    expect(put).not.toHaveBeenCalled()
    await find('share-password').setValue('abcd')
    await vi.advanceTimersByTimeAsync(499)
    expect(put).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(put).toHaveBeenLastCalledWith('/api/client/v1/drive/share/70', {
      permission: 'view',
      expires_at: null,
      password: 'abcd',
    })
    await find('share-password').setValue('')
    await vi.advanceTimersByTimeAsync(500)
    expect(put).toHaveBeenCalledTimes(2)
    expect(put.mock.calls[1][1]).toEqual({ permission: 'view', expires_at: null })
    await find('share-password-switch').trigger('click')
    await flushPromises()
    expect(put).toHaveBeenCalledTimes(3)
    expect(put.mock.calls[2][1]).toMatchObject({ remove_password: true })
  })

  it('says a short password is not saved and shows the link open until a password is', async () => {
    vi.useFakeTimers()
    get.mockResolvedValue({ data: [link()] })
    put.mockImplementation(async (_path: string, body: { password?: string }) => ({
      data: { share: link(body.password ? { password: 'protected' } : {}) },
    }))
    await open(report)
    expect(find('share-protection').exists()).toBe(false)
    await find('share-password-switch').trigger('click')
    await find('share-password').setValue('abc')
    await vi.advanceTimersByTimeAsync(1000)
    expect(put).not.toHaveBeenCalled()
    expect(find('share-password-short').text()).toBe(
      'A password needs at least 4 characters; this one is not saved.',
    )
    expect(find('share-protection').attributes('data-protected')).toBe('false')
    await find('share-password').setValue('abcd')
    expect(find('share-password-short').exists()).toBe(false)
    expect(find('share-protection').attributes('data-protected')).toBe('false')
    await vi.advanceTimersByTimeAsync(500)
    expect(find('share-protection').attributes('data-protected')).toBe('true')
    await find('share-password-switch').trigger('click')
    await flushPromises()
    expect(find('share-protection').exists()).toBe(false)
  })

  it('shows the expiry date the service saved', async () => {
    get.mockResolvedValue({ data: [link()] })
    put.mockResolvedValue({ data: { share: link({ expires_at: '2031-05-04T10:00:00Z' }) } })
    await open(report)
    expect(find('share-expires-on').text()).toBe('The link does not expire.')
    await find('share-expiry-7d').trigger('click')
    await flushPromises()
    expect(find('share-expires-on').text()).toMatch(/^The link expires on .*2031.*\.$/)
  })

  it("keeps a folder's edit permission on an expiry change", async () => {
    get.mockResolvedValue({ data: [link({ permission: 'edit' })] })
    await open(plans)
    await find('share-expiry-24h').trigger('click')
    await flushPromises()
    const body = put.mock.calls[0][1]
    expect(body.permission).toBe('edit')
    expect(Date.parse(body.expires_at) - Date.now()).toBeGreaterThan(23 * 3_600_000)
  })

  it('logs a failed save by message and status, never the password it sent', async () => {
    get.mockResolvedValue({ data: [link()] })
    const config = { headers: new AxiosHeaders(), data: '{"password":"s3cret-pass"}' }
    const response = { status: 500, statusText: '', headers: {}, config, data: {} }
    put.mockRejectedValue(
      new AxiosError('Request failed', 'ERR_BAD_RESPONSE', config, {}, response),
    )
    vi.useFakeTimers()
    await open(report)
    await find('share-password-switch').trigger('click')
    await find('share-password').setValue('s3cret-pass')
    await vi.advanceTimersByTimeAsync(500)
    const logged = (console.error as ReturnType<typeof vi.fn>).mock.calls
    expect(logged).toHaveLength(1)
    expect(logged[0][0]).toBe('Failed to update share settings:')
    expect(logged[0].map(String).join(' ')).toContain('status 500')
    expect(JSON.stringify(logged.flat().map(String))).not.toContain('s3cret')
    for (const arg of logged[0]) expect(typeof arg).toBe('string')
    expect(find('share-error').exists()).toBe(false)
  })
})

describe('revoking', () => {
  it('needs a second click within 3500 ms; after 4 s the click only arms again', async () => {
    vi.useFakeTimers()
    get.mockResolvedValue({ data: [link()] })
    await open(report)
    await find('share-revoke').trigger('click')
    expect(find('share-revoke').text()).toContain('Confirm Revoke?')
    await vi.advanceTimersByTimeAsync(4000)
    expect(find('share-revoke').text()).toContain('Revoke Link')
    await find('share-revoke').trigger('click')
    expect(del).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(3000)
    await find('share-revoke').trigger('click')
    await flushPromises()
    expect(del).toHaveBeenCalledWith('/api/client/v1/drive/share/70')
    expect(find('share-revoked').exists()).toBe(true)
    expect(find('share-link').exists()).toBe(false)
  })
})

describe('the QR code', () => {
  it('draws the link as an image whose markup holds numbers, not the link', async () => {
    get.mockResolvedValue({ data: [link({ token: 'qr-token-xyz' })] })
    await open(report)
    expect(find('share-qr').exists()).toBe(false)
    await find('share-qr-toggle').trigger('click')
    const src = find('share-qr').attributes('src')!
    expect(src.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true)
    const svg = decodeURIComponent(src.slice(src.indexOf(',') + 1))
    expect(svg).toMatch(/^<svg [^>]*viewBox="0 0 144 144"/)
    expect(svg).not.toContain('qr-token-xyz')
  })

  it('changes with a new token', async () => {
    get.mockResolvedValue({ data: [link()] })
    await open(report)
    await find('share-qr-toggle').trigger('click')
    const before = find('share-qr').attributes('src')
    await find('share-reroll').trigger('click')
    await flushPromises()
    expect(linkShown()).toMatch(/\/s\/fresh$/)
    expect(find('share-qr').attributes('src')).not.toBe(before)
  })
})
