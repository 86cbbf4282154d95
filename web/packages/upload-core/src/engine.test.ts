// The engine against a scripted service: the cases the stand-in cannot produce on demand.
import axios, { AxiosError, AxiosHeaders, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  classifyFailure,
  computeUploadId,
  configureUploadHost,
  DEFAULT_UPLOAD_LIMITS,
  getMultipartResume,
  loadResumeState,
  saveChunkedResume,
  TransferError,
  transferResultOf,
  uploadFile,
  type RangeRequest,
  type UploadHost,
  type UploadSourceRecord,
} from './index'

type Reply = { status?: number; data?: unknown; headers?: Record<string, string> }
type Route = (config: InternalAxiosRequestConfig) => Reply

const MiB = 1024 * 1024
let routes: Record<string, Route>
let seen: string[]
const plainAdapter = axios.defaults.adapter

async function answer(config: InternalAxiosRequestConfig) {
  const path = (config.url ?? '').replace(/^https:\/\/cdn\.example\.org/, 'cdn:')
  seen.push(`${config.method} ${path}`)
  const route = routes[path]
  const reply = route ? route(config) : { status: 404, data: { message: 'Not found' } }
  const response = {
    data: reply.data ?? {},
    status: reply.status ?? 200,
    statusText: '',
    headers: new AxiosHeaders(reply.headers ?? {}),
    config,
  }
  if (response.status >= 400) {
    throw new AxiosError('failed', 'ERR_BAD_RESPONSE', config, null, response)
  }
  return response
}

let files: Record<string, number>
let statted: string[]
let ranges: RangeRequest[]

// Ranges of local files go to the scripted service as requests of their client without their
// bytes; a form carries its fields and an empty file part.
function rangeBody({ form }: RangeRequest): FormData | undefined {
  if (!form) return undefined
  const data = new FormData()
  for (const [name, value] of form.fields) data.append(name, value)
  data.append(form.file.field, new Blob([], { type: form.file.contentType }), form.file.filename)
  return data
}

const host = (): UploadHost => {
  const apiClient = axios.create({ adapter: answer })
  return {
    apiClient,
    async putRange(request) {
      ranges.push(request)
      const { url, method, headers, signal } = request
      const client = request.raw ? axios : apiClient
      return transferResultOf(
        await client.request({ url, method, headers, signal, data: rangeBody(request) }),
      )
    },
    checksum: async () => {
      throw 'no checksum here'
    },
    stat: async (path) => {
      statted.push(path)
      if (!(path in files)) throw `cannot stat ${path}`
      return { size: files[path]!, mtime: 1000 }
    },
    endpoints: { init: '/init', finalize: '/finalize', form: '/upload' },
  }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  seen = []
  ranges = []
  routes = {}
  files = {}
  statted = []
  axios.defaults.adapter = answer
  configureUploadHost(host())
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  axios.defaults.adapter = plainAdapter
  vi.useRealTimers()
})

const localFile = (name: string, size: number): UploadSourceRecord => {
  files[`/data/${name}`] = size
  return { name, size, localPath: `/data/${name}` }
}

