// WebKit's remote inspector, for looking into a bench's page: start the app with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT, then `profile` samples the JavaScript a page runs
// (its functions by own and total time) and `heapSnapshot` counts what its heap holds by class.
import { createRequire } from 'node:module'
import { join } from 'node:path'

const require = createRequire(join(import.meta.dirname, '../../web/package.json'))
const WebSocket = require('ws')

/** The inspector's address from the environment, or null when none was asked for. */
export const inspectorAddress = () => process.env.WEBKIT_INSPECTOR_HTTP_SERVER ?? null

/** The page targets the server lists: [{ title, url, socket }]. */
export async function inspectableTargets(address = inspectorAddress()) {
  const html = await (await fetch(`http://${address}/`)).text()
  const targets = []
  const row = /targeturl">([^<]*)<[\s\S]*?ws=' \+ window\.location\.host \+ '([^']+)'/g
  for (const [, url, socket] of html.matchAll(row)) targets.push({ url, socket })
  return targets
}

/**
 * A connection to the page whose address ends with `urlSuffix`; `call(method, params)` answers
 * the page's reply, `on(event, fn)` listens. Messages go through the page target the server
 * announces first.
 */
export async function connect(urlSuffix, address = inspectorAddress()) {
  const target = (await inspectableTargets(address)).find((t) => t.url.endsWith(urlSuffix))
  if (!target) throw new Error(`no inspectable page ends with ${urlSuffix}`)
  const socket = new WebSocket(`ws://${address}${target.socket}`)
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  const waiting = new Map()
  const listeners = new Map()
  let nextId = 1
  let pageTarget
  const announced = new Promise((resolve) => (pageTarget = resolve))
  const dispatch = (message) => {
    if (message.id !== undefined && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id)
      waiting.delete(message.id)
      if (message.error) reject(new Error(message.error.message))
      else resolve(message.result)
      return
    }
    for (const fn of listeners.get(message.method) ?? []) fn(message.params)
  }
  socket.on('message', (data) => {
    const message = JSON.parse(String(data))
    if (message.method === 'Target.targetCreated') pageTarget(message.params.targetInfo.targetId)
    else if (message.method === 'Target.dispatchMessageFromTarget') {
      dispatch(JSON.parse(message.params.message))
    } else dispatch(message)
  })
  const targetId = await announced
  const call = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      waiting.set(id, { resolve, reject })
      const message = JSON.stringify({ id, method, params })
      socket.send(
        JSON.stringify({
          id: nextId++,
          method: 'Target.sendMessageToTarget',
          params: { targetId, message },
        }),
      )
    })
  const on = (event, fn) => listeners.set(event, [...(listeners.get(event) ?? []), fn])
  return { call, on, close: () => socket.close() }
}

/**
 * Samples the page's JavaScript while `work()` runs; answers the `top` functions by own samples
 * and by samples they were on the stack for, as printable lines.
 */
export async function profile(page, work, { top = 25 } = {}) {
  const done = new Promise((resolve) => page.on('ScriptProfiler.trackingComplete', resolve))
  await page.call('ScriptProfiler.startTracking', { includeSamples: true })
  const result = await work()
  await page.call('ScriptProfiler.stopTracking')
  const { samples } = await done
  const traces = samples?.stackTraces ?? []
  const self = new Map()
  const total = new Map()
  const nameOf = (f) =>
    `${f.name || '(anonymous)'} ${String(f.url)
      .split('/')
      .pop()
      .replace(/-[A-Za-z0-9_]{8}\.js$/, '')}:${f.line}`
  for (const { stackFrames } of traces) {
    if (stackFrames.length === 0) continue
    const own = nameOf(stackFrames[0])
    self.set(own, (self.get(own) ?? 0) + 1)
    for (const name of new Set(stackFrames.map(nameOf))) total.set(name, (total.get(name) ?? 0) + 1)
  }
  const lines = (map) =>
    [...map]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([name, n]) => `${String(n).padStart(6)}  ${name}`)
  return {
    result,
    samples: traces.length,
    report: [
      `${traces.length} samples of JavaScript`,
      'own:',
      ...lines(self),
      'on the stack:',
      ...lines(total),
    ].join('\n'),
  }
}

/**
 * Runs `expression` (an async function body; `args` as `args`) in the page and answers its
 * value as JSON gives it back.
 */
export async function evaluate(page, body, args = []) {
  const expression = `(async (args) => {\n${body}\n})(${JSON.stringify(args)}).then((v) => JSON.stringify(v ?? null))`
  // The evaluation answers the promise; its settling comes through awaitPromise.
  const started = await page.call('Runtime.evaluate', { expression })
  const settled = started.result?.objectId
    ? await page.call('Runtime.awaitPromise', {
        promiseObjectId: started.result.objectId,
        returnByValue: true,
      })
    : started
  const { result, wasThrown } = settled
  if (wasThrown || result?.subtype === 'error' || typeof result?.value !== 'string') {
    throw new Error(`in the page: ${result?.description ?? JSON.stringify(result)}`)
  }
  return JSON.parse(result.value)
}
