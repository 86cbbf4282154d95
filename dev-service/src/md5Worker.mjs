// @ts-check
// A thread of the MD5 streams: MD5 states by body id, fed batches that go back to be filled
// again. Plain JavaScript, so a thread starts it as it stands, whatever loader runs the service;
// `tsconfig.threads.json` checks it.
import { createHash } from 'node:crypto'
import { parentPort } from 'node:worker_threads'

/**
 * @typedef {import('./threadMessages.js').Md5Request} Md5Request
 * @typedef {import('./threadMessages.js').Md5Reply} Md5Reply
 */

/** @type {Map<number, import('node:crypto').Hash>} */
const hashes = new Map()

parentPort?.on('message', (/** @type {Md5Request} */ request) => {
  const { id } = request
  if (request.op === 'update') {
    let hash = hashes.get(id)
    if (!hash) hashes.set(id, (hash = createHash('md5')))
    hash.update(new Uint8Array(request.bytes, 0, request.length))
    /** @type {Md5Reply} */
    const reply = { id, took: request.length, bytes: request.bytes }
    parentPort?.postMessage(reply, [request.bytes])
    return
  }
  const hash = hashes.get(id)
  hashes.delete(id)
  if (request.op === 'digest') {
    /** @type {Md5Reply} */
    const reply = { id, hex: (hash ?? createHash('md5')).digest('hex') }
    parentPort?.postMessage(reply)
  }
})