describe('upload engine', () => {
  // Small limits stand for the real 50 MiB: the same boundary without 50 MiB of bytes to move.
  const small = { formFallbackMaxBytes: 4096 }
  it.each([
    ['at the limit falls back to the form', 4096, false, small, { entry: { id: 9 } }],
    ['one byte over the limit rejects with the init failure', 4097, false, small, 'Unavailable'],
    ['a vault file never goes by form', 1024, true, small, 'Unavailable'],
    ['50 MiB and a byte rejects under the default limit', 52_428_801, false, {}, 'Unavailable'],
  ])('init failing: %s', async (_, size, isVault, limits, expected) => {
    configureUploadHost({ ...host(), limits })
    routes['/init'] = () => ({ status: 503, data: { message: 'Unavailable' } })
    routes['/upload'] = () => ({ data: { data: { id: 9 } } })
    const upload = uploadFile({ source: localFile('big.bin', size), isVault })
    if (typeof expected === 'string') await expect(upload).rejects.toThrow(expected)
    else await expect(upload).resolves.toEqual(expected)
    expect(seen.includes('post /upload')).toBe(typeof expected !== 'string')
  })

  it.each([
    ['a checksum handed on is sent as it is, the file not read for one', 'a'.repeat(64), 0],
    ['near miss: without one, the upload computes it', undefined, 1],
  ])('%s', async (_, given, computed) => {
    let reads = 0
    configureUploadHost({
      ...host(),
      checksum: async () => {
        reads++
        return 'b'.repeat(64)
      },
    })
    let sent: unknown
    routes['/init'] = (config) => {
      sent = JSON.parse(String(config.data)).checksum
      return { status: 503, data: { message: 'Unavailable' } }
    }
    routes['/upload'] = () => ({ data: { data: { id: 9 } } })
    await uploadFile({ source: localFile('a.bin', 10), checksum: given })
    expect([sent, reads]).toEqual([given ?? 'b'.repeat(64), computed])
  })

  it('has 50 MiB limits unless the host sets others', () => {
    expect(DEFAULT_UPLOAD_LIMITS).toEqual({
      formFallbackMaxBytes: 52_428_800,
      browserChecksumMaxBytes: 52_428_800,
    })
  })

  it('fails a local file whose size cannot be read, before asking the service', async () => {
    const source = { name: 'gone.bin', size: Number.NaN, localPath: '/data/gone.bin' }
    await expect(uploadFile({ source })).rejects.toThrow('Cannot read the size of gone.bin')
    expect(seen).toEqual([])
  })

  it.each([
    ['with the time read beside its size, the file is not asked again', { mtime: 777 }, 777, 0],
    ['near miss: with the size alone, the file is asked for its time', {}, 1000, 1],
  ])('a local file %s', async (_, given, time, stats) => {
    const source = { ...localFile('timed.bin', 2 * MiB), ...given }
    routes['/init'] = () => ({
      data: {
        method: 's3-multipart',
        upload_id: 'u2',
        partSize: MiB,
        total_parts: 2,
        endpoints: { part: '/part' },
      },
    })
    // The parts fail: the record of the session keeps the time the upload took.
    routes['/part'] = () => ({ status: 500, data: { message: 'No address' } })
    await expect(uploadFile({ source })).rejects.toThrow('No address')
    const record = getMultipartResume(await computeUploadId(source))
    expect([record?.sourceLastModified, statted.length]).toEqual([time, stats])
  })

  it('fails on a part without ETag and keeps the parts confirmed before', async () => {
    const source = localFile('parts.bin', 3 * MiB)
    let put = 0
    routes['/init'] = () => ({
      data: {
        method: 's3-multipart',
        upload_id: 'u1',
        partSize: MiB,
        total_parts: 3,
        endpoints: { part: '/part', finalize: '/mp-finalize' },
      },
    })
    routes['/part'] = () => ({ data: { url: 'https://cdn.example.org/p' } })
    routes['cdn:/p'] = () => ({ headers: ++put === 2 ? {} : { ETag: `"e${put}"` } }) as Reply
    await expect(uploadFile({ source })).rejects.toThrow('Multipart upload part is missing an ETag')
    const record = getMultipartResume(await computeUploadId(source))
    expect(record?.completedParts.map((p) => p.etag).sort()).toEqual(['e1', 'e3'])
    expect(seen).not.toContain('post /mp-finalize')
  })

  it('writes the record of parts confirmed back to back at its pace, not once a part', async () => {
    const source = localFile('paced.bin', 8 * MiB)
    let put = 0
    routes['/init'] = () => ({
      data: {
        method: 's3-multipart',
        upload_id: 'u3',
        partSize: MiB,
        total_parts: 8,
        endpoints: { part: '/part', finalize: '/mp-finalize' },
      },
    })
    routes['/part'] = () => ({ data: { url: 'https://cdn.example.org/p' } })
    // The last part fails: no finalize removes the record.
    routes['cdn:/p'] = () => ({ headers: ++put === 8 ? {} : { ETag: `"e${put}"` } }) as Reply
    const key = 'upload_multipart_resume_v1'
    await loadResumeState()
    const id = await computeUploadId(source)
    const setItem = vi.spyOn(localStorage, 'setItem')
    // The parts confirmed in each write of this record (a write of another keeps it as it was).
    const partsOf = (text: string) => JSON.parse(text)[id]?.completedParts?.length
    const written = () =>
      setItem.mock.calls
        .filter(([name]) => name === key)
        .map(([, text]) => partsOf(text))
        .filter((parts, i, all) => i === 0 || parts !== all[i - 1])
    await expect(uploadFile({ source })).rejects.toThrow('Multipart upload part is missing an ETag')
    // Written at the session's opening; the seven parts wait for the pace, read at once all the same.
    expect(written()).toEqual([0])
    expect(getMultipartResume(id)?.completedParts).toHaveLength(7)
    await expect.poll(written).toEqual([0, 7])
  })

  const multipart = { partSize: 4096, total_parts: 1, endpoints: { part: '/part' } }
  const chunked = {
    chunkSize: 4096,
    total_chunks: 1,
    endpoints: { upload: '/chunk', finalize: '/f' },
  }
  it.each([
    ['a direct session without address', 's3-direct', {}, 'client', 'Upload URL missing'],
    [
      'chunks that do not cover the file',
      'chunked',
      { ...chunked, chunkSize: 10 },
      'client',
      'Invalid chunked upload data',
    ],
    ['a part without address', 's3-multipart', multipart, 'server', 'Multipart part URL missing'],
    ['a refused part address', 's3-multipart', { ...multipart, status: 401 }, 'auth', 'Expired'],
    ['a throttled chunk', 'chunked', { ...chunked, status: 429 }, 'throttle', 'Slow down'],
  ])('fails %s with a transfer error of its kind', async (_, method, session, kind, text) => {
    const { status, ...offer } = session as typeof session & { status?: number }
    routes['/init'] = () => ({ data: { method, upload_id: 'k1', ...offer } })
    routes['/part'] = () => (status ? { status, data: { message: 'Expired' } } : { data: {} })
    routes['/chunk'] = () => ({ status, data: { message: 'Slow down' } })
    const error = await uploadFile({ source: localFile(`${method}.bin`, 100) }).catch((e) => e)
    expect(error).toBeInstanceOf(TransferError)
    expect(error).toMatchObject({ kind, message: text })
    expect(classifyFailure(error)).toBe(kind)
  })

  it.each([
    ['s3-direct', { url: 'https://cdn.example.org/o', headers: {} }, '/finalize'],
    [
      's3-multipart',
      { partSize: 4096, total_parts: 1, endpoints: { part: '/part', finalize: '/mp-fin' } },
      '/mp-fin',
    ],
    [
      'chunked',
      { chunkSize: 4096, total_chunks: 1, endpoints: { upload: '/chunk', finalize: '/ch-fin' } },
      '/ch-fin',
    ],
  ])(
    'tells the %s finalize the side, which the root alone does not',
    async (method, session, finalize) => {
      routes['/init'] = () => ({ data: { method, upload_id: 'v1', ...session } })
      routes['/part'] = () => ({ data: { url: 'https://cdn.example.org/o' } })
      routes['cdn:/o'] = () => ({ headers: { ETag: '"e1"' } })
      routes['/chunk'] = () => ({ data: { success: true } })
      let body: unknown
      routes[finalize] = (config) => {
        body = JSON.parse(String(config.data))
        return { data: { data: { id: 3 } } }
      }
      const source = localFile(`${method}.bin`, 100)
      await expect(uploadFile({ source, isVault: true })).resolves.toEqual({ entry: { id: 3 } })
      expect(body).toMatchObject({ upload_id: 'v1', parent_id: null, is_vault: true })
    },
  )

  it('resends the chunks the service lost, whatever the local record holds', async () => {
    const source = localFile('lost.bin', 4 * 1024)
    const id = await computeUploadId(source)
    await saveChunkedResume(id, {
      uploadId: 'c1',
      chunkSize: 1024,
      totalChunks: 4,
      uploadEndpoint: '/chunk',
      statusEndpoint: '/ch-status',
      finalizeEndpoint: '/ch-fin',
      uploadedChunks: [0, 1, 2],
      fileName: 'lost.bin',
      fileSize: 4 * 1024,
      mimeType: 'application/octet-stream',
      lastModified: 1000,
      sourceLastModified: 1000,
      checksum: null,
      parentId: null,
      isVault: false,
      updatedAt: Date.now(),
    })
    routes['/ch-status'] = () => ({ data: { uploaded_chunks: [0, 2] } })
    const sent: string[] = []
    routes['/chunk'] = (config) => {
      sent.push(String((config.data as FormData).get('index')))
      return { data: { success: true } }
    }
    routes['/ch-fin'] = () => ({ data: { data: { id: 4 } } })
    await expect(uploadFile({ source })).resolves.toEqual({ entry: { id: 4 } })
    expect(sent.sort()).toEqual(['1', '3'])
    expect(seen).not.toContain('post /init')
  })
})

