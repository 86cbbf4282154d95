import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '@/api'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { useAuthStore } from '@/features/session/authStore'
import { useDriveStore } from '@/features/drive/driveStore'
import { useSyncStore } from '@/features/sync/syncStore'
import { thumbnailService } from '@/features/drive/thumbnails/thumbnailService'
import { realtime } from '@/features/session/integrations'
import { realtimeClient, startRealtime } from './index'

let bridge: FakeBridge
beforeEach(() => {
  bridge = installFakeBridge({ set_auth_state: () => null }, { windowLabel: 'tray' })
  setActivePinia(createPinia())
  // Nothing here reaches the service.
  vi.spyOn(apiClient, 'get').mockRejectedValue(new Error('offline'))
  vi.spyOn(apiClient, 'post').mockRejectedValue(new Error('offline'))
})
afterEach(() => {
  realtimeClient.disconnect()
  bridge.uninstall()
})

describe("the window's channel", () => {
  it('is what the session connects, and reaches the stores it refreshes', async () => {
    startRealtime()
    realtime.connect({ id: 3, name: 'Demo', email: 'demo@vantory.test' }, { enabled: false })
    expect(realtimeClient.currentUserId).toBe(3)
    expect(realtimeClient.isPolling).toBe(true)

    const drive = useDriveStore()
    const auth = useAuthStore()
    const sync = useSyncStore()
    const tree = vi.spyOn(drive, 'fetchTree').mockResolvedValue(true)
    const folder = vi.spyOn(drive, 'fetchFolders').mockResolvedValue(true)
    const user = vi.spyOn(auth, 'fetchUser').mockResolvedValue()
    const handed = vi.spyOn(sync, 'handleRealtimeEvent')
    const override = vi.spyOn(thumbnailService, 'setOverride')
    const data = { hash: 'h1', has_thumbnail: true, thumbnail_url: '/thumb/h1' }
    realtimeClient.handleEvent('DriveEntryUpdated', data)
    await vi.waitFor(() => expect(override).toHaveBeenCalledWith('h1', '/thumb/h1'))
    await vi.waitFor(() =>
      expect(handed).toHaveBeenCalledWith({ event: 'DriveEntryUpdated', data }),
    )
    await vi.waitFor(() => expect(tree).toHaveBeenCalledTimes(1), { timeout: 5000 })
    await vi.waitFor(() => expect(folder).toHaveBeenCalledWith(drive.currentFolder.id))
    await vi.waitFor(() => expect(user).toHaveBeenCalledTimes(1))
    // The tray window has no engine: the event starts no pass there.
    expect(sync.engine).toBeNull()
  })
})
