// Serves the built front end on 127.0.0.1 as the shell serves it: the page gets the real policy
// and fresh nonces per request; paths that no file has are answered with the page.
import { readFile, stat } from 'node:fs/promises'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { extname, join, normalize, sep } from 'node:path'
import { BASE_POLICY, preparePage } from './policy'

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
}

export interface PageServer {
  url: string
  /** Every path asked for, in order. */
  requests: string[]
  close(): Promise<void>
}

/** `basePolicy` stands in for the shell's (a run against a local service adds its storage names). */
export async function servePage(root: string, basePolicy = BASE_POLICY): Promise<PageServer> {
  const requests: string[] = []
  const page = await readFile(join(root, 'index.html'), 'utf8')

  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)
    requests.push(path)
    const file = normalize(join(root, path))
    const inside = file.startsWith(root + sep)
    const isFile = inside && (await stat(file).catch(() => null))?.isFile()
    if (!isFile || extname(file) === '.html') {
      const { html, policy } = preparePage(page, [], basePolicy)
      res.writeHead(200, { 'Content-Type': 'text/html', 'Content-Security-Policy': policy })
      res.end(html)
      return
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(await readFile(file))
  })

  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  }
}