describe('local files', () => {
  const MiB600 = 600 * MiB
  const part = { field: 'chunk', filename: 'big.bin', contentType: 'application/octet-stream' }
  it.each([
    [
      'a direct PUT of 600 MiB',
      { method: 's3-direct', url: 'https://cdn.example.org/o', headers: { 'x-amz-acl': 'p' } },
      MiB600,
      [
        {
          method: 'PUT',
          url: 'https://cdn.example.org/o',
          raw: true,
          headers: { 'x-amz-acl': 'p', 'Content-Type': 'application/octet-stream' },
          range: { path: '/data/big.bin', offset: 0, length: MiB600 },
        },
      ],
    ],
    [
      'the parts of a multipart session',
      { method: 's3-multipart', partSize: 2 * MiB, total_parts: 2, endpoints: { part: '/part' } },
      3 * MiB,
      [1, 2].map((n) => ({
        method: 'PUT',
        url: 'https://cdn.example.org/o',
        raw: true,
        headers: {},
        range: {
          path: '/data/big.bin',
          offset: (n - 1) * 2 * MiB,
          length: n === 1 ? 2 * MiB : MiB,
        },
      })),
    ],
    [
      'the chunks of a chunked session, as forms',
      {
        method: 'chunked',
        chunkSize: 2 * MiB,
        total_chunks: 2,
        endpoints: { upload: '/chunk', finalize: '/f' },
      },
      3 * MiB,
      [0, 1].map((i) => ({
        method: 'POST',
        url: '/chunk',
        raw: false,
        headers: {},
        range: { path: '/data/big.bin', offset: i * 2 * MiB, length: i === 0 ? 2 * MiB : MiB },
        form: {
          fields: [
            ['upload_id', 'n1'],
            ['index', String(i)],
          ],
          file: part,
        },
      })),
    ],
    [
      'the form upload when the init fails',
      null,
      1000,
      [
        {
          method: 'POST',
          url: '/upload',
          raw: false,
          headers: {},
          range: { path: '/data/big.bin', offset: 0, length: 1000 },
          form: {
            fields: [
              ['parent_id', '7'],
              ['relative_path', 'a/big.bin'],
              ['behavior', 'skip'],
            ],
            file: { ...part, field: 'file' },
          },
        },
      ],
    ],
  ])('sends %s natively, never reading the file into the page', async (_, offer, size, sent) => {
    routes['/init'] = () =>
      offer ? { data: { upload_id: 'n1', ...offer } } : { status: 503, data: { message: 'Down' } }
    routes['/part'] = () => ({ data: { url: 'https://cdn.example.org/o' } })
    routes['cdn:/o'] = () => ({ headers: { ETag: '"e"' } })
    routes['/chunk'] = () => ({ data: { success: true } })
    for (const end of ['/finalize', '/mp-finalize', '/f', '/upload']) {
      routes[end] = () => ({ data: { data: { id: 5 } } })
    }
    routes['/api/client/v1/drive/upload/finalize'] = routes['/finalize']
    const seenProgress: number[] = []
    const result = await uploadFile({
      source: localFile('big.bin', size),
      targetFolderId: 7,
      relativePath: 'a/big.bin',
      collisionBehavior: 'skip',
      onProgress: (bytes) => seenProgress.push(bytes),
    })
    expect(result).toEqual({ entry: { id: 5 } })
    expect(ranges.map(({ signal: _, onProgress: __, ...request }) => request)).toEqual(sent)
    expect(seenProgress.at(-1)).toBe(size)
  })

  it('sends a browser file from the page, as before', async () => {
    const file = new File(['abc'], 'page.txt', { type: 'text/plain' })
    let body: unknown
    routes['/init'] = () => ({
      data: { method: 's3-direct', upload_id: 'b1', url: 'https://cdn.example.org/o' },
    })
    routes['cdn:/o'] = (config) => {
      body = config.data
      return {}
    }
    routes['/finalize'] = () => ({ data: { data: { id: 6 } } })
    await expect(uploadFile({ source: file })).resolves.toEqual({ entry: { id: 6 } })
    expect(ranges).toEqual([])
    expect(await (body as Blob).text()).toBe('abc')
  })
})
