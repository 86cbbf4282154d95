import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchApp } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'

let display
let service
desktopSuite({}, (started) => ({ display, service } = started))

test('both windows load under the page policy, the bridge answers, quit ends with 0', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    assert.deepEqual([...app.handles.keys()].sort(), ['main', 'tray'])
    for (const label of ['main', 'tray']) {
      await app.waitForPage(label, "document.querySelector('[data-testid=window-label]')")
      const r = await app.evaluate(
        label,
        `
        const ipc = window.__VANTORY_IPC__
        const out = { href: location.href, label: ipc.windowLabel,
          shown: document.querySelector('[data-testid=window-label]').textContent }
        out.version = await ipc.invoke('plugin:app|version')
        out.unknown = await ipc.invoke('no_such_command').catch((e) => ({ rejected: e }))
        const handler = window.webkit.messageHandlers.vantory
        out.keyless = await handler.postMessage({ cmd: 'plugin:app|version', args: {} })
        // A call's text is answered with a text: the error after its tag.
        out.keylessText = await handler.postMessage(JSON.stringify({ cmd: 'plugin:app|version', args: {} }))
        out.malformedText = await handler.postMessage('{"cmd":')
        try { eval('1'); out.evalBlocked = false } catch { out.evalBlocked = true }
        const inline = document.createElement('script')
        inline.textContent = 'window.__inlineRan = true'
        document.head.appendChild(inline)
        out.inlineBlocked = !window.__inlineRan
        out.noncesReplaced = !document.documentElement.outerHTML.includes('__VANTORY_')
        return out`,
      )
      assert.equal(r.label, label)
      assert.equal(r.shown, label)
      assert.equal(
        r.href,
        label === 'main'
          ? 'vantory://localhost/index.html'
          : 'vantory://localhost/index.html?window=tray',
      )
      assert.equal(r.version, '1.4.1')
      assert.deepEqual(r.unknown, { rejected: 'Command no_such_command not found' })
      assert.match(r.keyless.err, /invoke key/, 'a call without the invoke key is refused')
      assert.match(r.keylessText, /^eRefused `plugin:app\|version`: .*invoke key/)
      assert.equal(r.malformedText, 'eMalformed bridge call')
      assert.equal(r.evalBlocked, true, 'eval is refused by the page policy')
      assert.equal(r.inlineBlocked, true, 'inline scripts are refused by the page policy')
      assert.equal(r.noncesReplaced, true)
    }
    const png = await app.screenshot('main')
    assert.equal(png.subarray(1, 4).toString(), 'PNG')
    assert.deepEqual(
      [png.readUInt32BE(16), png.readUInt32BE(20)],
      [1080, 720],
      'the configured size',
    )

    await app.tray('menu tray_quit')
    assert.equal(await app.waitForExit(), 0)
  } finally {
    await app.close()
  }
})

test('a page exit ends the process with its code', async () => {
  const app = await new AppSession(display).open()
  try {
    // Deferred, so the script's own answer arrives before the process ends.
    await app.execute(
      "setTimeout(() => window.__VANTORY_IPC__.invoke('plugin:process|exit', { code: 7 }), 50)",
      [],
      'main',
    )
    assert.equal(await app.waitForExit(), 7)
  } finally {
    await app.close()
  }
})

test('a failed context build ends with 101 after its line', async () => {
  const app = launchApp({ ...display, env: { VANTORY_TEST_FAULT: 'context' } })
  try {
    assert.deepEqual(await app.exitedWithin(), { code: 101, signal: null })
    const fixed = app.lines.filter(
      (l) => l === 'The generated application context failed during its creation',
    )
    assert.equal(fixed.length, 1)
    assert.equal(app.lines.at(-1), fixed[0])
  } finally {
    await app.cleanup()
  }
})
