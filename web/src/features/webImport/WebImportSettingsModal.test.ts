// The credentials dialog with the service and the sign-in window stood in for.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, httpError } from '@/testing/fakeApi'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)
const { default: WebImportSettingsModal } = await import('./WebImportSettingsModal.vue')
const { get, post } = fakeApi.apiClient
const del = fakeApi.apiClient.delete

let bridge: FakeBridge
let capture: () => unknown
let wrapper: VueWrapper

const credential = (fields: Record<string, unknown>) => ({
  providers: {
    instagram: {
      connected: true,
      status: 'active',
      account_username: 'alice',
      account_avatar_url: null,
      last_verified_at: '2026-03-04T10:00:00Z',
      ...fields,
    },
  },
})

beforeEach(() => {
  vi.useFakeTimers()
  get.mockReset()
  post.mockReset()
  del.mockReset()
  get.mockResolvedValue({ status: 200, data: { providers: {} } })
  capture = () => ({
    cookies: { sessionid: 's', ds_user_id: '42' },
    account_username: 'alice',
    account_avatar_url: '',
    provider_user_id: '42',
  })
  bridge = installFakeBridge({
    capture_instagram_cookies: () => capture(),
    cancel_instagram_login: () => null,
  })
})
afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
  vi.useRealTimers()
})

async function open() {
  wrapper = mount(WebImportSettingsModal, { props: { show: true } })
  await flushPromises()
}
const status = () => wrapper.get('[data-testid=instagram-status]').text()

describe('the Instagram card', () => {
  it.each([
    [{}, 'Connected @alice', true],
    [{ account_username: null }, 'Connected', true],
    [{ status: 'expired' }, 'Session Expired', true],
    [{ connected: false }, 'Not Connected', false],
  ])('%j reads %s', async (fields, text, reconnect) => {
    get.mockResolvedValue({ status: 200, data: credential(fields) })
    await open()
    expect(status()).toBe(text)
    expect(wrapper.find('[data-testid=instagram-reconnect]').exists()).toBe(reconnect)
    expect(wrapper.find('[data-testid=instagram-connect]').exists()).toBe(!reconnect)
    expect(wrapper.find('[data-testid=instagram-expired]').exists()).toBe(
      text === 'Session Expired',
    )
  })

  it('shows an unreadable last-verified date as sent', async () => {
    get.mockResolvedValue({ status: 200, data: credential({ last_verified_at: 'yesterday' }) })
    await open()
    expect(wrapper.get('[data-testid=last-verified]').text()).toBe('Last verified: yesterday')
  })

  it('a failed load says so', async () => {
    get.mockRejectedValue(httpError(500, {}))
    await open()
    expect(wrapper.get('[data-testid=web-import-settings-error]').text()).toBe(
      'Request failed with status code 500',
    )
  })
})

describe('connecting', () => {
  it('sends the captured session and shows the account for five seconds', async () => {
    post.mockResolvedValue({
      status: 200,
      data: { credential: credential({}).providers.instagram },
    })
    await open()
    await wrapper.get('[data-testid=instagram-connect]').trigger('click')
    await flushPromises()
    expect(post).toHaveBeenCalledWith(
      '/api/client/v1/drive/remote-downloads/credentials/instagram',
      {
        cookies: { sessionid: 's', ds_user_id: '42' },
        account_username: 'alice',
        account_avatar_url: null,
        provider_user_id: '42',
      },
    )
    expect(status()).toBe('Connected @alice')
    expect(wrapper.get('[data-testid=web-import-settings-success]').text()).toBe(
      'Instagram account @alice connected and synced successfully!',
    )
    await vi.advanceTimersByTimeAsync(5000)
    expect(wrapper.find('[data-testid=web-import-settings-success]').exists()).toBe(false)
  })

  it.each([
    ['an empty cookie map', () => ({ cookies: {} }), 'No Instagram session cookies were detected.'],
    ['a closed window', () => Promise.reject('Instagram sign-in window was closed.'), null],
    [
      'another failure',
      () => Promise.reject('Failed to open Instagram sign-in window: x'),
      'Failed to open Instagram sign-in window: x',
    ],
  ])('%s', async (_what, captured, error) => {
    capture = captured
    await open()
    await wrapper.get('[data-testid=instagram-connect]').trigger('click')
    await flushPromises()
    expect(post).not.toHaveBeenCalled()
    const banner = wrapper.find('[data-testid=web-import-settings-error]')
    expect(banner.exists() ? banner.text() : null).toBe(error)
  })

  it('closing while signing in cancels the sign-in', async () => {
    capture = () => new Promise(() => {})
    await open()
    await wrapper.get('[data-testid=instagram-connect]').trigger('click')
    expect(wrapper.find('[data-testid=web-import-signing-in]').exists()).toBe(true)
    await wrapper.get('[data-testid=web-import-settings-close]').trigger('click')
    expect(bridge.calls.map((c) => c.cmd)).toContain('cancel_instagram_login')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

describe('disconnecting', () => {
  it('forgets the account and says so for four seconds', async () => {
    get.mockResolvedValue({ status: 200, data: credential({}) })
    del.mockResolvedValue({ status: 200, data: { success: true } })
    await open()
    await wrapper.get('[data-testid=instagram-disconnect]').trigger('click')
    await flushPromises()
    expect(del).toHaveBeenCalledWith('/api/client/v1/drive/remote-downloads/credentials/instagram')
    expect(status()).toBe('Not Connected')
    expect(wrapper.get('[data-testid=web-import-settings-success]').text()).toBe(
      'INSTAGRAM credentials disconnected successfully.',
    )
    await vi.advanceTimersByTimeAsync(4000)
    expect(wrapper.find('[data-testid=web-import-settings-success]').exists()).toBe(false)
  })

  it('a delete the service refuses keeps the account and says it failed', async () => {
    get.mockResolvedValue({ status: 200, data: credential({}) })
    del.mockResolvedValue({ status: 200, data: { success: false } })
    await open()
    await wrapper.get('[data-testid=instagram-disconnect]').trigger('click')
    await flushPromises()
    expect(status()).toBe('Connected @alice')
    expect(wrapper.get('[data-testid=web-import-settings-error]').text()).toBe(
      'Failed to disconnect account',
    )
    expect(wrapper.find('[data-testid=web-import-settings-success]').exists()).toBe(false)
  })
})
