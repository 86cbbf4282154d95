// The engine against a scripted service: the cases the stand-in cannot produce on demand.
import axios, { AxiosError, AxiosHeaders, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  computeUploadId,
  configureUploadHost,
  getMultipartResume,
  uploadFile,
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

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  seen = []
  routes = {}
  files = {}
  axios.defaults.adapter = answer
  configureUploadHost({
    apiClient: axios.create({ adapter: answer }),
    invoke: async (cmd, args) => {
      if (cmd === 'read_file_chunk') return new ArrayBuffer(Number(args.size))
      throw 'no checksum here'
    },
    readFile: async () => new Uint8Array(),
    stat: async (path) => {
      if (!(path in files)) throw `cannot stat ${path}`
      return { size: files[path]!, mtime: 1000 }
    },
    endpoints: { init: '/init', finalize: '/finalize', form: '/upload' },
  })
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
  it.each([
    ['40 MiB falls back to the form', 40 * MiB, false, { entry: { id: 9 } }],
    ['60 MiB rejects with the init failure', 60 * MiB, false, 'Service unavailable'],
    ['a vault file never goes by form', 1024, true, 'Service unavailable'],
  ])('init failing: %s', async (_, size, isVault, expected) => {
    routes['/init'] = () => ({ status: 503, data: { message: 'Service unavailable' } })
    routes['/upload'] = () => ({ data: { data: { id: 9 } } })
    const upload = uploadFile({ source: localFile('big.bin', size), isVault })
    if (typeof expected === 'string') await expect(upload).rejects.toThrow(expected)
    else await expect(upload).resolves.toEqual(expected)
    expect(seen.includes('post /upload')).toBe(typeof expected !== 'string')
  })

  it('fails a local file whose size cannot be read, before asking the service', async () => {
    const source = { name: 'gone.bin', size: Number.NaN, localPath: '/data/gone.bin' }
    await expect(uploadFile({ source })).rejects.toThrow('Cannot read the size of gone.bin')
    expect(seen).toEqual([])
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
})
