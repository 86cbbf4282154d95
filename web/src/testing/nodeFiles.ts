// For tests: handlers of the fake bridge (fakeBridge.ts) that answer the shell's file commands on the
// real file system through Node, so transfers run against real files in a temporary folder.
// Node's modules are reached through `process.getBuiltinModule`, keeping the front end's type
// environment free of Node.
import type { FakeHandler } from './fakeBridge'

interface NodeBuffer extends Uint8Array {
  toString(encoding?: string): string
}

interface NodeFs {
  mkdtempSync(prefix: string): string
  rmSync(path: string, options: { recursive: boolean; force: boolean }): void
  readFileSync(path: string): NodeBuffer
  writeFileSync(path: string, data: Uint8Array, options?: { flag?: string }): void
  utimesSync(path: string, atime: number, mtime: number): void
  mkdirSync(path: string, options: { recursive: boolean }): void
  renameSync(from: string, to: string): void
  existsSync(path: string): boolean
  readdirSync(path: string): string[]
  statSync(path: string): {
    size: number
    mtimeMs: number
    ino: number
    isFile(): boolean
    isDirectory(): boolean
  }
  lstatSync(path: string): {
    size: number
    mtimeMs: number
    isFile(): boolean
    isDirectory(): boolean
    isSymbolicLink(): boolean
  }
  openSync(path: string, flags: string): number
  readSync(fd: number, buffer: Uint8Array, offset: number, length: number, position: number): number
  closeSync(fd: number): void
}

interface NodeModules {
  getBuiltinModule(id: 'node:fs'): NodeFs
  getBuiltinModule(id: 'node:os'): { tmpdir(): string }
  getBuiltinModule(id: 'node:crypto'): {
    createHash(algorithm: string): {
      update(data: Uint8Array): { digest(encoding: 'hex'): string }
    }
  }
  getBuiltinModule(id: 'node:buffer'): {
    Buffer: { from(text: string, encoding: 'base64'): NodeBuffer }
  }
}

const node = (globalThis as unknown as { process: NodeModules }).process
export const nodeFs = node.getBuiltinModule('node:fs')
const crypto = node.getBuiltinModule('node:crypto')
const { Buffer } = node.getBuiltinModule('node:buffer')

export interface TemporaryFolder {
  path: string
  /** Writes a file (with a modification time in ms, when given); answers its absolute path. */
  write(name: string, bytes: Uint8Array, mtimeMs?: number): string
  /** Deletes the folder with everything in it. */
  remove(): void
}

export function temporaryFolder(prefix = 'vantory-test-'): TemporaryFolder {
  const path = nodeFs.mkdtempSync(`${node.getBuiltinModule('node:os').tmpdir()}/${prefix}`)
  return {
    path,
    write(name, bytes, mtimeMs) {
      const file = `${path}/${name}`
      nodeFs.writeFileSync(file, bytes)
      if (mtimeMs !== undefined) nodeFs.utimesSync(file, mtimeMs / 1000, mtimeMs / 1000)
      return file
    },
    remove: () => nodeFs.rmSync(path, { recursive: true, force: true }),
  }
}

/** Bytes that differ from part to part, so a misplaced part changes the digest. */
export function patternBytes(size: number, seed = 1): Uint8Array {
  const bytes = new Uint8Array(size)
  let x = seed
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0
    bytes[i] = x >>> 24
  }
  return bytes
}

export const sha256Hex = (bytes: Uint8Array) =>
  crypto.createHash('sha256').update(bytes).digest('hex')

type Args = Record<string, unknown> | undefined
const str = (args: Args, key: string) => String(args?.[key])
const flag = (args: Args, key: string) =>
  (args?.options as Record<string, unknown> | undefined)?.[key] === true

/** The error text the shell gives for a failed system call, e.g. "No such file or directory". */
function osError(error: unknown): string {
  const e = error as { code?: string; errno?: number; message?: string }
  return `${e.message ?? String(error)} (os error ${Math.abs(e.errno ?? 0)})`
}

const wrap =
  (handler: FakeHandler): FakeHandler =>
  (args, options) => {
    try {
      return handler(args, options)
    } catch (error) {
      throw osError(error)
    }
  }

function readRange(path: string, offset: number, size: number): Uint8Array {
  const fd = nodeFs.openSync(path, 'r')
  try {
    const buffer = new Uint8Array(Math.max(0, Math.min(size, nodeFs.statSync(path).size - offset)))
    let done = 0
    while (done < buffer.length) {
      const n = nodeFs.readSync(fd, buffer, done, buffer.length - done, offset + done)
      if (n === 0) break
      done += n
    }
    return buffer.subarray(0, done)
  } finally {
    nodeFs.closeSync(fd)
  }
}

const arrayBufferOf = (bytes: Uint8Array) =>
  bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)

/** Handlers for the native file commands and the shell's fs service. */
export function nodeFileHandlers(): Record<string, FakeHandler> {
  return {
    read_file_chunk: wrap((args, options) => {
      const bytes = readRange(str(args, 'path'), Number(args?.offset), Number(args?.size))
      return options?.binary ? arrayBufferOf(bytes) : Array.from(bytes)
    }),
    compute_file_checksum: wrap((args) => sha256Hex(nodeFs.readFileSync(str(args, 'path')))),
    'plugin:fs|read_file': wrap((args) => arrayBufferOf(nodeFs.readFileSync(str(args, 'path')))),
    'plugin:fs|write_file': wrap((args) => {
      const given = args?.data
      const data = given instanceof Uint8Array ? given : Buffer.from(String(given), 'base64')
      const mode = flag(args, 'createNew') ? 'wx' : flag(args, 'append') ? 'a' : 'w'
      nodeFs.writeFileSync(str(args, 'path'), data, { flag: mode })
    }),
    'plugin:fs|mkdir': wrap((args) =>
      nodeFs.mkdirSync(str(args, 'path'), { recursive: flag(args, 'recursive') }),
    ),
    'plugin:fs|rename': wrap((args) =>
      nodeFs.renameSync(str(args, 'oldPath'), str(args, 'newPath')),
    ),
    'plugin:fs|remove': wrap((args) =>
      nodeFs.rmSync(str(args, 'path'), { recursive: flag(args, 'recursive'), force: false }),
    ),
    'plugin:fs|exists': wrap((args) => nodeFs.existsSync(str(args, 'path'))),
    'plugin:fs|stat': wrap((args) => {
      const info = nodeFs.statSync(str(args, 'path'))
      return {
        isFile: info.isFile(),
        isDirectory: info.isDirectory(),
        isSymlink: false,
        size: info.size,
        mtime: Math.floor(info.mtimeMs),
      }
    }),
    'plugin:fs|lstat': wrap((args) => {
      const info = nodeFs.lstatSync(str(args, 'path'))
      return {
        isFile: info.isFile(),
        isDirectory: info.isDirectory(),
        isSymlink: info.isSymbolicLink(),
        size: info.size,
        mtime: Math.floor(info.mtimeMs),
      }
    }),
  }
}
