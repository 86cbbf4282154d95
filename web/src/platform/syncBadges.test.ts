import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import {
  clearFileSyncBadge,
  getFileSyncBadge,
  registerOsSyncRoot,
  setFileSyncBadge,
  unregisterOsSyncRoot,
} from './syncBadges'

let fake: FakeBridge | undefined

afterEach(() => {
  fake?.uninstall()
  fake = undefined
})

describe('sync badges and the sync-folder registration', () => {
  it('send each command with its arguments, in the order they were asked for', async () => {
    fake = installFakeBridge({
      set_file_sync_badge: () => null,
      get_file_sync_badge: () => 'synced',
      register_os_sync_root: () => null,
      unregister_os_sync_root: () => null,
    })
    setFileSyncBadge('/r/a.txt', 'syncing')
    clearFileSyncBadge('/r/a.txt')
    unregisterOsSyncRoot('/old')
    registerOsSyncRoot('/new')
    expect(await getFileSyncBadge('/r/a.txt')).toBe('synced')
    expect(fake.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ['set_file_sync_badge', { path: '/r/a.txt', status: 'syncing' }],
      ['set_file_sync_badge', { path: '/r/a.txt', status: 'none' }],
      ['unregister_os_sync_root', { path: '/old' }],
      ['register_os_sync_root', { path: '/new' }],
      ['get_file_sync_badge', { path: '/r/a.txt' }],
    ])
  })

  it('log a failure at debug level and go on', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    fake = installFakeBridge({
      register_os_sync_root: () => {
        throw 'Sync root path does not exist: /gone'
      },
      get_file_sync_badge: () => {
        throw 'no'
      },
    })
    registerOsSyncRoot('/gone')
    expect(await getFileSyncBadge('/gone/a')).toBe('none')
    await vi.waitFor(() =>
      expect(debug).toHaveBeenCalledWith(
        '[SyncBadges] Could not register OS sync root:',
        { path: '/gone' },
        'Sync root path does not exist: /gone',
      ),
    )
  })

  it('do nothing outside the desktop shell', async () => {
    setFileSyncBadge('/r/a.txt', 'synced')
    registerOsSyncRoot('/r')
    expect(await getFileSyncBadge('/r/a.txt')).toBe('none')
  })
})
