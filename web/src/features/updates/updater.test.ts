import { mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import type { DownloadEvent } from '@/platform'

// The updater's face is replaced by a release the test controls; every other shell call goes
// through the fake bridge, so the test reads them from `fake.calls`.
interface FakeRelease {
  version: string
  date: string
  body: string | null
  download: (onEvent: (event: DownloadEvent) => void) => Promise<void>
  install: () => Promise<void>
}

let checkUpdate: () => Promise<FakeRelease | null>
let fake: FakeBridge
let i18n: typeof import('@/locales/i18n')

const release = (overrides: Partial<FakeRelease> = {}): FakeRelease => ({
  version: '1.5.0',
  date: '2026-03-01T00:00:00Z',
  body: 'Faster sync',
  download: vi.fn(async () => {}),
  install: vi.fn(async () => {}),
  ...overrides,
})

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15'
const LINUX_UA = 'Mozilla/5.0 (X11; LINUX x86_64) AppleWebKit/605.1.15'

async function load({ userAgent = WINDOWS_UA, handlers = {} as Record<string, FakeHandler> } = {}) {
  vi.resetModules()
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent)
  // The translation module, with its compiled catalogs, is loaded once for the whole file.
  vi.doMock('@/locales/i18n', () => i18n)
  vi.doMock('@/platform', async (importOriginal) => ({
    ...(await importOriginal<typeof import('@/platform')>()),
    updater: { checkUpdate: () => checkUpdate() },
  }))
  fake = installFakeBridge({
    prepare_for_exit: () => null,
    'plugin:process|restart': () => null,
    'plugin:process|exit': () => null,
    'plugin:opener|open_url': () => null,
    ...handlers,
  })
  return import('./updater')
}

const deferred = <T = void>() => {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

// Each test loads the module afresh (its state and the Linux flag are per load); the first load
// of the catalogs can take a while on a busy machine.
beforeAll(async () => {
  i18n = await import('@/locales/i18n')
  await import('./updater')
}, 30_000)

beforeEach(() => {
  checkUpdate = async () => null
})

afterEach(() => {
  fake.uninstall()
  vi.doUnmock('@/platform')
  vi.doUnmock('@/locales/i18n')
  vi.useRealTimers()
})

describe('checkForUpdates', () => {
  it('keeps a found release and shows the prompt', async () => {
    const found = release()
    const reply = deferred<FakeRelease>()
    checkUpdate = () => reply.promise
    const u = await load()

    const check = u.checkForUpdates()
    expect(u.isCheckingForUpdate.value).toBe(true)
    reply.resolve(found)
    await expect(check).resolves.toBe(true)

    expect(u.isCheckingForUpdate.value).toBe(false)
    expect(u.isUpdateAvailable.value).toBe(true)
    expect(u.pendingUpdate.value).toBe(found)
    expect(u.updateInfo.value).toEqual({
      version: '1.5.0',
      notes: 'Faster sync',
      date: '2026-03-01T00:00:00Z',
    })
  })

  it.each([
    [true, null],
    [false, 'You are running the latest version of Vantory.'],
  ])(
    'finding nothing (silent %s) clears the release and shows %j for 5 s',
    async (silent, text) => {
      vi.useFakeTimers()
      checkUpdate = async () => release()
      const u = await load()
      await u.checkForUpdates()
      checkUpdate = async () => null

      await expect(u.checkForUpdates(silent)).resolves.toBe(false)
      expect(u.isUpdateAvailable.value).toBe(false)
      expect(u.pendingUpdate.value).toBeNull()
      expect(u.upToDateMessage.value).toBe(text)
      vi.advanceTimersByTime(4999)
      expect(u.upToDateMessage.value).toBe(text)
      vi.advanceTimersByTime(1)
      expect(u.upToDateMessage.value).toBeNull()
    },
  )

  it('lets the up-to-date text of two visible checks go 5 s after the first', async () => {
    vi.useFakeTimers()
    const u = await load()
    await u.checkForUpdates(false)
    vi.advanceTimersByTime(3000)
    await u.checkForUpdates(false)
    expect(u.upToDateMessage.value).not.toBeNull()
    vi.advanceTimersByTime(2000)
    expect(u.upToDateMessage.value).toBeNull()
  })

  it.each([
    [true, 'offline', null],
    [false, 'offline', 'Could not check for updates'],
    [false, new Error('manifest not found'), 'manifest not found'],
  ])(
    'a failed check (silent %s, %s) sets updateError %j and keeps the release',
    async (silent, reason, shown) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      checkUpdate = async () => release()
      const u = await load()
      await u.checkForUpdates()
      checkUpdate = () => Promise.reject(reason)

      await expect(u.checkForUpdates(silent)).resolves.toBe(false)
      expect(warn).toHaveBeenCalledWith(
        'Update check failed (expected in dev mode or unconfigured CDN):',
        reason,
      )
      expect(u.updateError.value).toBe(shown)
      expect(u.isCheckingForUpdate.value).toBe(false)
      expect(u.isUpdateAvailable.value).toBe(true)
      expect(u.updateInfo.value?.version).toBe('1.5.0')
    },
  )

  it('is refused while a download runs', async () => {
    const downloadDone = deferred()
    checkUpdate = async () => release({ download: () => downloadDone.promise })
    const u = await load()
    const check = vi.fn(checkUpdate)
    checkUpdate = check
    await u.checkForUpdates()
    const install = u.installUpdate()

    await expect(u.checkForUpdates(false)).resolves.toBe(false)
    expect(check).toHaveBeenCalledTimes(1)
    expect(u.upToDateMessage.value).toBeNull()
    expect(u.isDownloadingUpdate.value).toBe(true)
    downloadDone.resolve()
    await install
  })
})

