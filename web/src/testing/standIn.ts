// For tests: the stand-in service (dev-service/) as a child process on a free port, started by
// the stand-in's own start-up helper, with its admin endpoints. Node's modules are reached through
// `process.getBuiltinModule`, so the front end's own type environment stays free of Node.
import { standInDir, startStandIn as start } from '../../../dev-service/testing/standIn.mjs'

interface NodeProcess {
  getBuiltinModule(id: 'node:fs'): { readFileSync(path: string, encoding: 'utf8'): string }
}

const node = (globalThis as unknown as { process: NodeProcess }).process

/** A file of the stand-in's folder, as text. */
export function readStandInFile(path: string): string {
  return node.getBuiltinModule('node:fs').readFileSync(standInDir + path, 'utf8')
}

export interface StandIn {
  /** http://localhost:PORT */
  url: string
  /** A request to an admin endpoint (`/__admin/<path>`), answered as parsed JSON (or null). */
  admin(method: string, path: string, body?: unknown): Promise<unknown>
  stop(): Promise<void>
}

export async function startStandIn(args: string[] = []): Promise<StandIn> {
  const running = await start({ args, env: { VANTORY_SIGNING_KEY: undefined } })
  const { url } = running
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
      await running.stop()
    },
  }
}
