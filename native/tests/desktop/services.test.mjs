import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { run, visibleWindows, waitFor } from './harness.mjs'
import { AppSession, desktopSuite } from './webdriver.mjs'

let display
let app
desktopSuite({ windowManager: true, service: false }, async (started) => {
  ;({ display } = started)
  app = new AppSession(display, { env: { VANTORY_TEST_BIOMETRIC: 'cancel' } })
  started.atStop(() => app.close())
  app.recordOpenedAddresses()
  await app.open()
  await app.waitForPage('main', 'window.__VANTORY_IPC__')
})

const call = (label, cmd, args = {}) =>
  app.evaluate(
    label,
    `return await window.__VANTORY_IPC__.invoke(...args).then((ok) => ({ ok }), (err) => ({ err }))`,
    [cmd, args],
  )

test('an exit code that is no 32-bit integer is refused and the app goes on', async () => {
  for (const code of ['7', 1.5, 2 ** 40]) {
    const answer = await call('main', 'plugin:process|exit', { code })
    assert.match(answer.err, /^invalid args `code` for command `exit`: invalid (type|value): /)
  }
  assert.deepEqual(await call('main', 'plugin:app|version'), { ok: '1.4.1' })
})

test('a service argument of the wrong kind is refused, not read as a default', async () => {
  for (const [name, args, key] of [
    ['plugin:notification|notify', { title: 5 }, 'title'],
    ['plugin:notification|notify', { title: 'Done', body: { text: 'a.txt' } }, 'body'],
    ['plugin:dialog|message', { message: ['Delete?'] }, 'message'],
    ['plugin:dialog|message', { message: 'Delete?', buttons: 2 }, 'buttons'],
    ['plugin:dialog|open', { multiple: 'yes' }, 'multiple'],
    ['plugin:dialog|save', { defaultPath: false }, 'defaultPath'],
    ['plugin:opener|open_url', { url: 7 }, 'url'],
  ]) {
    const operation = name.split('|')[1]
    assert.match(
      (await call('main', name, args)).err,
      new RegExp(`^invalid args \`${key}\` for command \`${operation}\`: invalid type: `),
      name,
    )
  }
})

test('granted calls work from both windows; others are refused with their name', async () => {
  for (const label of ['main', 'tray']) {
    assert.deepEqual(await call(label, 'plugin:app|version'), { ok: '1.4.1' })
    assert.deepEqual(await call(label, 'plugin:biometric|status'), {
      ok: { isAvailable: true, biometryType: 1 },
    })
    assert.deepEqual(await call(label, 'plugin:biometric|authenticate', { reason: 'unlock' }), {
      err: 'userCancel',
    })
  }
  // A kept item is handed out only to a verified user.
  const item = { domain: 'com.example.test', name: 'vault_pin' }
  assert.deepEqual(await call('main', 'plugin:biometric|set_data', { ...item, data: '2580' }), {
    ok: null,
  })
  assert.deepEqual(await call('main', 'plugin:biometric|has_data', item), { ok: true })
  assert.deepEqual(
    await call('main', 'plugin:biometric|get_data', { ...item, reason: 'Unlock the vault' }),
    { err: 'userCancel' },
  )
  for (const name of ['plugin:window|hide', 'plugin:clipboard|read_text', 'plugin:App|version']) {
    const r = await call('main', name)
    assert.ok(r.err.startsWith(`${name} not allowed`), r.err)
  }
  assert.match((await call('main', 'plugin:fs|watch')).err, /no operation watch|not found/)
})

test('the opener takes web, mail and phone addresses only, also from new-window links', async () => {
  assert.deepEqual(
    await call('main', 'plugin:opener|open_url', { url: 'https://example.com/a?b=1' }),
    { ok: null },
  )
  for (const url of [
    'file:///etc/passwd',
    'javascript:alert(1)',
    '/bin/sh',
    'vantory://localhost/',
  ]) {
    assert.match((await call('main', 'plugin:opener|open_url', { url })).err, /^Refused to open/)
  }
  await app.evaluate(
    'main',
    `const a = document.createElement('a')
     a.href = 'mailto:help@example.com'; a.target = '_blank'; a.textContent = 'mail'
     document.body.appendChild(a); a.click()
     const b = document.createElement('a')
     b.href = 'https://example.com/same-tab'; b.textContent = 'no target'
     b.addEventListener('click', (e) => e.preventDefault())
     document.body.appendChild(b); b.click()`,
  )
  await waitFor(
    () => existsSync(app.openedLog) && readFileSync(app.openedLog, 'utf8').includes('mailto:'),
    {
      what: 'the link to be opened',
    },
  )
  assert.deepEqual(readFileSync(app.openedLog, 'utf8').trim().split('\n'), [
    'https://example.com/a?b=1',
    'mailto:help@example.com',
  ])
})