describe('the failure of a visible check', () => {
  it('shows in its own toast until closed or the next check, never after a silent one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    checkUpdate = () => Promise.reject('offline')
    const u = await load()
    // The toast of this load of the module.
    const { default: UpdateNotification } =
      await import('@/features/updates/UpdateNotification.vue')
    const wrapper = mount(UpdateNotification)
    const toast = async () => {
      await nextTick()
      const card = wrapper.find('[data-testid="check-failed-card"]')
      return card.exists() ? card.text() : null
    }

    await u.checkForUpdates(true)
    expect([u.updateCheckFailed.value, await toast()]).toEqual([false, null])

    await u.checkForUpdates(false)
    expect(u.updateCheckFailed.value).toBe(true)
    expect(await toast()).toBe('Could not check for updates')
    await wrapper.get('[data-testid="check-failed-close"]').trigger('click')
    expect(await toast()).toBeNull()
    expect(u.updateError.value).toBe('Could not check for updates')

    checkUpdate = () => Promise.reject(new Error('manifest not found'))
    await u.checkForUpdates(false)
    expect(await toast()).toContain('manifest not found')
    checkUpdate = async () => null
    await u.checkForUpdates(false)
    expect(await toast()).toBeNull()
    expect(wrapper.find('[data-testid="up-to-date-card"]').exists()).toBe(true)
    wrapper.unmount()
  })
})

