import { describe, expect, it, vi } from 'vitest'
import {
  fileRequestLink,
  readFileRequest,
  readFileRequestAnswer,
  readFileRequestList,
} from './fileRequests'

vi.mock('./urls', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./urls')>()),
  getApiBaseUrl: () => 'https://drive.example.test',
}))

const RAW = {
  id: 7,
  name: 'Invoices',
  description: '',
  slug: 'abc_DEF',
  status: 'active',
  expires_at: null,
  drive_entry_id: 12,
  folder_name: 'Invoices',
  is_password_protected: true,
  password: 'never-kept',
  require_uploader_info: false,
  subfolder_per_upload: true,
  max_uploads: '5',
  max_file_size: 10905190,
  upload_count: 2,
  total_uploaded_bytes: 300,
}

describe('file request answers', () => {
  it('reads a record with its counts as numbers and no password', () => {
    expect(readFileRequest(RAW)).toEqual({
      id: 7,
      name: 'Invoices',
      description: null,
      slug: 'abc_DEF',
      status: 'active',
      expires_at: null,
      drive_entry_id: 12,
      folder_name: 'Invoices',
      is_password_protected: true,
      require_uploader_info: false,
      subfolder_per_upload: true,
      max_uploads: 5,
      max_file_size: 10905190,
      upload_count: 2,
      total_uploaded_bytes: 300,
    })
    expect(readFileRequest({ ...RAW, id: undefined })).toBeNull()
  })

  it.each([
    ['a bare list', [RAW], 1],
    ['a list under data', { data: [RAW, 'x'] }, 1],
    ['an object', { requests: [RAW] }, 0],
    ['nothing', null, 0],
  ])('reads %s as a list', (_, answer, length) => {
    expect(readFileRequestList(answer)).toHaveLength(length)
  })

  it('reads the record of an answer under data or bare', () => {
    expect(readFileRequestAnswer({ data: RAW })?.id).toBe(7)
    expect(readFileRequestAnswer(RAW)?.id).toBe(7)
    expect(readFileRequestAnswer({ message: 'ok' })).toBeNull()
  })

  it('links to the service page of the slug', () => {
    expect(fileRequestLink({ slug: 'abc_DEF' })).toBe('https://drive.example.test/request/abc_DEF')
  })
})