test('the opener opens a downloaded document, never a program, a script or a desktop entry', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'vantory-open-'))
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  const file = (name, text, mode = 0o644) => {
    const path = join(dir, name)
    writeFileSync(path, text, { mode })
    chmodSync(path, mode)
    return path
  }
  const pdf = file('Report 1.pdf', '%PDF-1.4\n%%EOF\n')
  assert.deepEqual(await call('main', 'plugin:opener|open_path', { path: pdf }), { ok: null })
  await waitFor(
    () =>
      existsSync(app.openedLog) && readFileSync(app.openedLog, 'utf8').includes('Report%201.pdf'),
    { what: 'the document to be opened' },
  )
  for (const [path, why] of [
    [file('run.sh', '#!/bin/sh\necho hi\n', 0o755), 'executable files are not opened'],
    [file('run.pdf', '#!/bin/sh\necho hi\n', 0o700), 'executable files are not opened'],
    [
      file('app.desktop', '[Desktop Entry]\nType=Application\nExec=xterm\n'),
      'files the system would run',
    ],
    [file('tool.sh', '#!/bin/sh\necho hi\n'), 'files the system would run'],
    [dir, 'only regular files'],
    ['Report 1.pdf', 'only absolute paths'],
    [join(dir, 'missing.pdf'), 'no such file'],
  ]) {
    const answer = await call('main', 'plugin:opener|open_path', { path })
    assert.ok(
      answer.err?.startsWith(`Refused to open \`${path}\`: ${why}`),
      `${path}: ${answer.err}`,
    )
  }
  assert.doesNotMatch(readFileSync(app.openedLog, 'utf8'), /run\.sh|run\.pdf|app\.desktop|tool\.sh/)
})

test('confirm() shows the message box and answers the button chosen', async () => {
  for (const [key, expected] of [
    ['Return', true],
    ['Escape', false],
  ]) {
    await app.execute(
      `window.__answer = undefined; window.confirm('Delete 3 files?').then((v) => { window.__answer = v })`,
      [],
      'main',
    )
    // The box is the second window titled "Vantory"; it takes the focus when shown. The key is
    // sent again while the box is still up without an answer (a key lost on a busy machine).
    const boxShown = async () => (await visibleWindows(display.display, 'Vantory')).length === 2
    await waitFor(boxShown, { what: 'the message box' })
    await waitFor(
      async () => {
        if (await app.execute('return window.__answer !== undefined', [], 'main')) return true
        if (await boxShown())
          await run('xdotool', ['key', '--clearmodifiers', key], display.display)
        return false
      },
      { what: `the box answered with ${key}`, intervalMs: 1000 },
    )
    await app.waitForValue('main', 'window.__answer', expected)
  }
})

test('notifications without a notification service: permission denied, notify fails quietly', async () => {
  assert.deepEqual(await call('main', 'plugin:notification|is_permission_granted'), { ok: false })
  assert.deepEqual(await call('main', 'plugin:notification|request_permission'), { ok: 'denied' })
  assert.match(
    (await call('main', 'plugin:notification|notify', { title: 'Done' })).err,
    /^Failed to show the notification/,
  )
  const page = await app.evaluate(
    'main',
    `const before = Notification.permission
     const asked = await Notification.requestPermission()
     new Notification('Upload finished', { body: 'a.txt' })
     return [before, asked]`,
  )
  assert.deepEqual(page, ['denied', 'denied'])
})

test('bytes reach the page as an ArrayBuffer when asked, as numbers otherwise', async () => {
  const file = join(app.home.dir, 'bytes.bin')
  writeFileSync(file, Buffer.from([0, 1, 2, 250, 255, 10, 13]))
  const r = await app.evaluate(
    'main',
    `const ipc = window.__VANTORY_IPC__
     const buffer = await ipc.invoke('read_file_chunk', { path: args[0], offset: 1, size: 5 }, { binary: true })
     const numbers = await ipc.invoke('read_file_chunk', { path: args[0], offset: 1, size: 5 })
     return [Object.prototype.toString.call(buffer), [...new Uint8Array(buffer)], numbers]`,
    [file],
  )
  assert.deepEqual(r, ['[object ArrayBuffer]', [1, 2, 250, 255, 10], [1, 2, 250, 255, 10]])
})
