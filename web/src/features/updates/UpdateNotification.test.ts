import { mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import UpdateNotification from './UpdateNotification.vue'

const state = vi.hoisted(() => ({ linux: false }))

vi.mock('@/features/updates/updater', () => ({
  isUpdateAvailable: ref(false),
  isDownloadingUpdate: ref(false),
  isInstallingUpdate: ref(false),
  updateProgress: ref(0),
  updateStatusText: ref(''),
  upToDateMessage: ref<string | null>(null),
  updateInfo: ref<{ version: string; notes: string; date: string } | null>(null),
  updateError: ref<string | null>(null),
  updateCheckFailed: ref(false),
  dismissUpToDateMessage: vi.fn(),
  dismissUpdateCheckFailure: vi.fn(),
  dismissUpdatePrompt: vi.fn(),
  installUpdate: vi.fn(),
  get isLinux() {
    return state.linux
  },
}))

const updater = await import('@/features/updates/updater')
const s = updater as unknown as {
  [
    K in
      | 'isUpdateAvailable'
      | 'isDownloadingUpdate'
      | 'isInstallingUpdate'
      | 'updateProgress'
      | 'updateStatusText'
      | 'upToDateMessage'
      | 'updateInfo'
      | 'updateError'
      | 'updateCheckFailed'
  ]: { value: unknown }
}

beforeEach(() => {
  vi.clearAllMocks()
  state.linux = false
  s.isUpdateAvailable.value = false
  s.isDownloadingUpdate.value = false
  s.isInstallingUpdate.value = false
  s.updateProgress.value = 0
  s.updateStatusText.value = ''
  s.upToDateMessage.value = null
  s.updateInfo.value = { version: '1.5.0', notes: 'Faster sync', date: '2026-03-01' }
  s.updateError.value = null
  s.updateCheckFailed.value = false
})

const available = () => {
  s.isUpdateAvailable.value = true
  return mount(UpdateNotification)
}

describe('UpdateNotification', () => {
  it('shows nothing while idle', () => {
    expect(mount(UpdateNotification).find('[data-testid$="-card"]').exists()).toBe(false)
  })

  it('shows the up-to-date card until a release is available, and closes it', async () => {
    s.upToDateMessage.value = 'You are running the latest version of Vantory.'
    const wrapper = mount(UpdateNotification)
    const card = wrapper.get('[data-testid="up-to-date-card"]')
    expect(card.text()).toContain('Up to Date')
    expect(card.text()).toContain('You are running the latest version of Vantory.')
    expect(card.classes()).toEqual(expect.arrayContaining(['fixed', 'right-4', 'bottom-4', 'z-50']))

    await wrapper.get('[data-testid="up-to-date-close"]').trigger('click')
    expect(updater.dismissUpToDateMessage).toHaveBeenCalledTimes(1)

    s.isUpdateAvailable.value = true
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-testid="up-to-date-card"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="update-card"]').exists()).toBe(true)
  })

  it.each([
    ['its own text', 'manifest not found', 'manifest not found'],
    ['no text of its own', 'Could not check for updates', null],
  ])('shows a failed visible check with %s, and closes it', async (_name, error, text) => {
    s.updateError.value = error
    s.updateCheckFailed.value = true
    const wrapper = mount(UpdateNotification)
    const card = wrapper.get('[data-testid="check-failed-card"]')
    expect(card.classes()).toEqual(expect.arrayContaining(['fixed', 'right-4', 'bottom-4', 'z-50']))
    expect(card.attributes('role')).toBe('alert')
    expect(card.find('p').text()).toBe('Could not check for updates')
    const shown = wrapper.find('[data-testid="check-failed-text"]')
    expect(shown.exists() ? shown.text() : null).toBe(text)
    expect(wrapper.find('[data-testid="up-to-date-card"]').exists()).toBe(false)

    await wrapper.get('[data-testid="check-failed-close"]').trigger('click')
    expect(updater.dismissUpdateCheckFailure).toHaveBeenCalledTimes(1)

    // With a release known, the error shows in the update card instead.
    s.isUpdateAvailable.value = true
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-testid="check-failed-card"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="update-error"]').text()).toBe(error)
  })

  it('offers the found release with its notes, Later and Update & Restart', async () => {
    const wrapper = available()
    expect(wrapper.get('[data-testid="update-card"]').text()).toContain('Update Available')
    expect(wrapper.get('[data-testid="update-version"]').text()).toBe('v1.5.0')
    expect(wrapper.get('[data-testid="update-notes"]').text()).toBe('Faster sync')
    expect(wrapper.find('[data-testid="update-error"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="update-progress"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="update-install"]').text()).toBe('Update & Restart')

    await wrapper.get('[data-testid="update-later"]').trigger('click')
    await wrapper.get('[data-testid="update-close"]').trigger('click')
    await wrapper.get('[data-testid="update-install"]').trigger('click')
    expect(updater.dismissUpdatePrompt).toHaveBeenCalledTimes(2)
    expect(updater.installUpdate).toHaveBeenCalledTimes(1)
  })

  it('shows the error and leaves out missing notes; on Linux offers the packages page', () => {
    state.linux = true
    s.updateInfo.value = { version: '1.5.0', notes: '', date: '' }
    s.updateError.value = 'signature mismatch'
    const wrapper = available()
    expect(wrapper.find('[data-testid="update-notes"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="update-error"]').text()).toBe('signature mismatch')
    expect(wrapper.get('[data-testid="update-install"]').text()).toBe('View Linux Packages')
  })

  it.each([
    [
      'downloading',
      true,
      false,
      'Downloading update (42%)...',
      'Downloading update (42%)...',
      '42%',
    ],
    ['downloading, no status yet', true, false, '', 'Downloading update...', '42%'],
    ['installing, no status yet', false, true, '', 'Installing update...', null],
  ])(
    'while %s shows progress in place of the buttons',
    (_name, downloading, installing, status, line, percent) => {
      s.isDownloadingUpdate.value = downloading
      s.isInstallingUpdate.value = installing
      s.updateStatusText.value = status
      s.updateProgress.value = 42
      const wrapper = available()

      expect(wrapper.get('[data-testid="update-status"]').text()).toBe(line)
      const shownPercent = wrapper.find('[data-testid="update-percent"]')
      expect(shownPercent.exists() ? shownPercent.text() : null).toBe(percent)
      const bar = wrapper.find('[data-testid="update-bar"]')
      expect(bar.exists()).toBe(downloading)
      if (downloading) expect(bar.attributes('style')).toContain('width: 42%')
      expect(wrapper.find('[data-testid="update-install"]').exists()).toBe(false)
      expect(wrapper.find('[data-testid="update-close"]').exists()).toBe(false)
    },
  )
})
