import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { TOKEN_KEY, useAuthStore } from '@/features/session/authStore'
import { useMaintenanceStore } from '@/features/maintenance/maintenanceStore'
import { FAKE_BASE_URL, fakeApi, resetFakeApi } from '@/testing/fakeApi'
import MaintenanceModal from './MaintenanceModal.vue'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)

let fake: FakeBridge | undefined

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
})

afterEach(() => {
  fake?.uninstall()
  fake = undefined
  useMaintenanceStore().$dispose()
})

function render({ signedIn = false } = {}) {
  if (signedIn) localStorage.setItem(TOKEN_KEY, '1|t')
  useAuthStore()
  return { wrapper: mount(MaintenanceModal), maintenance: useMaintenanceStore() }
}

const modal = (wrapper: ReturnType<typeof mount>) =>
  wrapper.find('[data-testid="maintenance-modal"]')

describe('MaintenanceModal', () => {
  it.each([
    ['maintenance', false, false, 'maintenance'],
    ['unreachable, signed in', true, true, 'unreachable'],
    ['unreachable, signed out', true, false, null],
  ])('%s shows the %s view', async (_case, unreachable, signedIn, view) => {
    const { wrapper, maintenance } = render({ signedIn })
    if (unreachable) maintenance.setUnreachable(true)
    else maintenance.setUnderMaintenance(true)
    await nextTick()
    expect(modal(wrapper).exists()).toBe(view !== null)
    if (view) expect(modal(wrapper).attributes('data-view')).toBe(view)
    if (view === 'unreachable') {
      expect(wrapper.text()).toContain("Can't Reach Vantory")
      expect(wrapper.find('[data-testid="maintenance-check-error"]').exists()).toBe(false)
    }
  })

  it('shows the announcement and a countdown whose bar empties over the announced wait', async () => {
    vi.useFakeTimers()
    const { wrapper, maintenance } = render()
    maintenance.setUnderMaintenance(true, 'Database upgrade', 120)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(wrapper.get('[data-testid="maintenance-announcement"]').text()).toContain(
      'Database upgrade',
    )
    expect(wrapper.get('[data-testid="maintenance-countdown-chip"]').text()).toBe('90s')
    expect(wrapper.get('[data-testid="maintenance-countdown"]').text()).toContain(
      'Estimated completion in 90 seconds',
    )
    expect(wrapper.get('[data-testid="maintenance-countdown-bar"]').attributes('style')).toContain(
      'width: 75%',
    )
    vi.useRealTimers()
  })

  it('without a message or wait shows neither announcement nor countdown; a failed check shows its error', async () => {
    const { wrapper, maintenance } = render()
    maintenance.setUnderMaintenance(true)
    maintenance.setUnreachable(true)
    await nextTick()
    expect(modal(wrapper).attributes('data-view')).toBe('maintenance')
    expect(wrapper.find('[data-testid="maintenance-announcement"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="maintenance-countdown"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="maintenance-check-error"]').text()).toBe(
      'Could not reach server. Please check your network connection.',
    )
  })

  it('disables the check button and spins its icon while checking', async () => {
    let answer!: (value: unknown) => void
    fakeApi.apiClient.get.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const { wrapper, maintenance } = render()
    maintenance.setUnderMaintenance(true)
    await nextTick()
    await wrapper.get('[data-testid="maintenance-check"]').trigger('click')
    const button = wrapper.get('[data-testid="maintenance-check"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.text()).toBe('Checking...')
    expect(wrapper.get('[data-testid="maintenance-check-icon"]').classes()).toContain(
      'animate-spin',
    )
    answer({ status: 200, data: {} })
    await vi.waitFor(() => expect(modal(wrapper).exists()).toBe(false), { timeout: 15_000 })
  })

  it('opens the service site, in a new window when the opener fails', async () => {
    fake = installFakeBridge({
      set_auth_state: () => null,
      'plugin:opener|open_url': () => {
        throw 'no handler'
      },
    })
    const opened = vi.spyOn(window, 'open').mockReturnValue(null)
    const { wrapper, maintenance } = render()
    maintenance.setUnderMaintenance(true)
    await nextTick()
    await wrapper.get('[data-testid="maintenance-open-status"]').trigger('click')
    await vi.waitFor(() => expect(opened).toHaveBeenCalledWith(FAKE_BASE_URL, '_blank'), {
      timeout: 15_000,
    })
    expect(fake.calls.find((c) => c.cmd === 'plugin:opener|open_url')?.args).toEqual({
      url: FAKE_BASE_URL,
    })
  })
})
