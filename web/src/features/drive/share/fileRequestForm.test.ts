import { describe, expect, it } from 'vitest'
import type { FileRequest } from '@/api/fileRequests'
import {
  deadlineExample,
  editFileRequestForm,
  fileRequestSaveBody,
  fileRequestStatusLabel,
  fromLocalMinute,
  isFileRequestOpen,
  MIB,
  newFileRequestForm,
  toLocalMinute,
  withFileRequest,
  type FileRequestForm,
} from './fileRequestForm'

const DEADLINE = '2026-06-30T15:45:00.000Z'
// Local times, so that the cases hold in any time zone.
const local = (...parts: [number, number, number, number, number]) =>
  new Date(parts[0], parts[1] - 1, ...parts.slice(2)).toISOString()
const NOW = Date.parse(local(2026, 3, 1, 12, 0))

const request = (fields: Partial<FileRequest> = {}): FileRequest => ({
  id: 7,
  name: 'Invoices',
  description: null,
  slug: 's',
  status: 'active',
  expires_at: null,
  drive_entry_id: 12,
  folder_name: 'Invoices',
  is_password_protected: false,
  require_uploader_info: false,
  subfolder_per_upload: false,
  max_uploads: null,
  max_file_size: null,
  upload_count: 0,
  total_uploaded_bytes: 0,
  ...fields,
})

const LIMITED = request({
  is_password_protected: true,
  expires_at: DEADLINE,
  max_uploads: 3,
  // 10.4 MiB: no whole number of MiB.
  max_file_size: 10_905_190,
  description: 'Monthly',
})

describe('the file request form', () => {
  it('starts in the preselected folder titled after it, else in the first folder', () => {
    const folders = [{ id: 3 }, { id: 4 }]
    expect(newFileRequestForm({ id: 9, name: 'Invoices' }, folders)).toMatchObject({
      folderId: 9,
      title: 'Invoices - File Request',
      uploadLimit: 10,
      sizeLimitMiB: 50,
    })
    expect(newFileRequestForm(null, folders)).toMatchObject({ folderId: 3, title: '' })
    expect(newFileRequestForm(null, []).folderId).toBeNull()
  })

  it('fills the form of an edit from the request, the password left empty', () => {
    expect(editFileRequestForm(LIMITED)).toMatchObject({
      folderId: 12,
      title: 'Invoices',
      instructions: 'Monthly',
      passwordOn: true,
      password: '',
      deadlineOn: true,
      deadline: toLocalMinute(DEADLINE),
      uploadLimitOn: true,
      uploadLimit: 3,
      sizeLimitOn: true,
      sizeLimitMiB: 10,
    })
  })

  it('turns the deadline into local time to the minute and back', () => {
    const shown = toLocalMinute('2026-06-30T15:45:59.999Z')
    expect(shown).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d$/)
    expect(fromLocalMinute(shown)).toBe(DEADLINE)
    expect([toLocalMinute(null), toLocalMinute('soon'), fromLocalMinute('soon')]).toEqual([
      '',
      '',
      null,
    ])
  })

  it.each([
    ['2027-03-07 17:00', local(2027, 3, 7, 17, 0)],
    ['2027-03-07T17:00', local(2027, 3, 7, 17, 0)],
    [' 2027-3-7 9:05 ', local(2027, 3, 7, 9, 5)],
    ['2027-03-07', local(2027, 3, 7, 23, 59)],
    ['2027-02-29 10:00', null],
    ['2027-13-01 10:00', null],
    ['2027-03-07 24:00', null],
    ['2027-03-07 17:60', null],
    ['07.03.2027 17:00', null],
  ])('reads the deadline %j as %s', (text, iso) => {
    expect(fromLocalMinute(text)).toBe(iso)
  })

  it("gives as an example a week ahead at five in the afternoon, in the field's format", () => {
    expect(deadlineExample(NOW)).toBe('2026-03-08 17:00')
    expect(deadlineExample(Date.parse(local(2026, 12, 30, 23, 59)))).toBe('2027-01-06 17:00')
  })
})

