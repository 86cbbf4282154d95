// The real notification-area icon on the session bus, driven by the test watcher the way a
// panel drives it.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { desktopSuite } from './webdriver.mjs'
import {
  SIGN_IN_ONCE_MOUNTED,
  launchApp,
  startWatcher,
  visibleWindows,
  waitFor,
  waitForValue,
  windowPosition,
} from './harness.mjs'

let display
desktopSuite({ windowManager: true, service: false }, (started) => ({ display } = started))

const mainShown = async () => (await visibleWindows(display.display, 'Vantory')).length === 1
const trayShown = async () => (await visibleWindows(display.display, 'Vantory Sync')).length === 1

// The menu's entries from GetLayout: [id, properties, children] with children as variants.
async function menuEntries(watcher) {
  const reply = await watcher.send('layout')
  assert.ok(reply.ok, JSON.stringify(reply))
  const [, [rootId, rootProps, children]] = reply.value
  assert.equal(rootId, 0)
  assert.equal(rootProps['children-display'], 'submenu')
  return children.map(([id, props]) => ({ id, ...props }))
}

test('the item registers with our tooltip and icon, its menu reaches the handler once, Quit ends with 0', async () => {
  const watcher = await startWatcher(display)
  // main counts the menu events it receives and reports them once "Open Vantory Drive" arrives;
  // the tray page says when main listens.
  const app = launchApp({
    ...display,
    fakeTray: false,
    evalScript: `const ipc = window.__VANTORY_IPC__
      if (ipc.windowLabel === 'tray') {
        while (!localStorage.getItem('vantory_test_listening')) await new Promise((r) => setTimeout(r, 50))
        return 'listening'
      }
      const seen = []
      for (const name of ['menu-sync-now', 'menu-open-settings', 'check-for-updates'])
        ipc.listen(name, () => seen.push(name))
      const opened = new Promise((r) => ipc.listen('menu-open-drive', r))
      localStorage.setItem('vantory_test_listening', '1')
      await opened
      return seen`,
  })
  try {
    const [registration] = [await watcher.waitForRegistration()]
    assert.match(registration.registered, /^org\.kde\.StatusNotifierItem-\d+-1$/)
    const item = (await watcher.send('item')).value
    assert.equal(item.Id, 'main')
    assert.equal(item.Title, 'Vantory')
    assert.equal(item.Status, 'Active')
    assert.equal(item.Category, 'ApplicationStatus')
    assert.deepEqual(item.ToolTip, ['', [], 'Vantory', ''])
    assert.equal(item.ItemIsMenu, false)
    assert.equal(item.Menu, '/MenuBar')
    assert.equal(item.IconPixmap.length, 1)
    const [width, height, argb] = item.IconPixmap[0]
    assert.deepEqual([width, height, argb.length], [32, 32, 32 * 32 * 4 * 2])
    const alphaAt = (x, y) => argb.slice((y * 32 + x) * 8, (y * 32 + x) * 8 + 2)
    assert.equal(alphaAt(0, 0), '00', 'a transparent corner')
    assert.equal(alphaAt(16, 16), 'ff', 'an opaque middle')

    const entries = await menuEntries(watcher)
    assert.deepEqual(
      entries.map((e) => e.label ?? e.type),
      [
        'Open Vantory Drive',
        'Sync Now',
        'separator',
        'Preferences...',
        'Check for Updates...',
        'separator',
        'Quit Vantory',
      ],
    )
    const idOf = (label) => entries.find((e) => e.label === label).id
    assert.equal(await app.pageResult('tray'), 'listening')
    // A panel also sends "hovered" and "opened": they reach no handler.
    for (const kind of ['hovered', 'opened']) {
      for (const label of ['Sync Now', 'Preferences...', 'Check for Updates...', 'Quit Vantory']) {
        assert.ok((await watcher.send(`event ${idOf(label)} ${kind}`)).ok, `${kind} ${label}`)
      }
    }
    // One click each, as single events and as a group; then "Open Vantory Drive" closes the count.
    assert.ok((await watcher.send(`event ${idOf('Sync Now')}`)).ok)
    const group = await watcher.send(
      `events ${idOf('Preferences...')} ${idOf('Check for Updates...')} 99`,
    )
    assert.deepEqual(group.value, [[99]], 'an unknown id comes back as an error')
    assert.ok((await watcher.send(`event ${idOf('Open Vantory Drive')}`)).ok)
    assert.deepEqual(await app.pageResult('main'), [
      'menu-sync-now',
      'menu-open-settings',
      'check-for-updates',
    ])

    assert.ok((await watcher.send(`event ${idOf('Quit Vantory')}`)).ok)
    assert.deepEqual(await app.exitedWithin(), { code: 0, signal: null })
  } finally {
    await watcher.stop()
    await app.cleanup()
  }
})

