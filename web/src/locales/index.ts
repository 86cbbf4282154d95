import en from './en.json'

/** The English catalog is the reference shape of every catalog. */
export type MessageSchema = typeof en
export type MessageCatalog = MessageSchema

export interface SupportedLocale {
  /** Two lower-case letters. */
  code: LocaleCode
  /** The language's own name for itself. */
  nativeLabel: string
}

/** Codes of the shipped catalogs, in display order. */
export const localeCodes = ['en', 'es', 'fr', 'de', 'it', 'ja', 'pt', 'zh'] as const
export type LocaleCode = (typeof localeCodes)[number]

export const supportedLocales: readonly SupportedLocale[] = [
  { code: 'en', nativeLabel: 'English' },
  { code: 'es', nativeLabel: 'Español' },
  { code: 'fr', nativeLabel: 'Français' },
  { code: 'de', nativeLabel: 'Deutsch' },
  { code: 'it', nativeLabel: 'Italiano' },
  { code: 'ja', nativeLabel: '日本語' },
  { code: 'pt', nativeLabel: 'Português' },
  { code: 'zh', nativeLabel: '简体中文' },
]

export const defaultLocale: LocaleCode = 'en'
export const fallbackLocale: LocaleCode = 'en'

/**
 * The catalogs as the build compiles them: typed by their source shape, but each text is a compiled
 * message for `i18n`, not a string. Their source texts are for the catalog tests only. English is
 * at hand from the start (every other language falls back to it); the others load when chosen.
 */
export const englishCatalog: MessageSchema = en
export const catalogLoaders: Record<Exclude<LocaleCode, 'en'>, () => Promise<MessageSchema>> = {
  es: () => import('./es.json').then((m) => m.default),
  fr: () => import('./fr.json').then((m) => m.default),
  de: () => import('./de.json').then((m) => m.default),
  it: () => import('./it.json').then((m) => m.default),
  ja: () => import('./ja.json').then((m) => m.default),
  pt: () => import('./pt.json').then((m) => m.default),
  zh: () => import('./zh.json').then((m) => m.default),
}
