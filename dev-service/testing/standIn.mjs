// The one way tests start the stand-in: `src/main.ts` as a child process on free ports. It
// resolves once both start-up lines are out, and goes on reading standard output until the
// process ends, so the service never writes into a pipe its reader has closed.
import { spawn } from 'node:child_process'
import { dirname, join, sep } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

/** The stand-in's folder, with a trailing "/" (made without `URL`, which is the page's in the
 * front end's tests). */
export const standInDir = join(dirname(fileURLToPath(import.meta.url)), '..') + sep

const SERVICE_LINE = /^dev-service listening on (https?:\/\/localhost:\d+)$/
const STORAGE_LINE = /^dev-service object storage on (https?:\/\/\S+)$/

/**
 * Starts the stand-in with `args` after `--port 0` and the environment `env` laid over this
 * process's (an undefined value leaves a variable out).
 */
export function startStandIn({ args = [], env = {} } = {}) {
  const child = spawn(
    process.execPath,
    ['--import', 'tsx', 'src/main.ts', '--port', '0', ...args],
    {
      cwd: standInDir,
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, ...env },
    },
  )
  const exited = new Promise((resolve) =>
    child.once('exit', (code, signal) => resolve({ code, signal })),
  )
  const lines = []
  let url = null
  let storageUrl = null
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      lines.push(line)
      url ??= SERVICE_LINE.exec(line)?.[1] ?? null
      storageUrl ??= STORAGE_LINE.exec(line)?.[1] ?? null
      if (url && storageUrl) resolve(running)
    })
    child.once('error', reject)
    void exited.then(({ code, signal }) =>
      reject(new Error(`the stand-in exited with ${code ?? signal} before it was ready`)),
    )
    const running = {
      get url() {
        return url
      },
      get storageUrl() {
        return storageUrl
      },
      lines,
      pid: child.pid,
      exited,
      async stop() {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
        return exited
      },
    }
  })
}
