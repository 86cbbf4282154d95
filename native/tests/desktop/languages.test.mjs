import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { startDisplay, launchApp } from './harness.mjs'

const locales = resolve(import.meta.dirname, '../../../web/src/locales')
const catalog = (code) => JSON.parse(readFileSync(`${locales}/${code}.json`, 'utf8'))

let display
before(async () => {
  display = await startDisplay()
})
after(async () => {
  await display?.stop()
})

const shown = `
  for (let i = 0; i < 100 && !document.querySelector('[data-testid=login-submit]'); i++) {
    await new Promise((r) => setTimeout(r, 50))
  }
  return { lang: document.documentElement.lang, submit: document.querySelector('[data-testid=login-submit]')?.textContent.trim() }`

test('the page speaks the language of the user’s locale', async () => {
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
      assert.deepEqual(
        r,
        { lang: code, submit: catalog(code).auth.actions.sign_in },
        JSON.stringify(env),
      )
    } finally {
      await app.stop()
      await app.cleanup()
    }
  }
})
