// The personal vault under /api/client/v1/drive/vault (DRIVE.md): PIN set-up, unlock, lock,
// PIN change, moving entries in and out. The PIN is kept only as a salted hash.
import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto'
import type { Drive } from '../drive.js'
import type { Handler } from '../context.js'
import { jsonObject, type Fields } from '../body.js'
import { invalid, json, type Reply } from '../reply.js'
import { badIds, driveOf, entryNotFound, idList, vaultLocked } from './drive.js'

const PIN = /^\d{4,8}$/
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

function vaultHandler(run: (drive: Drive, fields: Fields) => Reply): Handler {
  return (ctx) => {
    const found = driveOf(ctx)
    if ('reply' in found) return found.reply
    const body = jsonObject(ctx)
    if ('reply' in body) return body.reply
    return run(found.drive, body.fields)
  }
}

const badPin = (field = 'pin') => invalid({ [field]: ['The PIN must be 4 to 8 digits.'] })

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
  if (!pinMatches(drive, pin)) return json(422, { message: 'Invalid Vault PIN' })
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
  if (!pinMatches(drive, fields.current_pin)) return json(422, { message: 'Invalid Vault PIN' })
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
