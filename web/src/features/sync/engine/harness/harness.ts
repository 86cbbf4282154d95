// The sync harness: the real engine on a real temporary folder against the real stand-in
// service, through the Node host. Helpers change either side, put faults on paths and crash the
// engine between any two steps; `expectInSync` checks that both trees hold the same paths with
// the same SHA-256 and that a second pass changes nothing and transfers nothing.
import axios from 'axios'
import { expect } from 'vitest'
import type { EntryId } from '@vantory/types'
import { apiClient, apiEndpoints, AUTH_TOKEN_KEY } from '@/api'
import { uploadFile } from '@/features/transfers'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { fakeMover } from '@/testing/fakeMover'
import { moverInWorker } from '@/testing/moverInWorker'
import { nodeFileHandlers, nodeFs, sha256Hex, temporaryFolder } from '@/testing/nodeFiles'
import { startStandIn, type StandIn } from '@/testing/standIn'
import { SyncEngine } from '../engine'
import { isIgnoredPath } from '../ignore'
import {
  createNodeHost,
  emptyLog,
  type NodeHost,
  type NodeHostOptions,
  type OperationLog,
} from './nodeHost'

interface KeptConnections {
  destroy(): void
}
const nodeHttp = (
  globalThis as unknown as {
    process: {
      getBuiltinModule(id: 'node:http'): {
        Agent: new (options: { keepAlive: true }) => KeptConnections
      }
    }
  }
).process.getBuiltinModule('node:http')

/** A tree by path: "dir" for folders, the SHA-256 for files. */
export type Tree = Record<string, string>

interface AdminEntry {
  id: number
  name: string
  type: string
  parent_id: number | null
  sha256?: string
  deleted_at: string | null
  is_vault: boolean
  shared: string | null
}

/** The stand-in, signed in as the demo account, and the fake bridge over the real disk. */
export interface Service {
  standIn: StandIn
  bridge: FakeBridge
  /** The demo account's token: each harness starts signed in with it. */
  token: string
  stop(): Promise<void>
}

export interface ServiceOptions {
  /**
   * Runs the byte mover's double on a worker thread, as the shell runs the mover beside the page
   * (benches: the engine's thread then carries what the page's does in the app).
   */
  moverInWorker?: boolean
}

export async function startService({
  moverInWorker: apart = false,
}: ServiceOptions = {}): Promise<Service> {
  const standIn = await startStandIn()
  // Transfers of local files go through a Node double of the native byte mover.
  const options = {
    serviceUrl: standIn.url,
    emit: (event: string, data: unknown) => bridge.deliver(event, data),
  }
  const mover = apart
    ? await moverInWorker(options)
    : { ...fakeMover(options), stop: async () => {} }
  const bridge: FakeBridge = installFakeBridge({ ...nodeFileHandlers(), ...mover.handlers })
  apiClient.defaults.baseURL = standIn.url
  // The service's requests keep their connections, as the web view's do (happy-dom's fetch opens
  // one per request, which a first sync's thousands of requests would be timing).
  const agent = new nodeHttp.Agent({ keepAlive: true })
  apiClient.defaults.adapter = 'http'
  apiClient.defaults.httpAgent = agent
  const plainAdapter = axios.defaults.adapter
  axios.defaults.adapter = 'fetch'
  const { data } = await apiClient.post(apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'sync-harness',
  })
  const token = String(data.token)
  localStorage.setItem(AUTH_TOKEN_KEY, token)
  return {
    standIn,
    bridge,
    token,
    async stop() {
      axios.defaults.adapter = plainAdapter
      agent.destroy()
      bridge.uninstall()
      await mover.stop()
      await standIn.stop()
    },
  }
}

export { pairAt } from '@/testing/folderPair'

export interface HarnessOptions extends Partial<Omit<NodeHostOptions, 'storage'>> {
  /** Set up folder pairs etc. on the fresh engine before its first pass. */
  configure?: (engine: SyncEngine) => void | Promise<void>
}

export class Harness {
  readonly root: string
  readonly storage = new Map<string, string>()
  host!: NodeHost
  engine!: SyncEngine
  private readonly scratch = temporaryFolder('vantory-web-')
  private readonly folder = temporaryFolder('vantory-sync-')
  private lastWrite = 0
  /** The account the cloud helpers look at; null: the demo account. */
  private email: string | null = null
  /** The session's token while signed in; null once signed out. */
  private session: string | null = null

  private constructor(
    readonly service: Service,
    private options: HarnessOptions,
  ) {
    this.root = `${this.folder.path}/Vantory`
    nodeFs.mkdirSync(this.root, { recursive: true })
  }

