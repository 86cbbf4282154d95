// Locale detection and translation. Each window holds its own `i18n`; the language is chosen once,
// when the settings store is created, from the web view's preferred languages. English is loaded
// with the page; another language's catalog when that language is first applied.
//
// The catalogs arrive compiled by the build (see vite.config.ts): no message is compiled here.
import { createI18n, type PluralizationRule } from 'vue-i18n'
import {
  catalogLoaders,
  defaultLocale,
  englishCatalog,
  fallbackLocale,
  localeCodes,
  supportedLocales,
  type LocaleCode,
} from './'

export { supportedLocales, type LocaleCode, type SupportedLocale } from './'

/**
 * Two forms ("{count} file | {count} files"): the first only when the absolute value of the count
 * is exactly 1 (also when no count is given, which arrives as -1); the second for 0, 2 and more
 * and for fractions. A text with one form uses it for every count.
 */
const pluralRule: PluralizationRule = (choice, choicesLength) => {
  if (choicesLength < 2) return 0
  return Math.abs(choice) === 1 ? 0 : 1
}

export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: defaultLocale,
  fallbackLocale,
  messages: { en: englishCatalog } as Record<LocaleCode, typeof englishCatalog>,
  pluralRules: Object.fromEntries(localeCodes.map((code) => [code, pluralRule])),
  // Fallbacks to English are intended (any code is accepted) and every catalog has the same keys.
  missingWarn: false,
  fallbackWarn: false,
})

/** The first supported language among the web view's preferred languages, else "en". */
export function detectLocale(): LocaleCode {
  if (typeof navigator === 'undefined') return defaultLocale
  const candidates = [
    ...(Array.isArray(navigator.languages) ? navigator.languages : []),
    navigator.language,
  ]
  for (const candidate of candidates) {
    if (typeof candidate !== 'string' || candidate === '') continue
    const base = candidate.toLowerCase().split(/[-_]/, 1)[0]
    const match = supportedLocales.find((locale) => locale.code === base)
    if (match) return match.code
  }
  return defaultLocale
}

// The composition-mode instance holds its language in a ref.
const localeRef = () => i18n.global.locale as unknown as { value: string }

const loading = new Map<string, Promise<void>>()
// The texts asked without values, by language and key: formatting one costs a new message
// context each time, and every card and row drawn asks for the same few.
const plainTexts = new Map<string, Map<string, string>>()

/** Loads the catalog of a supported language once; other codes have none to load. */
export function loadCatalog(code: string): Promise<void> {
  const loader = (catalogLoaders as Record<string, (() => Promise<unknown>) | undefined>)[code]
  if (!loader) return Promise.resolve()
  let load = loading.get(code)
  if (!load) {
    load = loader().then(
      (catalog) => {
        i18n.global.setLocaleMessage(code, catalog as typeof englishCatalog)
        plainTexts.delete(code)
      },
      (error: unknown) => {
        loading.delete(code)
        throw error
      },
    )
    loading.set(code, load)
  }
  return load
}

let applying = ''

/**
 * Sets this window's language (any code; unknown ones fall back to English) and `<html lang>`,
 * once its catalog is loaded; a later call wins over an earlier one still loading.
 */
export async function applyLocale(code: string): Promise<void> {
  applying = code
  try {
    await loadCatalog(code)
  } catch (error) {
    console.warn(`[i18n] The ${code} catalog did not load; the texts stay as they are:`, error)
    return
  }
  if (applying !== code) return
  const locale = localeRef()
  if (locale.value !== code) locale.value = code
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', code)
}

export type TranslateValues = Record<string, unknown>

/**
 * The text of `key` in the current language, English when the current catalog lacks it, else
 * `defaultText` or the key itself. Placeholders without a value are left empty.
 */
export function translate(key: string, values?: TranslateValues): string
export function translate(key: string, defaultText: string): string
export function translate(key: string, arg?: TranslateValues | string): string {
  const { t, te } = i18n.global as unknown as {
    t: (key: string, ...args: unknown[]) => string
    te: (key: string) => boolean
  }
  if (arg === undefined) {
    // Read on every call, so that a render asking for a text follows a change of language.
    const locale = localeRef().value
    let texts = plainTexts.get(locale)
    if (!texts) plainTexts.set(locale, (texts = new Map()))
    let text = texts.get(key)
    if (text === undefined) texts.set(key, (text = t(key)))
    return text
  }
  // Catalog texts are compiled by the build; a default text is not, so it is formatted here.
  if (typeof arg === 'string') return te(key) ? t(key) : formatWithoutValues(arg)
  return t(key, arg)
}

/** A text in catalog syntax with no values given: its first form, placeholders left empty. */
function formatWithoutValues(text: string): string {
  const [first = ''] = text.split(/ *\| */, 1)
  return first.replace(/\{'([^']*)'\}|\{\w*\}/g, (_match, literal?: string) => literal ?? '')
}