describe('fileRequestSaveBody', () => {
  const fresh = (change: Partial<FileRequestForm>) => ({
    ...newFileRequestForm(null, [{ id: 5 }]),
    ...change,
  })
  const common = { description: null, require_uploader_info: false, subfolder_per_upload: false }

  it.each([
    [
      'into an existing folder',
      fresh({ title: ' Bills ' }),
      { name: 'Bills', ...common, folder_id: 5 },
    ],
    [
      'into a new folder named as the request',
      fresh({ destinationMode: 'new', newFolderName: ' Receipts ' }),
      { name: 'Receipts', ...common, new_folder_name: 'Receipts' },
    ],
    [
      'into a new folder inside another',
      fresh({ destinationMode: 'new', newFolderName: 'R', newFolderParentId: 8, title: 'T' }),
      { name: 'T', ...common, new_folder_name: 'R', parent_folder_id: 8 },
    ],
    [
      'with every setting',
      fresh({
        title: 'T',
        instructions: '  Please  ',
        passwordOn: true,
        password: ' pass ',
        deadlineOn: true,
        deadline: toLocalMinute(DEADLINE),
        requireUploaderInfo: true,
        subfolderPerUpload: true,
        uploadLimitOn: true,
        uploadLimit: 20,
        sizeLimitOn: true,
        sizeLimitMiB: 2,
      }),
      {
        name: 'T',
        description: 'Please',
        require_uploader_info: true,
        subfolder_per_upload: true,
        folder_id: 5,
        password: ' pass ',
        expires_at: DEADLINE,
        max_uploads: 20,
        max_file_size: 2 * MIB,
      },
    ],
    [
      'no limit for an upload limit of 0, no deadline without a date',
      fresh({ title: 'T', uploadLimitOn: true, uploadLimit: 0 }),
      { name: 'T', ...common, folder_id: 5 },
    ],
    [
      'with the deadline of the next minute',
      fresh({ title: 'T', deadlineOn: true, deadline: '2026-03-01 12:01' }),
      { name: 'T', ...common, folder_id: 5, expires_at: local(2026, 3, 1, 12, 1) },
    ],
  ])('creates %s', (_, form, body) => {
    expect(fileRequestSaveBody(form, null, NOW)).toEqual({ body })
  })

  it.each([
    ['', 'Enter the date and time after which the link takes no more uploads.'],
    ['  ', 'Enter the date and time after which the link takes no more uploads.'],
    ['next friday', 'Write the deadline as a date and time, such as 2026-03-08 17:00.'],
    ['2026-02-30 10:00', 'Write the deadline as a date and time, such as 2026-03-08 17:00.'],
    ['2026-03-01 12:00', 'This deadline has already passed. Choose a later date and time.'],
    ['2025-12-31', 'This deadline has already passed. Choose a later date and time.'],
  ])('refuses the deadline %j under its field', (deadline, error) => {
    const form = fresh({ title: 'T', deadlineOn: true, deadline })
    expect(fileRequestSaveBody(form, null, NOW)).toEqual({ error, field: 'deadline' })
  })

  it('lets an edit keep a deadline that has passed, but not set another past one', () => {
    const after = Date.parse(DEADLINE) + 86_400_000
    const kept = fileRequestSaveBody(editFileRequestForm(LIMITED), LIMITED, after)
    expect(kept).toMatchObject({ body: { expires_at: DEADLINE } })
    const earlier = { ...editFileRequestForm(LIMITED), deadline: '2026-06-01 10:00' }
    expect(fileRequestSaveBody(earlier, LIMITED, after)).toMatchObject({ field: 'deadline' })
  })

  it.each([
    [{ destinationMode: 'new', newFolderName: '  ' }, 'Please enter a name for the new folder.'],
    [{ folderId: null, title: 'T' }, 'Please select a destination folder.'],
    [{ title: '   ' }, 'Please enter a name for the request.'],
  ] as const)('refuses %o with its text', (change, error) => {
    expect(fileRequestSaveBody(fresh(change))).toEqual({ error })
  })

  it('sends an unchanged edit without destination, password or file-size limit', () => {
    expect(fileRequestSaveBody(editFileRequestForm(LIMITED), LIMITED)).toEqual({
      body: {
        name: 'Invoices',
        description: 'Monthly',
        require_uploader_info: false,
        subfolder_per_upload: false,
        expires_at: DEADLINE,
        max_uploads: 3,
      },
    })
  })

  it('clears in an unchanged edit what the request does not have', () => {
    const plain = request()
    expect(fileRequestSaveBody(editFileRequestForm(plain), plain)).toEqual({
      body: {
        name: 'Invoices',
        ...common,
        clear_password: true,
        clear_expires_at: true,
        clear_max_uploads: true,
        clear_max_file_size: true,
      },
    })
  })

  it.each([
    ['a new size', { sizeLimitMiB: 20 }, { max_file_size: 20 * MIB }],
    ['the limit switched off', { sizeLimitOn: false }, { clear_max_file_size: true }],
    ['a new password', { password: 'new one' }, { password: 'new one' }],
    ['the password switched off', { passwordOn: false }, { clear_password: true }],
    ['the deadline switched off', { deadlineOn: false }, { clear_expires_at: true }],
  ])('sends %s in an edit', (_, change, sent) => {
    const result = fileRequestSaveBody({ ...editFileRequestForm(LIMITED), ...change }, LIMITED)
    const body = 'body' in result ? result.body : {}
    expect(body).toMatchObject(sent)
    if (!('max_file_size' in sent)) expect(body).not.toHaveProperty('max_file_size')
  })

  it('sets a limit on a request that had none', () => {
    const plain = request()
    const form = { ...editFileRequestForm(plain), sizeLimitOn: true }
    expect(fileRequestSaveBody(form, plain)).toMatchObject({ body: { max_file_size: 50 * MIB } })
  })
})

describe('file request status', () => {
  const now = Date.parse('2026-03-01T12:00:00Z')
  it.each([
    ['inactive', '2099-01-01T00:00:00Z', 'Closed', false],
    ['inactive', '2020-01-01T00:00:00Z', 'Closed', false],
    ['active', '2026-03-01T12:00:00Z', 'Expired', false],
    ['active', '2026-03-01T12:00:01Z', 'Active', true],
    ['active', null, 'Active', true],
  ] as const)('%s until %s is %s', (status, expires_at, label, open) => {
    expect(fileRequestStatusLabel({ status, expires_at }, now)).toBe(label)
    expect(isFileRequestOpen({ status, expires_at }, now)).toBe(open)
  })

  it('puts a saved record in the place of its row, or first', () => {
    const list = [request({ id: 1 }), request({ id: '2' })]
    const saved = request({ id: 2, name: 'New' })
    expect(withFileRequest(list, saved).map((r) => r.name)).toEqual(['Invoices', 'New'])
    expect(withFileRequest(list, request({ id: 3 })).map((r) => r.id)).toEqual([3, 1, '2'])
  })
})
