// Thumbnails against the real stand-in service (a child process), signed in as the demo account.
import type { DriveEntry } from '@vantory/types'
import { afterAll, beforeAll, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from '@/testing/standIn'

let service: StandIn
let api: typeof import('@/api')
let thumbnails: typeof import('./thumbnailService')
let db: typeof import('./thumbnailDb')

// A 2×1 PNG: one red and one blue pixel.
const PNG = Uint8Array.from(
  atob(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR42mP4zwAE/wEHAAH/PX2MSQAAAABJRU5ErkJggg==',
  ),
  (c) => c.charCodeAt(0),
)

beforeAll(async () => {
  service = await startStandIn()
  ;(window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__ = { serviceUrl: service.url }
  vi.resetModules()
  api = await import('@/api')
  api.apiClient.defaults.adapter = 'fetch'
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'thumbnail-test',
  })
  localStorage.setItem('vantory_auth_token', data.token)
  thumbnails = await import('./thumbnailService')
  db = await import('./thumbnailDb')
}, 30_000)

afterAll(async () => {
  delete (window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__
  localStorage.clear()
  await service?.stop()
})

it('loads the thumbnail of an uploaded PNG as an object URL of its bytes', async () => {
  const form = new FormData()
  form.append('file', new File([PNG], 'pixels.png', { type: 'image/png' }), 'pixels.png')
  const uploaded = await api.apiClient.post(api.apiEndpoints.DRIVE.UPLOAD, form)
  const entry = uploaded.data.data as DriveEntry
  expect([entry.has_thumbnail, typeof entry.hash]).toEqual([true, 'string'])

  const blobs = new Map<string, Blob>()
  const thumbnailService = thumbnails.createThumbnailService({
    db: db.createThumbnailDbCache({ indexedDB: () => undefined }),
    createObjectUrl: (blob) => {
      const url = `blob:thumbnail/${blobs.size + 1}`
      blobs.set(url, blob)
      return url
    },
  })
  const url = await thumbnailService.loadThumbnail(entry)
  expect(url).toMatch(/^blob:/)
  const blob = blobs.get(url!)!
  expect(blob.type).toBe('image/png')
  expect(new Uint8Array(await blob.arrayBuffer())).toEqual(PNG)
  expect(thumbnailService.hasFailed(entry)).toBe(false)

  // The address an image element loads: unsigned, with the session token.
  const src = thumbnailService.getThumbnailSrc(entry)!
  expect(src.startsWith(`${service.url}/api/client/v1/drive/entries/${entry.hash}/preview?`)).toBe(
    true,
  )
  const direct = await fetch(src)
  expect(direct.status).toBe(200)
  expect(new Uint8Array(await direct.arrayBuffer())).toEqual(PNG)
})

it('remembers a file without a thumbnail as failed', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  const form = new FormData()
  form.append('file', new File(['just text'], 'notes.txt', { type: 'text/plain' }), 'notes.txt')
  const entry = (await api.apiClient.post(api.apiEndpoints.DRIVE.UPLOAD, form)).data
    .data as DriveEntry
  const thumbnailService = thumbnails.createThumbnailService({
    db: db.createThumbnailDbCache({ indexedDB: () => undefined }),
  })
  expect(await thumbnailService.loadThumbnail(entry)).toBeUndefined()
  expect(thumbnailService.hasFailed(entry)).toBe(true)
  expect(warn).toHaveBeenCalledTimes(1)
})
