import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { mainSyncEngine, startMainWindowSync } from './mainEngine'
import {
  askMainWindow,
  mirrorSyncState,
  SYNC_COMMAND_EVENT,
  SYNC_STATE_EVENT,
  SYNC_STATE_REQUEST_EVENT,
  type SyncSnapshot,
} from './syncMirror'

let bridge: FakeBridge
let stop: (() => void) | null = null

const snapshotsToTray = () =>
  bridge.emitted
    .filter((e) => e.target === 'tray' && e.event === SYNC_STATE_EVENT)
    .map((e) => e.payload as SyncSnapshot)

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})
afterEach(() => {
  stop?.()
  stop = null
  bridge?.uninstall()
  vi.useRealTimers()
})

describe('the main window publishing its sync state', () => {
  function startMain(
    manifest: object = { syncRootPath: '/home/u/Vantory', wizardCompleted: true },
  ) {
    bridge = installFakeBridge({ 'plugin:fs|exists': () => false })
    localStorage.setItem(SYNC_MANIFEST_KEY, JSON.stringify(manifest))
    stop = startMainWindowSync()
    return mainSyncEngine()!
  }

  it('sends the first notification at once and the latest state after a burst', () => {
    vi.useFakeTimers()
    const engine = startMain()
    engine.setMaxConcurrentTransfers(2)
    engine.setMaxConcurrentTransfers(5)
    engine.setMaxConcurrentTransfers(7)
    expect(snapshotsToTray().map((s) => s.maxConcurrentTransfers)).toEqual([2])
    vi.advanceTimersByTime(250)
    expect(snapshotsToTray().map((s) => s.maxConcurrentTransfers)).toEqual([2, 7])
    vi.advanceTimersByTime(1000)
    expect(snapshotsToTray()).toHaveLength(2)
    expect(snapshotsToTray()[1]).toMatchObject({
      syncRoot: '/home/u/Vantory',
      wizardCompleted: true,
      stats: { isPaused: false },
      massDeletionAlert: null,
    })
  })

  it('sends nothing and logs nothing in a browser page, where there is no tray', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem(
      SYNC_MANIFEST_KEY,
      JSON.stringify({ syncRootPath: '/home/u/Vantory', wizardCompleted: true }),
    )
    stop = startMainWindowSync()
    mainSyncEngine()!.setMaxConcurrentTransfers(2)
    await Promise.resolve()
    expect(errors).not.toHaveBeenCalled()
    errors.mockRestore()
  })

  it('answers a request for the state and runs the commands the tray sends', async () => {
    const engine = startMain()
    bridge.deliver(SYNC_STATE_REQUEST_EVENT)
    expect(snapshotsToTray()).toHaveLength(1)

    bridge.deliver(SYNC_COMMAND_EVENT, { command: 'pause' })
    expect(engine.getStats().isPaused).toBe(true)
    expect(snapshotsToTray().at(-1)!.stats.isPaused).toBe(true)

    const resume = vi.spyOn(engine, 'resume')
    bridge.deliver(SYNC_COMMAND_EVENT, { command: 'resume' })
    expect(resume).toHaveBeenCalledTimes(1)

    const pass = vi.spyOn(engine, 'triggerReconcile').mockResolvedValue()
    bridge.deliver(SYNC_COMMAND_EVENT, { command: 'sync-now' })
    bridge.deliver(SYNC_COMMAND_EVENT, { command: 'delete-everything' })
    bridge.deliver(SYNC_COMMAND_EVENT, 'sync-now')
    expect(pass).toHaveBeenCalledTimes(1)
  })

  it('does not start a pass for the tray while sync is not set up', () => {
    const engine = startMain({ wizardCompleted: false })
    const pass = vi.spyOn(engine, 'triggerReconcile').mockResolvedValue()
    bridge.deliver(SYNC_COMMAND_EVENT, { command: 'sync-now' })
    expect(pass).not.toHaveBeenCalled()
  })

  it('stops sending once stopped', () => {
    const engine = startMain()
    stop!()
    stop = null
    bridge.deliver(SYNC_STATE_REQUEST_EVENT)
    engine.notify(false)
    expect(snapshotsToTray()).toHaveLength(0)
    expect(bridge.listenerCount(SYNC_COMMAND_EVENT)).toBe(0)
  })
})

describe('the tray window mirroring it', () => {
  it('asks for the state at once, takes every snapshot and sends its commands to main', async () => {
    bridge = installFakeBridge({}, { windowLabel: 'tray' })
    const seen: SyncSnapshot[] = []
    stop = mirrorSyncState((s) => seen.push(s))
    expect(bridge.emitted).toContainEqual({
      target: 'main',
      event: SYNC_STATE_REQUEST_EVENT,
      payload: undefined,
    })
    bridge.deliver(SYNC_STATE_EVENT, { syncRoot: '/r' })
    bridge.deliver(SYNC_STATE_EVENT, null)
    expect(seen).toEqual([{ syncRoot: '/r' }])

    await askMainWindow('pause')
    expect(bridge.emitted.at(-1)).toEqual({
      target: 'main',
      event: SYNC_COMMAND_EVENT,
      payload: { command: 'pause' },
    })
  })
})
