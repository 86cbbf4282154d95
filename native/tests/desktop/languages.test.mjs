import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { launchApp, root, run } from './harness.mjs'
import { desktopSuite } from './webdriver.mjs'

const locales = resolve(import.meta.dirname, '../../../web/src/locales')
const catalog = (code) => JSON.parse(readFileSync(`${locales}/${code}.json`, 'utf8'))
// A PNG of the screen per language, kept for a look after the run.
const screens = join(import.meta.dirname, '.screenshots')
const screenshot = join(root, 'scripts/screenshot')

let display
desktopSuite({ service: false }, (started) => ({ display } = started))

// The page's language and sign-in label, and the characters of its text that no font draws:
// a character drawn exactly like a private-use one (which no font has) is a missing-glyph box.
const shown = `
  for (let i = 0; i < 100 && !document.querySelector('[data-testid=login-submit]'); i++) {
    await new Promise((r) => setTimeout(r, 50))
  }
  const submit = document.querySelector('[data-testid=login-submit]')
  if (!submit) return { lang: document.documentElement.lang }
  await document.fonts.ready
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 64
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  ctx.font = '40px ' + getComputedStyle(submit).fontFamily
  const draw = (ch) => {
    ctx.clearRect(0, 0, 64, 64)
    ctx.fillText(ch, 8, 48)
    return ctx.getImageData(0, 0, 64, 64).data.join()
  }
  const missing = draw('\\uE000')
  const boxes = [...new Set(document.body.innerText)].filter((ch) => ch.trim() && draw(ch) === missing)
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  return { lang: document.documentElement.lang, submit: submit.textContent.trim(), boxes: boxes.join('') }`

test('the page speaks the language of the user’s locale, in glyphs of a font', async () => {
  mkdirSync(screens, { recursive: true })
  const cases = [
    ['en', { LANG: 'en_GB.UTF-8' }],
    ['es', { LANG: 'es_ES.UTF-8' }],
    ['fr', { LANG: 'fr_CA.UTF-8' }],
    ['de', { LANG: 'de_DE.UTF-8' }],
    ['it', { LANG: 'it_IT.UTF-8' }],
    ['ja', { LANG: 'ja_JP.UTF-8' }],
    ['pt', { LANG: 'pt_BR.UTF-8' }],
    ['zh', { LANGUAGE: 'zh_CN:en', LANG: 'en_US.UTF-8' }],
    ['en', { LANG: 'ko_KR.UTF-8' }], // not offered: English
  ]
  for (const [code, env] of cases) {
    const app = launchApp({
      ...display,
      env: { LC_ALL: '', LC_MESSAGES: '', LANGUAGE: '', ...env },
      evalScript: shown,
    })
    try {
      const r = await app.pageResult('main')
      const name = (env.LANGUAGE ?? env.LANG).replace(/[.:].*/, '')
      const png = join(screens, `languages-${name}.png`)
      const shot = await run(process.execPath, [screenshot, '--display', display.display, png])
      assert.equal(shot.code, 0, shot.stderr)
      assert.deepEqual(
        r,
        { lang: code, submit: catalog(code).auth.actions.sign_in, boxes: '' },
        JSON.stringify(env),
      )
    } finally {
      await app.stop()
      await app.cleanup()
    }
  }
})
