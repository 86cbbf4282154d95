import { afterEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import { applyLocale, detectLocale, i18n, translate, type TranslateValues } from './i18n'
import { localeCodes, type LocaleCode } from './'

afterEach(async () => {
  vi.unstubAllGlobals()
  await applyLocale('en')
})

describe('detectLocale', () => {
  it.each([
    [['pt-BR', 'en-US'], 'pt-BR', 'pt'],
    [['zh-TW'], 'zh-TW', 'zh'],
    [['zh-Hant-TW'], 'zh-Hant-TW', 'zh'],
    [['nl-NL', 'de-DE'], 'nl-NL', 'de'],
    [['EN_gb'], 'EN_gb', 'en'],
    [['', 'nl'], 'ja-JP', 'ja'],
    [undefined, 'fr-CA', 'fr'],
    [[], '', 'en'],
    [['nl', 'sv'], 'nl', 'en'],
  ])('%j then %j gives %s', (languages, language, expected) => {
    vi.stubGlobal('navigator', { languages, language })
    expect(detectLocale()).toBe(expected)
  })

  it('gives "en" without a navigator', () => {
    vi.stubGlobal('navigator', undefined)
    expect(detectLocale()).toBe('en')
  })
})

describe('applyLocale', () => {
  it('loads a catalog when its language is first applied; the last call wins', async () => {
    expect(i18n.global.availableLocales).toEqual(['en'])
    const german = applyLocale('de')
    await applyLocale('en')
    await german
    expect(i18n.global.locale.value).toBe('en')
    expect([...i18n.global.availableLocales].sort()).toEqual(['de', 'en'])
    await applyLocale('de')
    expect(translate('drive.file_count', { count: 2 })).not.toBe('2 files')
  })

  it('sets the locale and keeps <html lang> equal to it, also when unchanged', async () => {
    await applyLocale('fr')
    document.documentElement.setAttribute('lang', 'x')
    await applyLocale('fr')
    expect(i18n.global.locale.value).toBe('fr')
    expect(document.documentElement.getAttribute('lang')).toBe('fr')
  })

  it('takes an unsupported code, and every text falls back to English', async () => {
    await applyLocale('nl')
    expect(document.documentElement.getAttribute('lang')).toBe('nl')
    expect(translate('drive.file_count', { count: 2 })).toBe('2 files')
  })
})

describe('translate', () => {
  it.each<[LocaleCode, string, TranslateValues | string | undefined, string]>([
    ['en', 'drive.file_count', { count: 0 }, '0 files'],
    ['en', 'drive.file_count', { count: 1 }, '1 file'],
    ['en', 'drive.file_count', { count: 2 }, '2 files'],
    ['en', 'drive.file_count', { count: 1.5 }, '1.5 files'],
    ['en', 'drive.file_count', { count: -1 }, '-1 file'],
    ['en', 'drive.file_count', { count: '3' }, '3 file'],
    ['en', 'drive.file_count', undefined, ' file'],
    ['ja', 'drive.file_count', { count: 1 }, '1 件のファイル'],
    ['ja', 'drive.file_count', { count: 2 }, '2 件のファイル'],
    ['en', 'nav.storage_used', { used: '1 GB' }, '1 GB of  used'],
    ['en', 'auth.fields.email_placeholder', undefined, 'john.smith@example.com'],
    ['en', 'auth.fields', undefined, 'auth.fields'],
    ['de', 'no.such.key', undefined, 'no.such.key'],
    ['pt', 'header.remote_grabber', 'Import from Web', 'Importar da Web'],
    ['pt', 'header.no_such_text', 'Import from Web', 'Import from Web'],
    ['en', 'header.no_such_text', "Mail {'@'} {host} | Mails", 'Mail @ '],
  ])('%s: %s with %j gives %j', async (locale, key, arg, expected) => {
    await applyLocale(locale)
    expect(arg === undefined ? translate(key) : translate(key, arg as never)).toBe(expected)
  })
})

describe('a text without values', () => {
  it('is formatted once per language, and a render asking for it follows a change of language', async () => {
    const format = vi.spyOn(i18n.global, 't')
    const shown = computed(() => translate('common.download'))
    expect(shown.value).toBe('Download')
    expect(translate('common.download')).toBe('Download')
    expect(format).toHaveBeenCalledTimes(1)
    await applyLocale('de')
    expect(shown.value).toBe('Herunterladen')
    expect(translate('common.download')).toBe('Herunterladen')
    expect(format).toHaveBeenCalledTimes(2)
    await applyLocale('en')
    expect(shown.value).toBe('Download')
    format.mockRestore()
  })
})

// Source texts of the catalogs, to check the compiled ones against.
const sources = import.meta.glob<string>('./*.json', {
  query: '?raw',
  import: 'default',
  eager: true,
})

type Tree = { [key: string]: string | Tree }
const twoFormTexts = (tree: Tree, prefix = ''): [string, string[]][] =>
  Object.entries(tree).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value !== 'string') return twoFormTexts(value, path)
    const forms = value.split(' | ')
    return forms.length === 2 ? [[path, forms] as [string, string[]]] : []
  })

describe.each(localeCodes.filter((code) => code !== 'ja' && code !== 'zh'))(
  'plural forms in %s',
  (code) => {
    const texts = twoFormTexts(JSON.parse(sources[`./${code}.json`]))

    it.each([
      [1, 0],
      [-1, 0],
      [0, 1],
      [0.5, 1],
      [1.5, 1],
      [2, 1],
      [21, 1],
    ])('count %s takes form %s', async (count, form) => {
      await applyLocale(code)
      expect(texts.length).toBeGreaterThan(0)
      for (const [path, forms] of texts) {
        const expected = forms[form].replace(/\{count\}/g, String(count)).replace(/\{\w+\}/g, '')
        expect(translate(path, { count }), path).toBe(expected)
      }
    })
  },
)
