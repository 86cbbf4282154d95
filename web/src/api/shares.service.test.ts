// Share links and file requests through the request helpers, against the real stand-in service
// (a child process): the public pages their links lead to answer a browser.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from '@/testing/standIn'

type Api = typeof import('./index')
type Shares = typeof import('./shares')
type Requests = typeof import('./fileRequests')
type Settings = typeof import('@/features/drive/share/shareSettings')
type Form = typeof import('@/features/drive/share/fileRequestForm')

const PASSWORD = 'garden-gate-7'

let service: StandIn
let api: Api
let shares: Shares
let requests: Requests
let settings: Settings
let form: Form
const ids: Record<string, number> = {}

beforeAll(async () => {
  service = await startStandIn()
  vi.resetModules()
  api = await import('./index')
  api.apiClient.defaults.baseURL = service.url
  shares = await import('./shares')
  requests = await import('./fileRequests')
  settings = await import('@/features/drive/share/shareSettings')
  form = await import('@/features/drive/share/fileRequestForm')
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'share-test',
  })
  localStorage.setItem(api.AUTH_TOKEN_KEY, data.token)
}, 30_000)

afterAll(async () => {
  localStorage.clear()
  await service?.stop()
})

beforeEach(async () => {
  const seeded = (await service.admin('PUT', 'drive', {
    entries: [
      { name: 'Invoices', children: [] },
      { name: 'Plan.txt', content: 'the plan\n' },
    ],
  })) as { entries: { id: number; name: string }[] }
  for (const node of seeded.entries) ids[node.name] = node.id
})

async function page(url: string, init?: RequestInit) {
  const res = await fetch(url, init)
  return { status: res.status, html: await res.text() }
}

describe('a share link', () => {
  it('is created, protected, opened from its public page, re-keyed and revoked', async () => {
    const entry = String(ids['Plan.txt'])
    expect(shares.pickLinkShare(await shares.fetchEntryShares(entry))).toBeUndefined()
    const created = await shares.createShareLink(entry, settings.sharePermissionFor(false, 'edit'))
    expect(created).toMatchObject({ permission: 'view', expires_at: null, user_id: null })
    expect(created).not.toHaveProperty('password')

    const url = settings.shareLinkUrl(created.token)
    expect(url).toBe(`${service.url}/s/${created.token}`)
    const open = await page(url)
    expect(open.status).toBe(200)
    expect(open.html).toContain('<h1>Plan.txt</h1>')
    expect(open.html).toContain('9 bytes')

    const body = settings.shareUpdateBody({
      isFolder: false,
      permission: 'view',
      expiry: '7d',
      passwordOn: true,
      password: ` ${PASSWORD} `,
    })
    const updated = await shares.updateShareLink(created.id, body)
    expect(updated.password).toBe(shares.SHARE_PASSWORD_MARK)
    expect(settings.expiryChoiceOf(updated.expires_at)).toBe('7d')
    const [found] = await shares.fetchEntryShares(entry)
    expect(found).toEqual(updated)

    const locked = await page(url)
    expect(locked.html).toContain('name="password"')
    expect(locked.html).not.toContain('/download')
    const unlocked = await page(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ password: PASSWORD }).toString(),
    })
    expect(unlocked.status).toBe(200)
    const href = /href="([^"]+)"/.exec(unlocked.html)![1].replace(/&amp;/g, '&')
    const file = await page(new URL(href, service.url).toString())
    expect(file).toEqual({ status: 200, html: 'the plan\n' })

    const token = await shares.rerollShareLink(created.id)
    expect(token).not.toBe(created.token)
    expect((await page(url)).status).toBe(410)
    const rekeyed = settings.shareLinkUrl(token)
    expect((await page(rekeyed)).status).toBe(200)

    await shares.revokeShareLink(created.id)
    expect((await page(rekeyed)).status).toBe(410)
    expect(await shares.fetchEntryShares(entry)).toEqual([])

    const log = JSON.stringify(await service.admin('GET', 'requests'))
    expect(log).not.toContain(PASSWORD)
  })

  it('fails an update with an error whose description holds no password', async () => {
    const created = await shares.createShareLink(ids['Plan.txt'], 'view')
    const short = 'ab1'
    const error = await shares
      .updateShareLink(created.id, { permission: 'view', expires_at: null, password: short })
      .then(
        () => null,
        (e: unknown) => e,
      )
    expect(api.describeError(error)).toMatch(/status 422/)
    expect(api.describeError(error)).not.toContain(short)
  })

  it('rejects with the service answer for an entry that is gone', async () => {
    await expect(shares.createShareLink(999_999, 'view')).rejects.toMatchObject({
      response: { status: 404 },
    })
  })
})

describe('a file request', () => {
  it('is created, takes an outsider upload through its page, is edited and closed', async () => {
    const draft = {
      ...form.newFileRequestForm({ id: String(ids.Invoices), name: 'Invoices' }),
      sizeLimitOn: true,
      sizeLimitMiB: 1,
    }
    const created = form.fileRequestSaveBody(draft)
    if (!('body' in created)) throw new Error(created.error)
    const request = await requests.createFileRequest(created.body)
    expect(request).toMatchObject({
      name: 'Invoices - File Request',
      drive_entry_id: ids.Invoices,
      folder_name: 'Invoices',
      status: 'active',
      max_file_size: 1_048_576,
    })

    const link = requests.fileRequestLink(request)
    expect(link).toBe(`${service.url}/request/${request.slug}`)
    expect((await page(link)).html).toContain('multipart/form-data')
    const upload = new FormData()
    upload.append('files', new Blob(['from outside']), 'outside.txt')
    const sent = await page(link, { method: 'POST', body: upload })
    expect(sent.status).toBe(200)

    const [listed] = await requests.fetchFileRequests()
    expect(listed).toMatchObject({ id: request.id, upload_count: 1, total_uploaded_bytes: 12 })
    const drive = (await service.admin('GET', 'drive')) as {
      entries: { name: string; parent_id: number | null; content: string | null }[]
    }
    expect(drive.entries.find((n) => n.name === 'outside.txt')).toMatchObject({
      parent_id: ids.Invoices,
      content: 'from outside',
    })

    const edit = form.fileRequestSaveBody(
      { ...form.editFileRequestForm(listed), title: 'Invoices 2026' },
      listed,
    )
    if (!('body' in edit)) throw new Error(edit.error)
    const edited = await requests.updateFileRequest(listed.id, edit.body)
    expect(edited).toMatchObject({ name: 'Invoices 2026', max_file_size: 1_048_576 })

    const closed = await requests.toggleFileRequestStatus(edited)
    expect(closed.status).toBe('inactive')
    expect(form.fileRequestStatusLabel(closed)).toBe('Closed')
    expect((await page(link)).status).toBe(410)
    expect((await requests.toggleFileRequestStatus(closed)).status).toBe('active')

    await requests.deleteFileRequest(request.id)
    expect(await requests.fetchFileRequests()).toEqual([])
    expect((await page(link)).status).toBe(404)
  })
})