describe('installUpdate', () => {
  // Each row: the events of the download, and the progress and status after each of them.
  it.each([
    [
      'with a content length',
      [
        [{ event: 'Started', data: { contentLength: 200 } }, 0, 'Downloading update...'],
        [{ event: 'Progress', data: { chunkLength: 50 } }, 25, 'Downloading update (25%)...'],
        [{ event: 'Progress', data: { chunkLength: 101 } }, 76, 'Downloading update (76%)...'],
        [{ event: 'Progress', data: { chunkLength: 100 } }, 100, 'Downloading update (100%)...'],
        [{ event: 'Finished' }, 100, 'Download complete.'],
      ],
    ],
    [
      'without a content length',
      [
        [{ event: 'Started', data: { contentLength: null } }, 0, 'Downloading update...'],
        [{ event: 'Progress', data: { chunkLength: 50 } }, 0, 'Downloading update...'],
        [{ event: 'Finished' }, 100, 'Download complete.'],
      ],
    ],
  ] as [string, [DownloadEvent, number, string][]][])(
    'reports the download %s',
    async (_name, steps) => {
      const seen: [number, string][] = []
      let u!: Awaited<ReturnType<typeof load>>
      checkUpdate = async () =>
        release({
          download: async (onEvent) => {
            seen.push([u.updateProgress.value, u.updateStatusText.value])
            for (const [event] of steps) {
              onEvent(event)
              seen.push([u.updateProgress.value, u.updateStatusText.value])
            }
          },
        })
      u = await load()
      await u.checkForUpdates()
      await u.installUpdate()
      expect(seen).toEqual([[0, 'Starting download...'], ...steps.map(([, p, s]) => [p, s])])
    },
  )

  it('verifies and installs, then tells the shell and restarts', async () => {
    let u!: Awaited<ReturnType<typeof load>>
    const states: unknown[] = []
    checkUpdate = async () =>
      release({
        install: async () => {
          states.push([
            u.isDownloadingUpdate.value,
            u.isInstallingUpdate.value,
            u.updateStatusText.value,
          ])
        },
      })
    u = await load()
    await u.checkForUpdates()
    u.dismissUpdatePrompt()
    await u.installUpdate()

    expect(states).toEqual([[false, true, 'Verifying signature & applying update...']])
    expect(u.updateStatusText.value).toBe('Update applied. Restarting Vantory...')
    expect(fake.calls.map((c) => c.cmd)).toEqual(['prepare_for_exit', 'plugin:process|restart'])
  })

  it.each([
    ['prepare_for_exit', ['prepare_for_exit', 'plugin:process|restart']],
    [
      'plugin:process|restart',
      ['prepare_for_exit', 'plugin:process|restart', 'plugin:process|exit'],
    ],
  ])('goes on to the restart when %s fails', async (failing, sequence) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    checkUpdate = async () => release()
    const u = await load({
      handlers: {
        [failing]: () => {
          throw 'not now'
        },
        'plugin:process|exit': () => {
          throw 'exit refused'
        },
      },
    })
    await u.checkForUpdates()
    await expect(u.installUpdate()).resolves.toBeUndefined()

    expect(fake.calls.map((c) => c.cmd)).toEqual(sequence)
    if (failing === 'prepare_for_exit') {
      expect(warn).toHaveBeenCalledWith('Could not notify prepare_for_exit:', 'not now')
    } else {
      expect(log).toHaveBeenCalledWith(
        'Relaunch triggered or handled by updater installer:',
        'not now',
      )
      expect(fake.calls.at(-1)?.args).toEqual({ code: 0 })
    }
  })

  it.each([
    ['a plain object', { code: 5 }, 'Failed to install update'],
    ['a text', 'signature mismatch', 'signature mismatch'],
    ['an Error', new Error('disk full'), 'disk full'],
  ])(
    'a download failing with %s shows its error and gives the buttons back',
    async (_n, reason, shown) => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {})
      checkUpdate = async () => release({ download: () => Promise.reject(reason) })
      const u = await load()
      await u.checkForUpdates()
      await u.installUpdate()

      expect(error).toHaveBeenCalledWith('Failed to download or install update:', reason)
      expect(u.updateError.value).toBe(shown)
      expect([u.isDownloadingUpdate.value, u.isInstallingUpdate.value]).toEqual([false, false])
      expect(u.updateStatusText.value).toBe('')
      expect(u.isUpdateAvailable.value).toBe(true)
      expect(fake.calls).toEqual([])
    },
  )

  it('after a failure, checks again silently before retrying', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failing = release({ install: () => Promise.reject('installer crashed') })
    const retry = release({ version: '1.5.1' })
    const replies = [failing, retry]
    checkUpdate = async () => replies.shift() ?? null
    const u = await load()
    await u.checkForUpdates()
    await u.installUpdate()
    expect(u.updateError.value).toBe('installer crashed')

    await u.installUpdate()
    expect(u.updateError.value).toBeNull()
    expect(u.updateInfo.value?.version).toBe('1.5.1')
    expect(retry.install).toHaveBeenCalledTimes(1)
    expect(failing.download).toHaveBeenCalledTimes(1)
  })

  it('does nothing without a found release', async () => {
    const u = await load()
    await u.installUpdate()
    expect(u.isDownloadingUpdate.value).toBe(false)
    expect(fake.calls).toEqual([])
  })
})

describe('installUpdate on Linux', () => {
  it('opens the Linux packages page and closes the prompt, downloading nothing', async () => {
    const found = release()
    checkUpdate = async () => found
    const u = await load({ userAgent: LINUX_UA })
    expect(u.isLinux).toBe(true)
    await u.checkForUpdates()
    await u.installUpdate()

    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:opener|open_url', { url: 'https://vantory.app/apps#linux-packages' }],
    ])
    expect(u.isUpdateAvailable.value).toBe(false)
    expect(u.pendingUpdate.value).toBe(found)
    expect(found.download).not.toHaveBeenCalled()
  })

  it('falls back to a new browsing context when the opener fails', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const u = await load({
      userAgent: LINUX_UA,
      handlers: {
        'plugin:opener|open_url': () => {
          throw 'no handler'
        },
      },
    })
    u.setServicePagesBase(() => ' http://localhost:8123/ ')
    await expect(u.installUpdate()).resolves.toBeUndefined()
    expect(open).toHaveBeenCalledWith('http://localhost:8123/apps#linux-packages', '_blank')
  })
})
