// Starting and stopping the service's HTTP servers (the API and the object store).
import type { Server } from 'node:http'

/** Listens on `host`:`port` (0: a free port); rejects when the address cannot be had. */
export function listenOn(server: Server, port: number, host: string) {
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
