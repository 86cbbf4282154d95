import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startDisplay, launchApp } from './harness.mjs'

let display
before(async () => {
  display = await startDisplay()
})
after(async () => {
  await display?.stop()
})

const probe = `
  const ipc = window.__VANTORY_IPC__
  for (let i = 0; i < 100 && !document.getElementById('app')?.firstElementChild; i++) {
    await new Promise((r) => setTimeout(r, 50))
  }
  const out = { href: location.href, label: ipc && ipc.windowLabel, root: document.getElementById('app')?.textContent ?? '' }
  out.version = await ipc.invoke('plugin:app|version').catch((e) => ({ rejected: e }))
  out.unknown = await ipc.invoke('no_such_command').catch((e) => ({ rejected: e }))
  out.keyless = await window.webkit.messageHandlers.vantory.postMessage({ cmd: 'plugin:app|version', args: {} })
  try { eval('1'); out.evalBlocked = false } catch { out.evalBlocked = true }
  const inline = document.createElement('script')
  inline.textContent = 'window.__inlineRan = true'
  document.head.appendChild(inline)
  out.inlineBlocked = !window.__inlineRan
  out.styleNonce = !!document.querySelector('style[nonce]') && !document.documentElement.outerHTML.includes('__VANTORY_')
  return out
`

test('both windows load under the page policy and the bridge answers', async () => {
  const app = launchApp({ ...display, evalScript: probe })
  try {
    for (const label of ['main', 'tray']) {
      const r = await app.pageResult(label)
      assert.equal(r.label, label)
      assert.equal(r.href, label === 'main' ? 'vantory://localhost/index.html' : 'vantory://localhost/index.html?window=tray')
      assert.match(r.root, new RegExp(label))
      assert.equal(r.version, '1.4.1')
      assert.deepEqual(r.unknown, { rejected: 'Command no_such_command not found' })
      assert.match(r.keyless.err, /invoke key/)
      assert.equal(r.evalBlocked, true, 'eval is refused by the policy')
      assert.equal(r.inlineBlocked, true, 'inline scripts are refused by the policy')
      assert.equal(r.styleNonce, true, 'the style nonce placeholder was replaced')
    }
    assert.deepEqual(await app.stop('SIGTERM'), { code: 0, signal: null })
  } finally {
    await app.cleanup()
  }
})

test('a page exit ends the process with its code', async () => {
  const app = launchApp({
    ...display,
    evalScript: `if (window.__VANTORY_IPC__.windowLabel === 'main') await window.__VANTORY_IPC__.invoke('plugin:process|exit', { code: 7 }); return 'asked'`,
  })
  try {
    assert.deepEqual(await app.exited, { code: 7, signal: null })
  } finally {
    await app.cleanup()
  }
})

test('a failed context build ends with 101 after its line', async () => {
  const app = launchApp({ ...display, env: { VANTORY_TEST_FAULT: 'context' } })
  try {
    assert.deepEqual(await app.exited, { code: 101, signal: null })
    const fixed = app.lines.filter((l) => l === 'The generated application context failed during its creation')
    assert.equal(fixed.length, 1)
    assert.equal(app.lines.at(-1), fixed[0])
  } finally {
    await app.cleanup()
  }
})
