// `npm start -- --port N [--signing-key KEY] [--storage-host NAME] [--storage-port N] [--realtime]
// [--analytics] [--state-dir DIR [--reset]]`: runs the stand-in service until SIGTERM or SIGINT.
// The signing key may also come from VANTORY_SIGNING_KEY; by default it is the development key.
import { readFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { discardWorld, SavedWorldError } from './savedWorld.js'
import { startServer, type RunningServer } from './server.js'
import { DEV_SIGNING_KEY, SIGNING_KEY_FORMAT } from './signing.js'

function parsePort(text: string | undefined, option = '--port'): number {
  if (text === undefined) return 0
  const port = Number(text)
  if (!/^\d+$/.test(text) || port > 65535) {
    process.stderr.write(`dev-service: invalid ${option} ${JSON.stringify(text)}\n`)
    process.exit(2)
  }
  return port
}

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'tls-cert': { type: 'string' },
    'tls-key': { type: 'string' },
    'signing-key': { type: 'string' },
    'storage-host': { type: 'string' },
    'storage-port': { type: 'string' },
    realtime: { type: 'boolean' },
    analytics: { type: 'boolean' },
    'state-dir': { type: 'string' },
    reset: { type: 'boolean' },
  },
})
const signingKey = values['signing-key'] || process.env.VANTORY_SIGNING_KEY || DEV_SIGNING_KEY
if (!SIGNING_KEY_FORMAT.test(signingKey)) {
  // The key itself is never printed.
  process.stderr.write('dev-service: the signing key must be 30 lower-case letters, digits or _\n')
  process.exit(2)
}
if (!values['tls-cert'] !== !values['tls-key']) {
  process.stderr.write('dev-service: --tls-cert and --tls-key go together\n')
  process.exit(2)
}
const tls = values['tls-cert']
  ? { cert: readFileSync(values['tls-cert']), key: readFileSync(values['tls-key']!) }
  : undefined
const stateDir = values['state-dir'] || undefined
if (values.reset && !stateDir) {
  process.stderr.write('dev-service: --reset goes with --state-dir\n')
  process.exit(2)
}
if (stateDir && values.reset) discardWorld(stateDir)
let server: RunningServer
try {
  server = await startServer({
    port: parsePort(values.port),
    tls,
    signingKey,
    storageHost: values['storage-host'] || undefined,
    storagePort: parsePort(values['storage-port'], '--storage-port'),
    realtime: values.realtime === true,
    analytics: values.analytics === true,
    stateDir,
  })
} catch (error) {
  if (!(error instanceof SavedWorldError)) throw error
  // The world is left as it is: only --reset discards it.
  process.stderr.write(`dev-service: ${error.message}; --reset starts afresh\n`)
  process.exit(2)
}
const stop = () => {
  server.close().then(
    () => process.exit(0),
    (error: unknown) => {
      process.stderr.write(`dev-service: close failed: ${String(error)}\n`)
      process.exit(1)
    },
  )
}
// Before the start-up lines: a supervisor may signal as soon as it reads them.
process.once('SIGTERM', stop)
process.once('SIGINT', stop)

// A reader that went away (a closed pipe) ends the output, never the service.
let outputOpen = true
process.stdout.on('error', () => {
  outputOpen = false
})
const say = (line: string) => {
  if (outputOpen) process.stdout.write(`${line}\n`)
}
say(`dev-service listening on ${server.url}`)
say(`dev-service object storage on ${server.storageUrl}`)
