// The loopback server of real media that the media daemon's own tests use
// (tarvo-daemon/tests/media_server.py), for tests in node: a WAV tone at /tone.wav, a page that
// embeds it at /page.html, a page without media at /empty.html.
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { createInterface } from 'node:readline'
import { join } from 'node:path'
import { root } from './harness.mjs'

export const mediaServerScript = join(root, 'tarvo-daemon/tests/media_server.py')

/** Starts the server; resolves with its `base` address, `sha256(path)` of what it serves, `stop`. */
export function startMediaSite() {
  const child = spawn('python3', [mediaServerScript], { stdio: ['pipe', 'pipe', 'inherit'] })
  const exited = new Promise((ok) => child.once('exit', ok))
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const port = /^port (\d+)$/.exec(line)?.[1]
      if (!port) return
      const base = `http://127.0.0.1:${port}`
      resolve({
        base,
        async sha256(path) {
          const r = await fetch(base + path)
          if (!r.ok) throw new Error(`${path}: HTTP ${r.status}`)
          return createHash('sha256')
            .update(Buffer.from(await r.arrayBuffer()))
            .digest('hex')
        },
        stop() {
          child.stdin.end() // the server ends with its input
          return exited
        },
      })
    })
    child.once('error', reject)
    void exited.then((code) => reject(new Error(`the media server exited with ${code}`)))
  })
}
