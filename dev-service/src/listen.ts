// Starting and stopping the service's HTTP servers (the API and the object store).
import type { Server } from 'node:http'

/**
 * How long an idle connection is kept. Node's 5 s is too short for tests: a client that blocks
 * its event loop a few seconds (a child process run synchronously on a busy machine) would send
 * its next request on a connection the server closes under it.
 */
export const KEEP_ALIVE_MS = 60_000

/** Listens on `host`:`port` (0: a free port); rejects when the address cannot be had. */
export function listenOn(server: Server, port: number, host: string) {
  server.keepAliveTimeout = KEEP_ALIVE_MS
  return new Promise<void>((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, () => {
      server.off('error', reject)
      resolve()
    })
  })
}

/** Stops listening and ends every connection, idle or not. */
export function closeServer(server: Server) {
  return new Promise<void>((resolve, reject) => {
    if (!server.listening) return resolve()
    server.close((error) => (error ? reject(error) : resolve()))
    server.closeAllConnections()
  })
}
