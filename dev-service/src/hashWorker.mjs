// @ts-check
// The object store's hasher thread: SHA-256 states by key, fed file ranges in order, so that
// hashing a part never holds up the bodies arriving on the main thread. Plain JavaScript, so a
// thread starts it as it stands, whatever loader runs the service; `tsconfig.threads.json` checks it.
import { createHash } from 'node:crypto'
import { closeSync, openSync, readSync } from 'node:fs'
import { parentPort } from 'node:worker_threads'

/**
 * @typedef {import('./threadMessages.js').HashRequest} HashRequest
 * @typedef {import('./threadMessages.js').HashReply} HashReply
 */

/** @type {Map<number, { hash: import('node:crypto').Hash, count: number }>} */
const states = new Map()
const buffer = Buffer.alloc(1024 * 1024)

/**
 * @param {import('node:crypto').Hash} hash
 * @param {string} file
 * @param {number} offset
 * @param {number} size
 */
function hashRange(hash, file, offset, size) {
  const fd = openSync(file, 'r')
  try {
    for (let done = 0; done < size;) {
      const got = readSync(fd, buffer, 0, Math.min(buffer.length, size - done), offset + done)
      if (got === 0) throw new Error(`${file} is shorter than its part`)
      hash.update(buffer.subarray(0, got))
      done += got
    }
  } finally {
    closeSync(fd)
  }
}

/**
 * @param {HashRequest} request
 * @returns {HashReply | null}
 */
function answer(request) {
  const { seq, key } = request
  if (request.op === 'drop') {
    states.delete(key)
    return null
  }
  if (!states.has(key) && request.count === 0) {
    states.set(key, { hash: createHash('sha256'), count: 0 })
  }
  const state = states.get(key)
  if (!state || state.count !== request.count) throw new Error('the state holds other parts')
  if (request.op === 'digest') return { seq, hex: state.hash.copy().digest('hex') }
  hashRange(state.hash, request.file, request.offset, request.size)
  state.count++
  return { seq }
}

parentPort?.on('message', (/** @type {HashRequest} */ request) => {
  try {
    const reply = answer(request)
    if (reply) parentPort?.postMessage(reply)
  } catch (error) {
    states.delete(request.key)
    parentPort?.postMessage(/** @type {HashReply} */ ({ seq: request.seq, error: String(error) }))
  }
})
