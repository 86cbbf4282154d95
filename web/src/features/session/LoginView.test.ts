import { flushPromises, mount } from '@vue/test-utils'
import { AxiosError } from 'axios'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import type { ClientSettings } from '@vantory/types'
import { useAuthStore } from '@/features/session/authStore'
import { useMaintenanceStore } from '@/features/maintenance/maintenanceStore'
import { FAKE_BASE_URL, fakeApi, resetFakeApi } from '@/testing/fakeApi'
import LoginView from './LoginView.vue'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)

let fake: FakeBridge | undefined

const settingsAnswer = (fields: Partial<ClientSettings>) =>
  fakeApi.apiClient.get.mockResolvedValue({ data: { registration_enabled: true, ...fields } })

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
})

afterEach(() => {
  fake?.uninstall()
  fake = undefined
})

async function render() {
  const wrapper = mount(LoginView)
  await flushPromises()
  return { wrapper, auth: useAuthStore() }
}

const has = (wrapper: ReturnType<typeof mount>, id: string) =>
  wrapper.find(`[data-testid="${id}"]`).exists()

describe('LoginView', () => {
  it('clears the unreachable mark and reloads the client settings when shown', async () => {
    const maintenance = useMaintenanceStore()
    maintenance.setUnreachable(true)
    settingsAnswer({ social_google_enabled: true })
    await render()
    expect(maintenance.isUnreachable).toBe(false)
    expect(fakeApi.apiClient.get).toHaveBeenCalledWith('/api/client/v1/settings')
  })

  it.each([
    [{}, []],
    [
      {
        social_google_enabled: true,
        social_apple_enabled: true,
        social_facebook_enabled: true,
        social_twitter_enabled: true,
      },
      ['apple', 'google', 'twitter', 'facebook'],
    ],
    [{ social_facebook_enabled: true }, ['facebook']],
  ])('social switches %o give the buttons %o', async (switches, providers) => {
    settingsAnswer(switches)
    const { wrapper } = await render()
    expect(has(wrapper, 'social-auth')).toBe(providers.length > 0)
    expect(wrapper.findAll('[data-provider]').map((b) => b.attributes('data-provider'))).toEqual(
      providers,
    )
  })

  it('switches to registration only when the service allows it, keeping the typed e-mail', async () => {
    settingsAnswer({ registration_enabled: false })
    const { wrapper, auth } = await render()
    expect(has(wrapper, 'mode-switch')).toBe(false)

    auth.appSettings = { ...auth.appSettings, registration_enabled: true }
    await flushPromises()
    await wrapper.get('input[type="email"]').setValue('ada@example.test')
    await wrapper.get('[data-testid="mode-switch-button"]').trigger('click')
    expect(wrapper.get('[data-testid="login-submit"]').text()).toBe('Create Account')
    expect(wrapper.findAll('input[type="password"]')).toHaveLength(2)
    expect((wrapper.get('input[type="email"]').element as HTMLInputElement).value).toBe(
      'ada@example.test',
    )
    expect(has(wrapper, 'forgot-password')).toBe(false)
  })

  it('submits the sign-in and shows the service message', async () => {
    fakeApi.apiClient.post.mockRejectedValue(
      Object.assign(new Error('422'), {
        response: { status: 422, data: { message: 'Wrong password.' } },
      }),
    )
    const { wrapper, auth } = await render()
    const login = vi.spyOn(auth, 'login')
    await wrapper.get('input[type="email"]').setValue('ada@example.test')
    await wrapper.get('input[type="password"]').setValue('secret')
    await wrapper.get('[data-testid="login-form"]').trigger('submit')
    await flushPromises()
    expect(login).toHaveBeenCalledWith('ada@example.test', 'secret')
    expect(wrapper.get('[data-testid="login-error"]').text()).toBe('Wrong password.')
  })

  it('says which service could not be reached and tries again', async () => {
    fakeApi.apiClient.post.mockRejectedValueOnce(new AxiosError('Network Error', 'ERR_NETWORK'))
    const { wrapper } = await render()
    await wrapper.get('input[type="email"]').setValue('ada@example.test')
    await wrapper.get('input[type="password"]').setValue('secret')
    await wrapper.get('[data-testid="login-form"]').trigger('submit')
    await flushPromises()
    expect(wrapper.get('[data-testid="login-error"]').text()).toBe(
      `The Vantory service at ${FAKE_BASE_URL} could not be reached. Check your connection and try again.`,
    )
    fakeApi.apiClient.post.mockRejectedValueOnce(
      Object.assign(new Error('422'), {
        response: { status: 422, data: { message: 'Wrong password.' } },
      }),
    )
    await wrapper.get('[data-testid="login-retry"]').trigger('click')
    await flushPromises()
    expect(fakeApi.apiClient.post).toHaveBeenCalledTimes(2)
    expect(fakeApi.apiClient.post.mock.calls[1]![1]).toMatchObject({ email: 'ada@example.test' })
    expect(wrapper.get('[data-testid="login-error"]').text()).toBe('Wrong password.')
    expect(has(wrapper, 'login-retry')).toBe(false)
  })

  it('while waiting for the browser: no form, Enter on an empty code does nothing, a code is exchanged', async () => {
    const { wrapper, auth } = await render()
    auth.isWaitingForSocialAuth = true
    auth.isLoading = true
    auth.error = 'hidden meanwhile'
    await flushPromises()
    expect(has(wrapper, 'login-form')).toBe(false)
    expect(has(wrapper, 'login-error')).toBe(false)

    const exchange = vi.spyOn(auth, 'exchangeSocialCode').mockResolvedValue(true)
    const field = wrapper.get('[data-testid="pasted-code"]')
    await field.setValue('   ')
    await field.trigger('keydown', { key: 'Enter' })
    expect(exchange).not.toHaveBeenCalled()

    await field.setValue('  abc  ')
    expect(wrapper.get('[data-testid="submit-code"]').attributes('disabled')).toBeDefined()
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(exchange).toHaveBeenCalledWith('abc')
    expect((field.element as HTMLInputElement).value).toBe('')

    const cancel = vi.spyOn(auth, 'cancelSocialLogin')
    await wrapper.get('[data-testid="cancel-social"]').trigger('click')
    expect(cancel).toHaveBeenCalled()
  })

  it('opens the password reset page, in a new window when the opener fails', async () => {
    fake = installFakeBridge({
      set_auth_state: () => null,
      'plugin:opener|open_url': () => {
        throw 'no handler'
      },
    })
    const opened = vi.spyOn(window, 'open').mockReturnValue(null)
    const { wrapper } = await render()
    await wrapper.get('[data-testid="forgot-password"]').trigger('click')
    await flushPromises()
    const url = `${FAKE_BASE_URL}/forgot-password`
    expect(fake.calls.find((c) => c.cmd === 'plugin:opener|open_url')?.args).toEqual({ url })
    expect(opened).toHaveBeenCalledWith(url, '_blank')
  })
})
