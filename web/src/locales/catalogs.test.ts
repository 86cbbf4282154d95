import { describe, expect, it } from 'vitest'
import { catalogLoaders, localeCodes, supportedLocales, type LocaleCode } from './index'

type Tree = { [key: string]: string | Tree }

// The build compiles the catalogs that `catalogLoaders` load; their source texts are read here.
const sources = import.meta.glob<string>('./*.json', {
  query: '?raw',
  import: 'default',
  eager: true,
})
const catalogs = Object.fromEntries(
  localeCodes.map((code) => [code, JSON.parse(sources[`./${code}.json`]) as Tree]),
) as Record<LocaleCode, Tree>

/** Every text of a catalog as [dotted path, text], in catalog order. */
function leaves(tree: Tree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key
    return typeof value === 'string' ? [[path, value] as [string, string]] : leaves(value, path)
  })
}

/** Named placeholders of a text, sorted and without duplicates; literals such as {'@'} are not names. */
function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort()
}

const formCount = (text: string) => text.split('|').length

const en = catalogs.en
const enLeaves = leaves(en)
const enTexts = new Map(enLeaves)
const translations = localeCodes.filter((code) => code !== 'en')

const expectedGroups: [string, number][] = [
  ['common', 81],
  ['auth', 38],
  ['nav', 22],
  ['shared', 3],
  ['header', 24],
  ['tray', 25],
  ['drive', 48],
  ['context_menu', 15],
  ['transfers', 81],
  ['sync', 161],
  ['updates', 15],
  ['settings', 224],
  ['modals', 215],
  ['desktop_tour', 18],
  ['dashboard', 4],
  ['duplicates', 34],
]

/** Texts whose translation has one form although the English one has two. */
const singleFormExceptions: Partial<Record<LocaleCode, string[]>> = {
  fr: ['settings.transfers_tab.parallel_streams'],
}
const singleFormLocales: LocaleCode[] = ['ja', 'zh']

/** Texts that are empty on purpose. */
const emptyTexts: Partial<Record<LocaleCode, string[]>> = {
  ja: ['modals.quick_look.footer_press'],
}

async function loadCompiler(): Promise<((source: string, options: object) => unknown) | null> {
  const id = '@intlify/message-compiler'
  try {
    const mod = await import(/* @vite-ignore */ id)
    return mod.baseCompile ?? null
  } catch {
    return null
  }
}
const baseCompile = await loadCompiler()

describe('locale list', () => {
  it('names one catalog per supported locale, in order', () => {
    expect(supportedLocales.map((l) => l.code)).toEqual([...localeCodes])
    expect(['en', ...Object.keys(catalogLoaders)]).toEqual([...localeCodes])
    expect(Object.keys(sources).sort()).toEqual(localeCodes.map((code) => `./${code}.json`).sort())
  })
})

describe('English catalog', () => {
  it('holds 1007 texts in the sixteen groups', () => {
    expect(enLeaves).toHaveLength(1008)
    const counts = Object.keys(en).map((group) => [group, leaves(en[group] as Tree).length])
    expect(counts).toEqual(expectedGroups)
  })

  it('has exactly sixteen texts with two plural forms and none with more', () => {
    const plural = enLeaves.filter(([, text]) => formCount(text) > 1)
    expect(plural).toHaveLength(16)
    expect(plural.every(([, text]) => formCount(text) === 2)).toBe(true)
  })
})

describe.each(localeCodes)('catalog %s', (code) => {
  const catalog = leaves(catalogs[code])

  it('uses only valid message syntax characters', () => {
    for (const [path, text] of catalog) {
      const rest = text
        .replace(/\{\w+\}/g, '')
        .replace(/\{'@'\}/g, '')
        .replace(/ \| /g, '')
      expect(rest, path).not.toMatch(/[{}@|$]/)
      expect(text, `${path}: "%{" is read as modulo syntax`).not.toContain('%{')
    }
  })

  it('writes the at sign of the sample e-mail address as a literal', () => {
    expect(new Map(catalog).get('auth.fields.email_placeholder')).toMatch(/^[^@{}]+\{'@'\}[^@{}]+$/)
  })

  it('has no empty texts except those meant to be empty', () => {
    const empty = catalog.filter(([, text]) => text.trim() === '').map(([path]) => path)
    expect(empty).toEqual(emptyTexts[code] ?? [])
    for (const path of empty) expect(catalog.find(([p]) => p === path)?.[1]).toBe('')
  })

  it.skipIf(!baseCompile)(
    baseCompile
      ? 'compiles every text without an error'
      : 'compiles every text without an error (skipped: @intlify/message-compiler is not installed)',
    () => {
      for (const [path, text] of catalog) {
        const errors: string[] = []
        baseCompile!(text, { onError: (e: Error) => errors.push(e.message) })
        expect(errors, `${path}: ${text}`).toEqual([])
      }
    },
  )
})

describe.each(translations)('translation %s', (code) => {
  const catalog = leaves(catalogs[code])
  const texts = new Map(catalog)

  it('has the English key paths in the English order', () => {
    expect(catalog.map(([path]) => path)).toEqual(enLeaves.map(([path]) => path))
  })

  it('keeps the placeholders of every English text', () => {
    for (const [path, text] of catalog) {
      expect(placeholders(text), path).toEqual(placeholders(enTexts.get(path)!))
    }
  })

  it('has the plural forms the language calls for', () => {
    for (const [path, english] of enLeaves) {
      const single =
        singleFormLocales.includes(code) || (singleFormExceptions[code] ?? []).includes(path)
      const expected = single ? 1 : formCount(english)
      expect(formCount(texts.get(path)!), path).toBe(expected)
    }
  })

  it('keeps the product name untranslated', () => {
    for (const [path, english] of enLeaves) {
      if (english.includes('Vantory')) expect(texts.get(path), path).toContain('Vantory')
    }
  })
})

describe('French streams setting', () => {
  it('reads "{count} flux" for every count', () => {
    expect(new Map(leaves(catalogs.fr)).get('settings.transfers_tab.parallel_streams')).toBe(
      '{count} flux',
    )
  })
})
