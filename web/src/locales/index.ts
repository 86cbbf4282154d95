import en from './en.json'
import es from './es.json'
import fr from './fr.json'
import de from './de.json'
import it from './it.json'
import ja from './ja.json'
import pt from './pt.json'
import zh from './zh.json'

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
 * message for `i18n`, not a string. Their source texts are for the catalog tests only.
 */
export const messages: Record<LocaleCode, MessageSchema> = { en, es, fr, de, it, ja, pt, zh }
