// The stand-in service (dev-service/) as a child process on a free port, with its admin
// endpoints; the front end's unit tests start it the same way (src/services/api/standInService.ts).
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'

const STAND_IN_DIR = fileURLToPath(new URL('../../dev-service/', import.meta.url))

export interface StandIn {
  /** http://localhost:PORT */
  url: string
  /** A request to an admin endpoint (`/__admin/<path>`), answered as parsed JSON (or null). */
  admin(method: string, path: string, body?: unknown): Promise<unknown>
  stop(): Promise<void>
}

export async function startStandIn(): Promise<StandIn> {
  const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0'], {
    cwd: STAND_IN_DIR,
    stdio: ['ignore', 'pipe', 'inherit'],
    // The stand-in's development key, which the build uses too.
    env: { ...process.env, VANTORY_SIGNING_KEY: undefined },
  })
  const exited = new Promise<number | null>((resolve) => child.once('exit', resolve))
  const url = await new Promise<string>((resolve, reject) => {
    let seen = ''
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (chunk: string) => {
      seen += chunk
      const match = /^dev-service listening on (http:\/\/localhost:\d+)$/m.exec(seen)
      if (match) resolve(match[1])
    })
    void exited.then((code) => reject(new Error(`the stand-in service exited with ${code}`)))
  })
  return {
    url,
    async admin(method, path, body) {
      const res = await fetch(`${url}/__admin/${path}`, {
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
      })
      if (!res.ok) throw new Error(`${method} /__admin/${path}: ${res.status}`)
      const text = await res.text()
      return text ? JSON.parse(text) : null
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      await exited
    },
  }
}
