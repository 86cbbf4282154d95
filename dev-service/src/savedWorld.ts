// A world kept across runs (`--state-dir DIR`): the drives' contents under DIR/drives and, in
// DIR/world.json, what a second run needs to find the same world: accounts and their sessions,
// each drive's entries and vault PIN, share links and file requests. Faults, logs, upload sessions,
// settings and outside sites' cookies are left out: a run starts without them.
import { randomBytes } from 'node:crypto'
import {
  closeSync,
  fsyncSync,
  openSync,
  readFileSync,
  renameSync,
  rmSync,
  writeSync,
} from 'node:fs'
import { join } from 'node:path'
import type { SavedParts, ServiceState } from './state.js'

export const WORLD_VERSION = 1

export interface WorldSnapshot extends SavedParts {
  version: typeof WORLD_VERSION
}

/** A saved world that is there but cannot be used; it is left as it is. */
export class SavedWorldError extends Error {}

export const worldFile = (dir: string) => join(dir, 'world.json')
export const contentsDir = (dir: string) => join(dir, 'drives')

export function snapshotOf(state: ServiceState): WorldSnapshot {
  return {
    version: WORLD_VERSION,
    accounts: state.accounts.snapshot(),
    drives: state.drives.snapshot(),
    shares: state.shares.snapshot(),
    file_requests: state.fileRequests.snapshot(),
  }
}

/** The world saved in `dir`, or null when none was saved there yet. */
export function readWorld(dir: string): WorldSnapshot | null {
  const file = worldFile(dir)
  let text: string
  try {
    text = readFileSync(file, 'utf8')
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === 'ENOENT') return null
    throw new SavedWorldError(`cannot read the saved world ${file}: ${(error as Error).message}`)
  }
  let world: Partial<WorldSnapshot>
  try {
    world = JSON.parse(text) as Partial<WorldSnapshot>
  } catch (error) {
    throw new SavedWorldError(`the saved world ${file} is no JSON: ${(error as Error).message}`)
  }
  if (world?.version !== WORLD_VERSION) {
    throw new SavedWorldError(
      `the saved world ${file} is not of version ${WORLD_VERSION} (${JSON.stringify(world?.version)})`,
    )
  }
  for (const part of ['accounts', 'drives', 'shares', 'file_requests'] as const) {
    if (typeof world[part] !== 'object' || world[part] === null) {
      throw new SavedWorldError(`the saved world ${file} has no ${part}`)
    }
  }
  return world as WorldSnapshot
}

/** Replaces the saved world whole: written beside it, flushed, then renamed over it. */
export function writeWorld(dir: string, text: string): void {
  const file = worldFile(dir)
  const temp = `${file}.${randomBytes(6).toString('hex')}.tmp`
  try {
    const fd = openSync(temp, 'w', 0o600)
    try {
      writeSync(fd, text)
      fsyncSync(fd)
    } finally {
      closeSync(fd)
    }
    renameSync(temp, file)
  } catch (error) {
    rmSync(temp, { force: true })
    throw error
  }
}

/** Forgets the world saved in `dir`: its record and its drives' contents. */
export function discardWorld(dir: string): void {
  rmSync(worldFile(dir), { force: true })
  rmSync(contentsDir(dir), { recursive: true, force: true })
}

const SAVE_DELAY_MS = 200

/** Writes the world a while after changes (once for a burst of them), and at once on `flush`. */
export class WorldSaver {
  private written: string | null = null
  private timer: NodeJS.Timeout | null = null

  constructor(
    private readonly dir: string,
    private readonly state: ServiceState,
  ) {}

  changed(): void {
    this.timer ??= setTimeout(() => {
      this.timer = null
      try {
        this.flush()
      } catch (error) {
        process.stderr.write(`dev-service: the world could not be saved: ${String(error)}\n`)
      }
    }, SAVE_DELAY_MS)
  }

  /** Saves now, unless nothing changed since the last save. */
  flush(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    const text = `${JSON.stringify(snapshotOf(this.state))}\n`
    if (text === this.written) return
    writeWorld(this.dir, text)
    this.written = text
  }
}
