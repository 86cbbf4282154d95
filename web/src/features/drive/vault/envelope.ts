// The PIN envelope an older install kept in local storage: AES-GCM under a key derived with
// PBKDF2 from settings of the build and a credential-store domain. Its key is the same on every
// machine, so it protects nothing: envelopes are only read (to move their PIN into the system's
// credential store) and never written again.
import { safeStorage } from '@/api'

export const ENVELOPE_KEY = 'vantory_vault_biometric_envelope'

interface EnvelopeSettings {
  readonly VITE_VANTORY_VAULT_KEY_PREFIX?: string
  readonly VITE_VANTORY_VAULT_KEY_SALT?: string
}
const settings = import.meta.env as unknown as EnvelopeSettings

/** The fixed part of the derivation password (32 characters) and the salt (38 characters). */
const KEY_PREFIX = settings.VITE_VANTORY_VAULT_KEY_PREFIX || 'vantory_vault_envelope_password_'
const KEY_SALT = settings.VITE_VANTORY_VAULT_KEY_SALT || 'vantory_vault_biometric_envelopes_2024'
const ITERATIONS = 50_000

export interface PinEnvelope {
  iv: number[]
  data: number[]
}

const subtle = (): SubtleCrypto | undefined => globalThis.crypto?.subtle

async function deriveKey(domain: string): Promise<CryptoKey | undefined> {
  const crypto = subtle()
  if (!crypto) return undefined
  const text = new TextEncoder()
  const material = await crypto.importKey(
    'raw',
    text.encode(KEY_PREFIX + domain),
    'PBKDF2',
    false,
    ['deriveKey'],
  )
  return crypto.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: text.encode(KEY_SALT), iterations: ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

const isByteList = (value: unknown): value is number[] =>
  Array.isArray(value) && value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)

function readEnvelope(): PinEnvelope | undefined {
  const text = safeStorage.getItem(ENVELOPE_KEY)
  if (!text) return undefined
  try {
    const record = JSON.parse(text) as Partial<PinEnvelope> | null
    if (!record || !isByteList(record.iv) || !isByteList(record.data)) return undefined
    return { iv: record.iv, data: record.data }
  } catch {
    return undefined
  }
}

export const hasEnvelope = () => readEnvelope() !== undefined
export const removeEnvelope = () => safeStorage.removeItem(ENVELOPE_KEY)

async function decrypt(envelope: PinEnvelope, domain: string): Promise<string | undefined> {
  const key = await deriveKey(domain)
  if (!key) return undefined
  const plain = await subtle()!.decrypt(
    { name: 'AES-GCM', iv: new Uint8Array(envelope.iv) },
    key,
    new Uint8Array(envelope.data),
  )
  return new TextDecoder().decode(plain)
}

/**
 * The PIN held by the stored envelope, tried with the key of `domain`, then `legacyDomain`;
 * undefined when there is none or it cannot be opened.
 */
export async function openEnvelope(
  domain: string,
  legacyDomain: string,
): Promise<string | undefined> {
  const envelope = readEnvelope()
  if (!envelope) return undefined
  try {
    try {
      return await decrypt(envelope, domain)
    } catch {
      return await decrypt(envelope, legacyDomain)
    }
  } catch (error) {
    console.warn('Failed to decrypt fallback PIN:', error instanceof Error ? error.name : error)
    return undefined
  }
}

/** An envelope as an older install wrote it; for tests of the reading side only. */
export async function sealEnvelope(pin: string, domain: string): Promise<PinEnvelope> {
  const key = await deriveKey(domain)
  if (!key) throw new Error('Web Crypto is not available')
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12))
  const data = await subtle()!.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(pin))
  return { iv: [...iv], data: [...new Uint8Array(data)] }
}
