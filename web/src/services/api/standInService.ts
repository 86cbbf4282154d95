// For tests: the stand-in service (dev-service/) as a child process on a free port, with its
// admin endpoints. Node's modules are reached through `process.getBuiltinModule`, so the front
// end's own type environment stays free of Node.

interface ChildProcess {
  stdout: {
    setEncoding(encoding: string): void
    on(event: 'data', listener: (chunk: string) => void): void
  }
  once(event: 'exit', listener: (code: number | null) => void): void
  kill(signal?: string): boolean
  exitCode: number | null
  signalCode: string | null
}

interface NodeProcess {
  execPath: string
  env: Record<string, string | undefined>
  getBuiltinModule(id: 'node:child_process'): {
    spawn(
      command: string,
      args: string[],
      options: { cwd: string; stdio: string[]; env: Record<string, string | undefined> },
    ): ChildProcess
  }
  getBuiltinModule(id: 'node:fs'): { readFileSync(path: string, encoding: 'utf8'): string }
}

const node = (globalThis as unknown as { process: NodeProcess }).process

// A variable, so the bundler leaves the address alone.
const here = import.meta.url
/** The stand-in's folder. */
export const standInDir = decodeURIComponent(new URL('../../../../dev-service/', here).pathname)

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
  const child = node
    .getBuiltinModule('node:child_process')
    .spawn(node.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0', ...args], {
      cwd: standInDir,
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...node.env, VANTORY_SIGNING_KEY: undefined },
    })
  const exited = new Promise<number | null>((resolve) => child.once('exit', resolve))
  const url = await new Promise<string>((resolve, reject) => {
    let seen = ''
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (chunk) => {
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