  /** A fresh drive and sync folder, and an engine on them. */
  static async create(service: Service, options: HarnessOptions = {}): Promise<Harness> {
    await Promise.all([
      service.standIn.admin('PUT', 'drive', { entries: [] }),
      service.standIn.admin('DELETE', 'faults'),
      service.standIn.admin('DELETE', 'storage/faults'),
      service.standIn.admin('DELETE', 'drive/listing-faults'),
    ])
    localStorage.setItem(AUTH_TOKEN_KEY, service.token)
    const harness = new Harness(service, options)
    harness.start()
    await harness.engine.setSyncRoot(harness.root)
    await options.configure?.(harness.engine)
    await harness.engine.manifestManager.flush()
    return harness
  }

  /** A local path inside the sync root (or another folder's absolute path). */
  path = (relative: string) => (relative.startsWith('/') ? relative : `${this.root}/${relative}`)

  /** A folder beside the root, for folder pairs. */
  pairFolder(name: string) {
    const path = `${this.folder.path}/${name}`
    nodeFs.mkdirSync(path, { recursive: true })
    return path
  }

  private start() {
    this.session ??= localStorage.getItem(AUTH_TOKEN_KEY)
    this.host = createNodeHost({
      signedIn: () => this.session !== null,
      ...this.options,
      storage: this.storage,
    })
    this.engine = new SyncEngine(this.host)
  }

  /** The app stops (the host fails from now on) and starts again on the same disk and storage. */
  async restart(options: Partial<HarnessOptions> = {}) {
    this.host.dead = true
    this.engine.destroy()
    this.options = { ...this.options, ...options }
    this.start()
  }

  /** The host dies at its n-th mutating operation from now. */
  crashAt(n: number) {
    this.host.faults.crashAt = n
  }

  /**
   * The host dies right after the first step whose name contains `step` ("upload Docs/a.txt",
   * "download a.txt", "rename", "delete" …; the names of the operation log, kind first).
   */
  crashAfter(step: string) {
    this.host.faults.crashAfter = step
  }

  /** One pass; answers what it changed. A crash inside it is swallowed (the app just stopped). */
  async pass(): Promise<OperationLog> {
    this.host.log = emptyLog()
    const before = this.engine.getMassDeletionAlert()
    try {
      await this.engine.triggerReconcile()
      await this.engine.manifestManager.flush()
    } catch (error) {
      if (!this.host.dead) throw error
    }
    const alert = this.engine.getMassDeletionAlert()
    if (alert && alert !== before) this.host.log.brakes.push(`${alert.direction} ${alert.count}`)
    return this.host.log
  }

  /** Signs out as the app does: the token goes, requests are answered 401 from now on. */
  signOut() {
    localStorage.removeItem(AUTH_TOKEN_KEY)
    this.session = null
  }

  /** Signs in again to the account signed out of. */
  signIn() {
    this.session = this.service.token
    localStorage.setItem(AUTH_TOKEN_KEY, this.session)
  }

  // --- the local side

