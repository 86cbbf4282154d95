// The drive browser's tools in the real app against the stand-in: the guided tour on a fresh
// profile, through every step and not again once finished; two identical files and one other
// uploaded, grouped by the duplicates finder, one copy removed by "keep this file" only after the
// confirmation; and the storage analyzer's figures against the stand-in's stored sizes. Each view
// is kept as a screenshot in .screenshots/tools/, light and dark.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { join } from 'node:path'
import { waitFor as poll, waitForValue, BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession, signInAsDemo } from './webdriver.mjs'
import { PINIA, present, absent, count } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'tools')
const DUPLICATES = '/api/client/v1/drive/duplicates'

const SEED = {
  entries: [
    { name: 'Projects', children: [{ name: 'Roadmap.md', content: '# Roadmap\n' }] },
    { name: 'clip.mp4', content: 'v'.repeat(6000) },
    { name: 'photo.jpg', content: 'j'.repeat(3000) },
    { name: 'song.ogg', content: 'a'.repeat(1500) },
    { name: 'Budget 2026.xlsx', content: 'x'.repeat(1200) },
    { name: 'backup.zip', content: 'z'.repeat(800) },
  ],
}

/** The analyzer's kind of a file by its extension, as the stand-in's seed names them. */
const KIND = {
  mp4: 'videos',
  jpg: 'photos',
  ogg: 'audio',
  xlsx: 'documents',
  txt: 'documents',
  zip: 'archives',
  md: 'code_other',
}

let display
let service
desktopSuite({ screenshots: SCREENSHOTS }, (started) => ({ display, service } = started))

const POPOVER = '.vantory-driver-popover'
/** The tour's popover and overlay have finished their fade in and transitions. */
const STILL = `document.getAnimations().every((a) =>
  a.playState !== 'running' || !a.effect?.target?.closest?.('.driver-popover, .driver-overlay'))
  && getComputedStyle(document.querySelector('.driver-popover')).opacity === '1'`
const TOUR_ORDER = [
  'desktop-sync',
  'desktop-sidebar-nav',
  'desktop-actions',
  'desktop-transfers',
  'desktop-settings',
]

