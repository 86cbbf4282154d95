// The personal vault under /api/client/v1/drive/vault (DRIVE.md): PIN set-up, unlock, lock,
// PIN change, moving entries in and out. The PIN is kept only as a salted hash; after five wrong
// PINs in a row the vault takes no PIN for 30 seconds.
import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto'
import type { Drive } from '../drive.js'
import type { Handler } from '../context.js'
import { jsonObject, type Fields } from '../body.js'
import { invalid, json, type Reply } from '../reply.js'
import { badIds, driveOf, entryNotFound, idList, vaultLocked } from './drive.js'

const PIN = /^\d{4}$/
const SCRYPT = { N: 1024, r: 8, p: 1 }

export function hashPin(pin: string, salt = randomBytes(16)): string {
  return `${salt.toString('hex')}:${scryptSync(pin, salt, 32, SCRYPT).toString('hex')}`
}

function pinMatches(drive: Drive, pin: unknown): boolean {
  if (typeof pin !== 'string' || drive.vaultPinHash === null) return false
  const [salt, hash] = drive.vaultPinHash.split(':') as [string, string]
  const given = Buffer.from(hashPin(pin, Buffer.from(salt, 'hex')).split(':')[1]!, 'hex')
  return timingSafeEqual(given, Buffer.from(hash, 'hex'))
}

export const MAX_PIN_FAILURES = 5
const PIN_PAUSE_MS = 30_000

/** Wrong PINs in a row against one PIN (a new PIN starts afresh) and the end of the pause. */
interface Attempts {
  pinHash: string | null
  failures: number
  pausedUntil: number
}
const attemptsOf = new WeakMap<Drive, Attempts>()

function attempts(drive: Drive): Attempts {
  let held = attemptsOf.get(drive)
  if (!held || held.pinHash !== drive.vaultPinHash) {
    held = { pinHash: drive.vaultPinHash, failures: 0, pausedUntil: 0 }
    attemptsOf.set(drive, held)
  }
  return held
}

/** Checks a given PIN, counting wrong ones; a reply when it is refused. */
function checkPin(drive: Drive, pin: unknown): Reply | null {
  const held = attempts(drive)
  const wait = held.pausedUntil - Date.now()
  if (wait > 0) {
    const seconds = Math.ceil(wait / 1000)
    return {
      status: 429,
      headers: { 'Retry-After': String(seconds) },
      json: { message: `Too many incorrect PIN attempts. Try again in ${seconds} seconds.` },
    }
  }
  if (pinMatches(drive, pin)) {
    held.failures = 0
    return null
  }
  held.failures += 1
  if (held.failures >= MAX_PIN_FAILURES) {
    held.failures = 0
    held.pausedUntil = Date.now() + PIN_PAUSE_MS
  }
  return json(422, { message: 'Invalid Vault PIN' })
}

function vaultHandler(run: (drive: Drive, fields: Fields) => Reply): Handler {
  return (ctx) => {
    const found = driveOf(ctx)
    if ('reply' in found) return found.reply
    const body = jsonObject(ctx)
    if ('reply' in body) return body.reply
    return run(found.drive, body.fields)
  }
}

const badPin = (field = 'pin') => invalid({ [field]: ['The PIN must be 4 digits.'] })

/** POST /drive/vault/setup { pin } */
export const setupVault = vaultHandler((drive, { pin }) => {
  if (drive.vaultPinHash !== null) return json(409, { message: 'The vault already has a PIN.' })
  if (typeof pin !== 'string' || !PIN.test(pin)) return badPin()
  drive.vaultPinHash = hashPin(pin)
  drive.vaultUnlocked = true
  return json(200, { success: true, unlocked: true })
})

/** POST /drive/vault/unlock { pin } */
export const unlockVault = vaultHandler((drive, { pin }) => {
  if (drive.vaultPinHash === null) return json(409, { message: 'Set up the vault PIN first.' })
  const refused = checkPin(drive, pin)
  if (refused) return refused
  drive.vaultUnlocked = true
  return json(200, { unlocked: true })
})

/** POST /drive/vault/lock */
export const lockVault = vaultHandler((drive) => {
  drive.vaultUnlocked = false
  return json(200, { message: 'Vault locked.' })
})

/** POST /drive/vault/change-pin { current_pin, new_pin, new_pin_confirmation } */
export const changeVaultPin = vaultHandler((drive, fields) => {
  if (drive.vaultPinHash === null) return json(409, { message: 'Set up the vault PIN first.' })
  const refused = checkPin(drive, fields.current_pin)
  if (refused) return refused
  if (typeof fields.new_pin !== 'string' || !PIN.test(fields.new_pin)) return badPin('new_pin')
  if (fields.new_pin_confirmation !== fields.new_pin) {
    return invalid({ new_pin: ['The new PIN confirmation does not match.'] })
  }
  drive.vaultPinHash = hashPin(fields.new_pin)
  return json(200, { success: true })
})

function moveVault(into: boolean): Handler {
  return vaultHandler((drive, fields) => {
    if (!drive.vaultUnlocked) return vaultLocked()
    const ids = idList(fields)
    if (!ids) return badIds()
    const nodes = ids.map((id) => drive.nodes.get(id))
    if (nodes.some((n) => !n)) return entryNotFound()
    for (const node of nodes) {
      node!.parent_id = null
      for (const moved of [node!, ...drive.descendants(node!.id)]) moved.is_vault = into
    }
    return json(200, { message: into ? 'Moved into the vault.' : 'Moved out of the vault.', ids })
  })
}

/** POST /drive/vault/move-in { ids }: into the vault's root. */
export const moveIntoVault = moveVault(true)
/** POST /drive/vault/move-out { ids }: to the drive's root. */
export const moveOutOfVault = moveVault(false)
