// Locale detection and translation. Each window holds its own `i18n`; the language is chosen once,
// when the settings store is created, from the web view's preferred languages.
//
// The catalogs arrive compiled by the build (see vite.config.ts): no message is compiled here.
import { createI18n, type PluralizationRule } from 'vue-i18n'
import {
  defaultLocale,
  fallbackLocale,
  localeCodes,
  messages,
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
  messages,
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

/** Sets this window's language (any code; unknown ones fall back to English) and `<html lang>`. */
export function applyLocale(code: string): void {
  const locale = i18n.global.locale as unknown as { value: string }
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
  if (arg === undefined) return t(key)
  // Catalog texts are compiled by the build; a default text is not, so it is formatted here.
  if (typeof arg === 'string') return te(key) ? t(key) : formatWithoutValues(arg)
  return t(key, arg)
}

/** A text in catalog syntax with no values given: its first form, placeholders left empty. */
function formatWithoutValues(text: string): string {
  const [first = ''] = text.split(/ *\| */, 1)
  return first.replace(/\{'([^']*)'\}|\{\w*\}/g, (_match, literal?: string) => literal ?? '')
}
