// Passwords that guard public links: kept only as salted scrypt hashes, never echoed.
import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto'

const KEY_LENGTH = 32

/** "salt:hash" in hex. */
export function hashSecret(secret: string): string {
  const salt = randomBytes(16)
  return `${salt.toString('hex')}:${scryptSync(secret, salt, KEY_LENGTH).toString('hex')}`
}

export function verifySecret(secret: string, stored: string): boolean {
  const [salt, hash] = stored.split(':')
  if (!salt || !hash) return false
  const expected = Buffer.from(hash, 'hex')
  const given = scryptSync(secret, Buffer.from(salt, 'hex'), KEY_LENGTH)
  return given.length === expected.length && timingSafeEqual(given, expected)
}

/** What the request log keeps of a secret field's value. */
export const HIDDEN = '[hidden]'
const SECRET_FIELDS = new Set(['password', 'password_confirmation', 'current_password'])

/**
 * A JSON or URL-encoded form body with the values of its password fields replaced by `HIDDEN`;
 * any other text unchanged.
 */
export function withoutSecrets(text: string, contentType: string): string {
  if (/^application\/json/i.test(contentType)) {
    let value: unknown
    try {
      value = JSON.parse(text)
    } catch {
      return text
    }
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return text
    const fields = value as Record<string, unknown>
    if (![...SECRET_FIELDS].some((key) => key in fields)) return text
    for (const key of SECRET_FIELDS) if (key in fields) fields[key] = HIDDEN
    return JSON.stringify(fields)
  }
  if (/^application\/x-www-form-urlencoded/i.test(contentType)) {
    const form = new URLSearchParams(text)
    if (![...SECRET_FIELDS].some((key) => form.has(key))) return text
    for (const key of SECRET_FIELDS) if (form.has(key)) form.set(key, HIDDEN)
    return form.toString()
  }
  return text
}