test('the tour, the duplicates finder and the storage analyzer in the drive browser', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = await new AppSession(display, { service }).open()
  const saved = []
  const shoot = async (name) => {
    await app.screenshot('main', join(SCREENSHOTS, `${name}.png`))
    saved.push(`${name}.png`)
  }
  const waitFor = (expression, timeoutMs = BUDGET_MS) =>
    app.waitForPage('main', expression, { timeoutMs })
  const js = (body, args = []) => app.execute(body, args, 'main')
  const setTheme = (theme) => js(`${PINIA}.get('settings').setTheme(arguments[0])`, [theme])
  const settings = async () =>
    JSON.parse((await js(`return localStorage.getItem('vantory_app_settings')`)) ?? '{}')
  try {
    // A fresh profile: set-up done, the tour never finished.
    await waitFor(present('[data-testid=login-form]'))
    await js(
      `localStorage.setItem('vantory_app_settings', JSON.stringify({
         isInitialSetupCompleted: true, maxConcurrentTransfers: 1 }))`,
    )
    await app.command('POST', '/refresh', {})
    await waitFor(present('[data-testid=login-form]'))
    await signInAsDemo(app)
    await waitFor(present('[data-testid=folder-card]'))

    // The tour opens by itself and walks the anchors in the page, in the tour's order.
    await waitFor(present(`${POPOVER} .vantory-tour-step-badge`))
    const anchors = await js(
      `return arguments[0].filter((a) => document.querySelector('[data-tour="' + a + '"]'))`,
      [TOUR_ORDER],
    )
    assert.ok(anchors.length >= 4, `the anchors in the page: ${anchors}`)
    for (const [index, anchor] of anchors.entries()) {
      const badge = `Step ${index + 1} of ${anchors.length}`
      await waitFor(
        `document.querySelector('${POPOVER} .vantory-tour-step-badge')?.textContent === ${JSON.stringify(badge)}
         && !!document.querySelector('[data-tour="${anchor}"].driver-active-element')`,
      )
      if (index === 0) {
        // Shot once the highlight and the popover have come to rest.
        await waitFor(STILL)
        await setTheme('dark')
        await shoot('tour-step-dark')
        await setTheme('light')
        await waitFor(STILL)
        await shoot('tour-step-light')
        await setTheme('dark')
      }
      await app.waitForText(
        'main',
        `${POPOVER} .driver-popover-next-btn`,
        index === anchors.length - 1 ? 'Get Started ✓' : 'Next →',
      )
      await app.click('main', `${POPOVER} .driver-popover-next-btn`)
    }
    await waitFor(absent(POPOVER))
    await waitForValue(async () => (await settings()).hasCompletedDesktopTour, true, {
      what: 'the finished tour kept',
    })

    // Started again, the browser shows no tour: watched from the page's start on.
    await app.command('POST', '/refresh', {})
    await js(
      `window.__tourSeen = false
       new MutationObserver(() => {
         if (document.querySelector('${POPOVER}')) window.__tourSeen = true
       }).observe(document.body, { childList: true, subtree: true })
       window.__watchedFrom = performance.now()`,
    )
    await waitFor(present('[data-testid=folder-card]'))
    const shownAt = await js('return performance.now()')

    // Two identical files and one other, dropped on the workspace.
    const tag = randomBytes(4).toString('hex')
    const twin = `twin content ${tag}\n`.repeat(40)
    const files = [
      [`twin-a-${tag}.txt`, twin],
      [`twin-b-${tag}.txt`, twin],
      [`other-${tag}.txt`, `other content ${tag}\n`],
    ]
    await js(
      `const items = arguments[0].map(([name, text]) => {
         const file = new File([text], name, { type: 'text/plain' })
         const entry = { name, isFile: true, isDirectory: false, file: (ok) => ok(file) }
         return { kind: 'file', webkitGetAsEntry: () => entry, getAsFile: () => file }
       })
       const event = new Event('drop', { bubbles: true, cancelable: true })
       Object.defineProperty(event, 'dataTransfer', {
         value: { types: ['Files'], items, files: [], getData: () => '' },
       })
       document.querySelector('[data-drive-workspace]').dispatchEvent(event)`,
      [files],
    )
    const twinSha = createHash('sha256').update(twin).digest('hex')
    const driveEntries = async () => (await service.admin('GET', 'drive')).entries
    await poll(
      async () => {
        const names = new Set((await driveEntries()).map((e) => e.name))
        return files.every(([name]) => names.has(name))
      },
      { what: 'the three uploads in the stand-in' },
    )
    const twins = (await driveEntries()).filter((e) => e.sha256 === twinSha)
    assert.equal(twins.length, 2, 'two copies uploaded')
    await waitFor(`[...document.querySelectorAll('[data-testid=file-card]')]
      .some((c) => c.textContent.includes(${JSON.stringify(files[2][0])}))`)

    // The finder groups the two copies.
    await app.click('main', '[data-testid=nav-duplicates]')
    await waitFor(`${count('[data-testid=duplicate-group]')} === 1`)
    const group = await js(
      `const g = document.querySelector('[data-testid=duplicate-group]')
       return {
         checksum: g.dataset.checksum,
         original: g.querySelector('[data-testid=duplicate-original]').textContent,
         copies: [...g.querySelectorAll('[data-testid=duplicate-copy]')].map((c) => c.textContent),
       }`,
    )
    assert.equal(group.checksum, twinSha)
    // One twin is the original, the other its one duplicate.
    const twinNames = files.slice(0, 2).map(([name]) => name)
    const originalName = twinNames.find((n) => group.original.includes(n))
    const copyName = twinNames.find((n) => n !== originalName)
    assert.ok(originalName, `the original is a twin: ${group.original}`)
    assert.equal(group.copies.length, 1)
    assert.ok(
      group.copies[0].includes(copyName),
      `the duplicate is the other twin: ${group.copies}`,
    )
    await shoot('duplicates-dark')
    await setTheme('light')
    await shoot('duplicates-light')
    await setTheme('dark')

    // "Keep this file" asks first; nothing is sent until the answer.
    await service.admin('DELETE', 'requests')
    await app.click('main', '[data-testid=duplicate-keep-only]')
    await waitFor(present('[data-testid=duplicates-confirm-ok]'))
    await shoot('duplicates-confirm-dark')
    await setTheme('light')
    await shoot('duplicates-confirm-light')
    await setTheme('dark')
    const sentBefore = (await service.requests()).requests.filter(
      (r) => r.method === 'POST' && r.path.startsWith(`${DUPLICATES}/`),
    )
    assert.deepEqual(sentBefore, [], 'nothing deleted before the confirmation')
    await app.click('main', '[data-testid=duplicates-confirm-ok]')
    await waitFor(present('[data-testid=duplicates-empty]'))
    const kept = (await driveEntries()).filter((e) => e.sha256 === twinSha)
    assert.deepEqual(
      kept.map((e) => e.name),
      [copyName],
      'the stand-in holds the one copy kept, trash included',
    )
    const { held } = await service.admin('POST', 'drive/contents', { sha256: [twinSha] })
    assert.deepEqual(held, [twinSha], 'its content is still held')
    const sent = (await service.requests()).requests.filter(
      (r) => r.method === 'POST' && r.path.startsWith(`${DUPLICATES}/`),
    )
    assert.deepEqual(
      sent.map((r) => [r.path, JSON.parse(r.body)]),
      [[`${DUPLICATES}/keep-only`, { entry_id: kept[0].id, phase: 'checksum' }]],
    )
    await app.click('main', '[data-testid=duplicates-close]')
    await waitFor(absent('[data-testid=duplicates-modal]'))

    // The analyzer of the root's files against the stand-in's stored sizes, the account's
    // figures read again first (the sidebar's refresh).
    await app.click('main', '[data-testid=sidebar-refresh]')
    await app.click('main', '[data-testid=storage-meter]')
    await waitFor(present('[data-testid=storage-analyzer-modal]'))
    const entries = await driveEntries()
    const rootFiles = entries.filter(
      (e) => e.type !== 'folder' && e.parent_id === null && !e.is_vault && !e.deleted_at,
    )
    const expected = {}
    for (const f of rootFiles) {
      const kind = KIND[f.name.slice(f.name.lastIndexOf('.') + 1)]
      expected[kind] = (expected[kind] ?? 0) + f.size
    }
    await waitFor(
      `[...document.querySelectorAll('[data-testid=storage-legend]')]
         .reduce((s, l) => s + Number(l.dataset.bytes), 0) === ${rootFiles.reduce((s, f) => s + f.size, 0)}`,
    )
    const legend = await js(
      `return Object.fromEntries([...document.querySelectorAll('[data-testid=storage-legend]')]
         .map((l) => [l.dataset.category, Number(l.dataset.bytes)]))`,
    )
    for (const kind of ['videos', 'photos', 'audio', 'documents', 'archives', 'code_other']) {
      assert.equal(legend[kind], expected[kind] ?? 0, `${kind} bytes`)
    }
    const stored = entries.filter((e) => e.type !== 'folder').reduce((s, e) => s + e.size, 0)
    // The account's used storage is the stand-in's stored bytes.
    await waitFor(`${PINIA}.get('auth').user.used_storage === ${stored}`)
    await shoot('storage-analyzer-dark')
    await setTheme('light')
    await shoot('storage-analyzer-light')

    // Seconds have passed since the browser showed: the finished tour did not come back.
    await waitFor(`performance.now() - ${shownAt} > 2000`)
    assert.equal(await js('return window.__tourSeen'), false, 'no tour after it was finished')
    assert.equal(await js(`return ${absent(POPOVER)}`), true)

    assert.deepEqual(saved, [
      'tour-step-dark.png',
      'tour-step-light.png',
      'duplicates-dark.png',
      'duplicates-light.png',
      'duplicates-confirm-dark.png',
      'duplicates-confirm-light.png',
      'storage-analyzer-dark.png',
      'storage-analyzer-light.png',
    ])
  } finally {
    await app.close()
  }
})
