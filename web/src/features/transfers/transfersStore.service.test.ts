// The transfer queue against the real stand-in service (a child process): a cancelled upload
// cuts its connection, and a remote download is followed by its status polls to its end.
import axios from 'axios'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { fakeMover } from '@/testing/fakeMover'
import { nodeFileHandlers } from '@/testing/nodeFiles'
import { startStandIn, type StandIn } from '@/testing/standIn'

type Store = ReturnType<typeof import('./transfersStore').useTransfersStore>

interface LoggedRequest {
  method: string
  path: string
  closed_early: boolean
}

const INIT = '/api/client/v1/drive/upload/init'
// Generous: the machine may be busy.
const until = (check: () => unknown) => vi.waitFor(check, { timeout: 30_000, interval: 50 })

let service: StandIn
let bridge: FakeBridge
let token = ''
let useTransfersStore: typeof import('./transfersStore').useTransfersStore
const notifications: unknown[] = []
const plainAdapter = axios.defaults.adapter

beforeAll(async () => {
  service = await startStandIn()
  // The shell's byte mover, which also carries the upload engine's requests to the service.
  const mover = fakeMover({
    serviceUrl: service.url,
    emit: (event, data) => bridge.deliver(event, data),
  })
  bridge = installFakeBridge({
    ...nodeFileHandlers(),
    ...mover.handlers,
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|notify': (args) => void notifications.push(args),
    // The session's best-effort side steps of signing in.
    sync_app_group_auth: () => null,
    register_macos_file_provider: () => null,
  })
  vi.resetModules()
  const api = await import('@/api')
  api.apiClient.defaults.baseURL = service.url
  api.apiClient.defaults.adapter = 'fetch'
  axios.defaults.adapter = 'fetch'
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'queue-test',
  })
  token = data.token
  ;({ useTransfersStore } = await import('./transfersStore'))
}, 30_000)

afterAll(async () => {
  axios.defaults.adapter = plainAdapter
  bridge?.uninstall()
  await service?.stop()
})

beforeEach(async () => {
  localStorage.clear()
  localStorage.setItem('vantory_auth_token', token)
  localStorage.setItem('vantory_app_settings', JSON.stringify({ maxConcurrentTransfers: 1 }))
  notifications.length = 0
  setActivePinia(createPinia())
  await Promise.all([service.admin('DELETE', 'faults'), service.admin('DELETE', 'requests')])
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const requests = async () =>
  ((await service.admin('GET', 'requests')) as { requests: LoggedRequest[] }).requests

describe('the queue against the stand-in', () => {
  it('cancelling a row mid-upload closes its connection, and nothing else is sent', async () => {
    await service.admin('POST', 'faults', { kind: 'delay', ms: 2000, path: INIT, times: 1 })
    const store: Store = useTransfersStore()
    await store.addFiles([new File(['cancel me'], 'cancel.txt')], { id: null })
    // Held in the delay: the fault is used up once the init reached it.
    await until(async () => expect(await service.admin('GET', 'faults')).toEqual({ faults: [] }))
    store.cancelTransfer(store.queue[0].id)
    expect(store.queue).toHaveLength(0)
    await until(async () =>
      expect((await requests()).filter((r) => r.method === 'POST')).toEqual([
        expect.objectContaining({ path: INIT, closed_early: true }),
      ]),
    )
    expect(store.queue).toHaveLength(0)
  })

  it('follows a remote download to its end and notifies', async () => {
    await service.admin('PATCH', 'remote-downloads', { filler: true, import_ms: 0 })
    const { apiClient, apiEndpoints } = await import('@/api')
    const { data } = await apiClient.post(apiEndpoints.REMOTE_DOWNLOAD.START, {
      parent_id: null,
      is_vault: false,
      options: { quality: 'best', limit: 0, destination_type: 'downloads' },
      url: 'https://media.example/clips/sunset.mp4',
    })
    const store: Store = useTransfersStore()
    // As the import dialog hands it over: still running when it was started.
    const row = store.trackRemoteDownload({ ...data.download, status: 'downloading' })
    expect(row.status).toBe('transferring')
    await until(() => expect(store.queue[0]).toMatchObject({ status: 'completed', progress: 100 }))
    expect(notifications).toEqual([
      expect.objectContaining({
        title: 'Remote Download Finished',
        body: 'sunset.mp4 saved to Drive.',
      }),
    ])
    store.clearFinishedItem(store.queue[0])
    await until(async () =>
      expect((await requests()).map((r) => `${r.method} ${r.path}`)).toContain(
        `DELETE /api/client/v1/drive/remote-downloads/${data.download.id}`,
      ),
    )
  })
})
