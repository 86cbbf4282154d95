// Accounts, sessions and one-shot social sign-in codes, in memory. Passwords, session secrets and
// codes are kept only as hashes.
import { createHash, randomBytes, scryptSync, timingSafeEqual } from 'node:crypto'

/** The signed-in account as the client receives it. */
export interface User {
  id: number
  name: string
  first_name: string
  last_name: string
  email: string
  avatar_url: string | null
  abilities: { access_admin: boolean }
  seasonal_effects_enabled: boolean
  used_storage: number
  storage_limit: number
  has_camera_uploads: boolean
}

export interface Device {
  device_id: string
  device_name: string
  device_type: string
}

/** A session as the admin endpoints show it: never its secret. */
export interface SessionInfo extends Device {
  id: number
  user_id: number
  created_at: string
  revoked_at: string | null
}

/** The seeded account (documented in README.md). */
export const DEMO_EMAIL = 'demo@vantory.test'
export const DEMO_PASSWORD = 'vantory-demo'

const GIB = 1024 ** 3
const SOCIAL_CODE_TTL_MS = 5 * 60_000
// A cheap work factor: this is a stand-in, and tests sign in often.
const SCRYPT = { N: 1024, r: 8, p: 1 }

interface Account {
  user: User
  salt: Buffer
  passwordHash: Buffer
}

interface Session extends SessionInfo {
  secretHash: Buffer
}

interface SocialCode {
  userId: number
  expiresAt: number
}

const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest()
const hashPassword = (password: string, salt: Buffer) =>
  scryptSync(password.normalize('NFC'), salt, 32, SCRYPT)
const sameBytes = (a: Buffer, b: Buffer) => a.length === b.length && timingSafeEqual(a, b)

/** What a saved world keeps of the accounts: sign-in codes are short-lived and left out. */
export interface AccountsSnapshot {
  accounts: { user: User; salt: string; password_hash: string }[]
  sessions: (SessionInfo & { secret_hash: string })[]
}

export interface NewAccount {
  first_name: string
  last_name: string
  email: string
  password: string
}

export class Accounts {
  private readonly accounts: Account[] = []
  private readonly sessionList: Session[] = []
  private readonly codes = new Map<string, SocialCode>()
  private readonly now: () => number

  constructor(now: () => number, saved?: AccountsSnapshot) {
    this.now = now
    if (saved) {
      for (const { user, salt, password_hash } of saved.accounts) {
        this.accounts.push({
          user,
          salt: Buffer.from(salt, 'hex'),
          passwordHash: Buffer.from(password_hash, 'hex'),
        })
      }
      for (const { secret_hash, ...info } of saved.sessions) {
        this.sessionList.push({ ...info, secretHash: Buffer.from(secret_hash, 'hex') })
      }
      return
    }
    this.create({
      first_name: 'Demo',
      last_name: 'User',
      email: DEMO_EMAIL,
      password: DEMO_PASSWORD,
    })
  }

  findByEmail(email: string): User | undefined {
    const wanted = email.trim().toLowerCase()
    return this.accounts.find((a) => a.user.email.toLowerCase() === wanted)?.user
  }

  byId(id: number): User | undefined {
    return this.accounts.find((a) => a.user.id === id)?.user
  }

  /** The user whose password this is, else undefined. */
  verifyPassword(email: string, password: string): User | undefined {
    const user = this.findByEmail(email)
    const account = user && this.accounts.find((a) => a.user === user)
    // Hash even for an unknown address, so both failures take the same time.
    const salt = account?.salt ?? Buffer.alloc(16)
    const hash = hashPassword(password, salt)
    return account && sameBytes(hash, account.passwordHash) ? account.user : undefined
  }

  create({ first_name, last_name, email, password }: NewAccount): User {
    const salt = randomBytes(16)
    const user: User = {
      id: this.accounts.length + 1,
      name: `${first_name} ${last_name}`.trim(),
      first_name,
      last_name,
      email: email.trim(),
      avatar_url: null,
      abilities: { access_admin: false },
      seasonal_effects_enabled: true,
      used_storage: 0,
      storage_limit: 10 * GIB,
      has_camera_uploads: false,
    }
    this.accounts.push({ user, salt, passwordHash: hashPassword(password, salt) })
    return user
  }

  /** A new session token, "<session id>|<secret>". */
  issueToken(userId: number, device: Device): string {
    const secret = randomBytes(20).toString('hex')
    const id = this.sessionList.length + 1
    this.sessionList.push({
      id,
      user_id: userId,
      ...device,
      created_at: new Date(this.now()).toISOString(),
      revoked_at: null,
      secretHash: sha256(secret),
    })
    return `${id}|${secret}`
  }

  /** The live session of a bearer token and its user. */
  authenticate(token: string): { session: SessionInfo; user: User } | undefined {
    const match = /^(\d{1,9})\|([0-9a-f]{40})$/.exec(token)
    if (!match) return undefined
    const session = this.sessionList[Number(match[1]) - 1]
    if (!session || session.revoked_at !== null) return undefined
    if (!sameBytes(sha256(match[2]!), session.secretHash)) return undefined
    const user = this.byId(session.user_id)
    return user && { session, user }
  }

  revoke(sessionId: number): void {
    const session = this.sessionList[sessionId - 1]
    if (session && session.revoked_at === null) {
      session.revoked_at = new Date(this.now()).toISOString()
    }
  }

  sessions(): SessionInfo[] {
    return this.sessionList.map(({ secretHash: _secret, ...info }) => info)
  }

  snapshot(): AccountsSnapshot {
    return {
      accounts: this.accounts.map(({ user, salt, passwordHash }) => ({
        user,
        salt: salt.toString('hex'),
        password_hash: passwordHash.toString('hex'),
      })),
      sessions: this.sessionList.map(({ secretHash, ...info }) => ({
        ...info,
        secret_hash: secretHash.toString('hex'),
      })),
    }
  }

  /** A one-shot code that `redeemSocialCode` turns back into the user, for five minutes. */
  issueSocialCode(userId: number): string {
    const code = randomBytes(24).toString('base64url')
    this.codes.set(sha256(code).toString('hex'), {
      userId,
      expiresAt: this.now() + SOCIAL_CODE_TTL_MS,
    })
    return code
  }

  redeemSocialCode(code: string): User | undefined {
    const key = sha256(code).toString('hex')
    const entry = this.codes.get(key)
    this.codes.delete(key)
    if (!entry || entry.expiresAt < this.now()) return undefined
    return this.byId(entry.userId)
  }
}
