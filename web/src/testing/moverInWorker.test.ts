// The byte mover's double on its own thread answers as the in-thread one does: the bytes land,
// progress comes before the answer, a refusal rejects with its text.
import { afterAll, beforeAll, expect, it } from 'vitest'
import { moverInWorker, type MoverInWorker } from './moverInWorker'
import { nodeFs, temporaryFolder, type TemporaryFolder } from './nodeFiles'

interface Server {
  listen(port: number, host: string, done: () => void): void
  address(): { port: number }
  close(): void
}
const http = (
  globalThis as unknown as {
    process: {
      getBuiltinModule(id: 'node:http'): {
        createServer(
          handle: (
            req: unknown,
            res: { setHeader(n: string, v: string): void; end(body: string): void },
          ) => void,
        ): Server
      }
    }
  }
).process.getBuiltinModule('node:http')

let server: Server
let url = ''
let folder: TemporaryFolder
let mover: MoverInWorker
const seen: string[] = []

beforeAll(async () => {
  server = http.createServer((_req, res) => {
    res.setHeader('Content-Length', '5')
    res.end('hello')
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  url = `http://localhost:${server.address().port}`
  folder = temporaryFolder('vantory-mover-worker-')
  mover = await moverInWorker({ serviceUrl: url, emit: (event) => seen.push(event) })
})
afterAll(async () => {
  await mover?.stop()
  server?.close()
  folder?.remove()
})

it('writes a download, reports its progress before its answer, and refuses what the mover refuses', async () => {
  const get = mover.handlers['plugin:transfer|get']!
  const target = `${folder.path}/a.txt`
  const reply = (await get(
    { id: 'g1', url: `${url}/a`, headers: {}, target, folder: folder.path, sha256: true },
    undefined,
  )) as Record<string, unknown>
  seen.push('answer')
  expect(reply).toMatchObject({ status: 200, bytes: 5, path: target })
  expect(reply.sha256).toBe('2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824')
  expect(nodeFs.readFileSync(target).toString('utf8')).toBe('hello')
  expect(seen.at(-1)).toBe('answer')
  expect(seen.slice(0, -1).every((event) => event === 'transfer://progress')).toBe(true)

  await expect(
    get(
      { id: 'g2', url: 'ftp://localhost/a', headers: {}, target, folder: folder.path },
      undefined,
    ),
  ).rejects.toMatch(/^Refused to transfer to ftp:\/\/localhost\/a/)
  expect(await mover.handlers['plugin:transfer|cancel']!({ id: 'none' }, undefined)).toBe(false)
})