test('Activate near the bottom of the screen opens the tray popup above the click', async () => {
  const watcher = await startWatcher(display)
  const app = launchApp({
    ...display,
    fakeTray: false,
    evalScript: SIGN_IN_ONCE_MOUNTED,
  })
  try {
    await watcher.waitForRegistration()
    await app.pageResult('tray')
    await app.pageResult('main')
    await waitFor(mainShown, { what: 'main shown' })
    // A panel at the bottom of the 1280 x 800 screen: the popup (380 x 540) is centred on
    // the click and sits 4 pixels above it: x = 700 - 190, y = 790 - 544.
    assert.ok((await watcher.send('activate 700 790')).ok)
    await waitFor(trayShown, { what: 'tray popup shown' })
    const [tray] = await visibleWindows(display.display, 'Vantory Sync')
    await waitForValue(() => windowPosition(display.display, tray), ['510', '246'], {
      what: 'the popup position',
    })

    // SecondaryActivate (the middle button) leaves it as it is; Activate again hides it.
    assert.ok((await watcher.send('secondary 700 790')).ok)
    assert.ok((await watcher.send('activate 700 790')).ok)
    await waitFor(async () => !(await trayShown()), { what: 'tray popup hidden' })

    // A host without menus of its own asks for ours; it never shows the popup.
    assert.ok((await watcher.send('context 700 790')).ok)
    assert.ok((await watcher.send('item')).ok, 'the app still answers')
    assert.equal(await trayShown(), false)
  } finally {
    await watcher.stop()
    await app.stop()
    await app.cleanup()
  }
})

test('with no watcher and no XEmbed tray the app says so once, stays usable and registers with a later watcher', async () => {
  const app = launchApp({ ...display, fakeTray: false, args: ['--minimized'] })
  let watcher
  try {
    await app.waitForLine(/^\[Tray\] No notification area: /)
    assert.equal(app.lines.filter((l) => l.startsWith('[Tray]')).length, 1, app.lines.join('\n'))
    assert.equal(await mainShown(), false)
    const second = launchApp({ ...display, home: app.home, fakeTray: false })
    assert.deepEqual(await second.exitedWithin(), { code: 0, signal: null })
    await waitFor(mainShown, { what: 'main brought forward by a second launch' })

    watcher = await startWatcher(display)
    const { registered } = await watcher.waitForRegistration()
    assert.match(registered, new RegExp(`^org\\.kde\\.StatusNotifierItem-${app.child.pid}-1$`))
    assert.equal((await watcher.send('item')).value.Title, 'Vantory')
    // The panel restarts: the item registers with the new watcher too.
    await watcher.stop()
    watcher = await startWatcher(display)
    await watcher.waitForRegistration()
    assert.equal(app.lines.filter((l) => l.startsWith('[Tray]')).length, 1, app.lines.join('\n'))
  } finally {
    await watcher?.stop()
    await app.stop()
    await app.cleanup()
  }
})
