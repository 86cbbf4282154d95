// For benches: the Node double of the byte mover (`fakeMover.ts`) on a thread of its own, as the
// shell runs the real mover beside the page. Calls come as {id, cmd, args}; each is answered
// {id, ok} or {id, error}, in order with the events {event, payload} the transfer sent first.
import { readFileSync } from 'node:fs'
import { URL } from 'node:url'
import { parentPort, workerData } from 'node:worker_threads'
import esbuild from 'esbuild'

// The double imports nothing but types: its JavaScript stands alone.
const source = readFileSync(new URL('./fakeMover.ts', import.meta.url), 'utf8')
const { code } = esbuild.transformSync(source, { loader: 'ts', format: 'esm' })
const { fakeMover } = await import(`data:text/javascript,${encodeURIComponent(code)}`)

const mover = fakeMover({
  serviceUrl: workerData.serviceUrl,
  emit: (event, payload) => parentPort.postMessage({ event, payload }),
})

parentPort.on('message', async ({ id, cmd, args }) => {
  try {
    parentPort.postMessage({ id, ok: await mover.handlers[cmd](args) })
  } catch (error) {
    // Refusals are the shell's texts; anything else becomes one.
    parentPort.postMessage({ id, error: typeof error === 'string' ? error : String(error) })
  }
})
parentPort.postMessage({ ready: true })
