// `npm start -- --port N`: runs the stand-in service until SIGTERM or SIGINT.
import { parseArgs } from 'node:util'
import { startServer } from './server.js'

function parsePort(text: string | undefined): number {
  if (text === undefined) return 0
  const port = Number(text)
  if (!/^\d+$/.test(text) || port > 65535) {
    process.stderr.write(`dev-service: invalid --port ${JSON.stringify(text)}\n`)
    process.exit(2)
  }
  return port
}

const { values } = parseArgs({ options: { port: { type: 'string' } } })
const server = await startServer({ port: parsePort(values.port) })
process.stdout.write(`dev-service listening on ${server.url}\n`)

const stop = () => {
  server.close().then(
    () => process.exit(0),
    (error: unknown) => {
      process.stderr.write(`dev-service: close failed: ${String(error)}\n`)
      process.exit(1)
    },
  )
}
process.once('SIGTERM', stop)
process.once('SIGINT', stop)