  writeLocal(relative: string, content: string | Uint8Array, mtimeMs?: number) {
    const path = this.path(relative)
    nodeFs.mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true })
    const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content
    nodeFs.writeFileSync(path, bytes)
    // Each write gets a time well past the one before, so an edit always counts as a change.
    this.lastWrite = Math.max(Date.now(), this.lastWrite + 5_000)
    const time = mtimeMs ?? this.lastWrite
    nodeFs.utimesSync(path, time / 1000, time / 1000)
  }
  /** The local file's modification time in milliseconds. */
  mtimeLocal = (relative: string) => Math.floor(nodeFs.statSync(this.path(relative)).mtimeMs)
  readLocal = (relative: string) =>
    new TextDecoder().decode(nodeFs.readFileSync(this.path(relative)))
  existsLocal = (relative: string) => nodeFs.existsSync(this.path(relative))
  removeLocal = (relative: string) =>
    nodeFs.rmSync(this.path(relative), { recursive: true, force: false })
  mkdirLocal = (relative: string) => nodeFs.mkdirSync(this.path(relative), { recursive: true })
  renameLocal = (from: string, to: string) => nodeFs.renameSync(this.path(from), this.path(to))

  localTree(base = this.root): Tree {
    const tree: Tree = {}
    const walk = (dir: string, prefix: string) => {
      for (const name of nodeFs.readdirSync(dir).sort()) {
        if (prefix === '' && name === '.vantory_sync') continue
        const path = `${dir}/${name}`
        const relative = prefix ? `${prefix}/${name}` : name
        if (nodeFs.statSync(path).isDirectory()) {
          tree[relative] = 'dir'
          walk(path, relative)
        } else tree[relative] = sha256Hex(nodeFs.readFileSync(path))
      }
    }
    if (nodeFs.existsSync(base)) walk(base, '')
    return tree
  }

  // --- the cloud side

  /** An admin path for the account signed in. */
  private ofAccount = (path: string) =>
    this.email ? `${path}?email=${encodeURIComponent(this.email)}` : path

  /** Every entry, trashed ones too, with its content (slow on a large drive). */
  private async adminEntries(): Promise<AdminEntry[]> {
    const drive = (await this.service.standIn.admin('GET', this.ofAccount('drive'))) as {
      entries: AdminEntry[]
    }
    return drive.entries
  }

  /** The entries not in the trash themselves, without their contents. */
  private async liveEntries(): Promise<AdminEntry[]> {
    const drive = (await this.service.standIn.admin('GET', this.ofAccount('drive/live'))) as {
      entries: (AdminEntry & { sha256: string | null })[]
    }
    return drive.entries.map(({ sha256, ...e }) => (sha256 === null ? e : { ...e, sha256 }))
  }

  /** The drive's live tree (below a folder when given), by path. */
  async cloudTree(folderPath = ''): Promise<Tree> {
    const entries = (await this.liveEntries()).filter((e) => !e.is_vault && !e.shared)
    const byId = new Map(entries.map((e) => [e.id, e]))
    const pathOf = (entry: AdminEntry): string | null => {
      const names: string[] = []
      for (
        let e: AdminEntry | undefined = entry;
        e;
        e = e.parent_id === null ? undefined : byId.get(e.parent_id)
      ) {
        if (e.deleted_at !== null) return null
        names.unshift(e.name)
        if (e.parent_id !== null && !byId.has(e.parent_id)) return null
      }
      return names.join('/')
    }
    const tree: Tree = {}
    for (const entry of entries) {
      const path = pathOf(entry)
      if (path === null) continue
      if (folderPath && !path.startsWith(`${folderPath}/`)) continue
      const relative = folderPath ? path.slice(folderPath.length + 1) : path
      tree[relative] = entry.type === 'folder' ? 'dir' : (entry.sha256 ?? '')
    }
    return Object.fromEntries(Object.entries(tree).sort(([a], [b]) => (a < b ? -1 : 1)))
  }

  /**
   * The drive's trash: every entry put there (itself, not only through its folder), by the
   * path it had, "dir" for folders and the SHA-256 for files.
   */
  async cloudTrash(): Promise<Tree> {
    const entries = await this.adminEntries()
    const byId = new Map(entries.map((e) => [e.id, e]))
    const pathOf = (entry: AdminEntry) => {
      const names: string[] = []
      for (
        let e: AdminEntry | undefined = entry;
        e;
        e = e.parent_id === null ? undefined : byId.get(e.parent_id)
      ) {
        names.unshift(e.name)
      }
      return names.join('/')
    }
    const trashed = entries.filter((e) => {
      if (e.deleted_at === null || e.is_vault) return false
      const parent = e.parent_id === null ? undefined : byId.get(e.parent_id)
      return !parent || parent.deleted_at === null
    })
    return Object.fromEntries(
      trashed
        .map((e) => [pathOf(e), e.type === 'folder' ? 'dir' : (e.sha256 ?? '')] as const)
        .sort(([a], [b]) => (a < b ? -1 : 1)),
    )
  }

  /**
   * Signs in as another account (registered on first use) and starts a fresh engine for it on
   * the same disk and storage, as a sign-out and sign-in does; `switchAccount('demo')` goes
   * back. The cloud helpers then see that account's drive.
   */
  async switchAccount(name: string) {
    const email = name === 'demo' ? 'demo@vantory.test' : `${name}@vantory.test`
    const password = name === 'demo' ? 'vantory-demo' : 'vantory-harness'
    const device = {
      device_name: 'Vantory Desktop (Linux)',
      device_type: 'desktop',
      device_id: 'sync-harness',
    }
    let data: { token: string; user: { id: number | string } }
    try {
      ;({ data } = await apiClient.post(apiEndpoints.AUTH.LOGIN, { email, password, ...device }))
    } catch {
      ;({ data } = await apiClient.post(apiEndpoints.AUTH.REGISTER, {
        first_name: name,
        last_name: 'Harness',
        email,
        password,
        password_confirmation: password,
        ...device,
      }))
    }
    localStorage.setItem(AUTH_TOKEN_KEY, String(data.token))
    this.email = name === 'demo' ? null : email
    // The harness knows the demo account as "demo" (see createNodeHost).
    await this.restart({ accountId: name === 'demo' ? 'demo' : String(data.user.id) })
  }
  async cloudContents(): Promise<Set<string>> {
    return new Set((await this.adminEntries()).map((e) => e.sha256).filter((s): s is string => !!s))
  }

  /** Those of the SHA-256s that the drive holds anywhere, its trash included. */
  async cloudHolds(digests: string[]): Promise<Set<string>> {
    const answer = (await this.service.standIn.admin('POST', 'drive/contents', {
      sha256: digests,
      ...(this.email ? { email: this.email } : {}),
    })) as { held: string[] }
    return new Set(answer.held)
  }

  async cloudId(path: string): Promise<EntryId | null> {
    if (path === '') return null
    const entries = await this.liveEntries()
    let parent: number | null = null
    let found: AdminEntry | undefined
    for (const name of path.split('/')) {
      found = entries.find(
        (e) => e.deleted_at === null && e.parent_id === parent && e.name === name,
      )
      if (!found) throw new Error(`No cloud entry ${path}`)
      parent = found.id
    }
    return found!.id
  }

  async mkdirCloud(path: string): Promise<EntryId> {
    let parent: EntryId | null = null
    let built = ''
    for (const name of path.split('/')) {
      built = built ? `${built}/${name}` : name
      try {
        parent = await this.cloudId(built)
      } catch {
        const body: Record<string, unknown> = { name, parent_id: parent }
        const { data } = await apiClient.post(apiEndpoints.DRIVE.FOLDERS, body)
        parent = data.data.id as EntryId
      }
    }
    return parent!
  }

  /** Creates or edits a cloud file, as the web would (its content replaced in place). */
  async writeCloud(path: string, content: string) {
    const slash = path.lastIndexOf('/')
    const parent = slash > 0 ? await this.mkdirCloud(path.slice(0, slash)) : null
    const name = path.slice(slash + 1)
    const bytes = new TextEncoder().encode(content)
    const local = this.scratch.write(`${Math.random().toString(36).slice(2)}-${name}`, bytes)
    await uploadFile({
      // The size in bytes, not characters: they differ for any text beyond ASCII.
      source: { localPath: local, name, size: bytes.byteLength },
      targetFolderId: parent,
      collisionBehavior: 'replace' as 'keep_both',
    })
  }

  /**
   * From now on the listings show every file with a content handle that is not a SHA-256, as
   * files made on the web or by another device come (see the README).
   */
  webHandles() {
    const rewrite = (entry: unknown) =>
      typeof entry === 'object' && entry !== null && 'hash' in entry
        ? { ...entry, hash: String((entry as { hash: unknown }).hash).slice(0, 32) }
        : entry
    this.host.faults.listingAnswer = (_id, answer) => {
      if (typeof answer !== 'object' || answer === null) return answer
      const a = answer as Record<string, unknown>
      return Array.isArray(a.files) ? { ...a, files: a.files.map(rewrite) } : answer
    }
  }

  async removeCloud(path: string) {
    const id = await this.cloudId(path)
    await apiClient.delete(apiEndpoints.DRIVE.DELETE_ENTRIES, { data: { ids: [id] } })
  }

  async moveCloud(path: string, folderPath: string) {
    const id = await this.cloudId(path)
    const parent = folderPath ? await this.cloudId(folderPath) : null
    await apiClient.post(apiEndpoints.DRIVE.MOVE, { ids: [id], parent_id: parent })
  }

  async renameCloud(path: string, name: string) {
    const id = await this.cloudId(path)
    await apiClient.post(apiEndpoints.DRIVE.BATCH_RENAME, { items: [{ id, name }] })
  }

  // --- checks

  /**
   * Both trees hold the same paths with the same content, and a second pass changes nothing
   * and transfers nothing.
   */
  async expectInSync(local = this.root, cloudFolder = '') {
    expect(this.comparable(this.localTree(local))).toEqual(
      this.comparable(await this.cloudTree(cloudFolder)),
    )
    const second = await this.pass()
    expect(second).toEqual(emptyLog())
    expect(this.comparable(this.localTree(local))).toEqual(
      this.comparable(await this.cloudTree(cloudFolder)),
    )
  }

  /** A tree as the sync sees it: ignored paths left out, letter case folded where it counts. */
  comparable(tree: Tree): Tree {
    const patterns = this.engine.getIgnorePatterns()
    const fold = this.options.caseInsensitive === true
    return Object.fromEntries(
      Object.entries(tree)
        .filter(([path]) => !isIgnoredPath(path, patterns))
        .map(([path, value]) => [fold ? path.toLowerCase() : path, value])
        .sort(([a], [b]) => (a! < b! ? -1 : 1)),
    )
  }

  async dispose() {
    this.engine.destroy()
    this.folder.remove()
    this.scratch.remove()
  }
}
