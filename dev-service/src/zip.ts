// A streaming ZIP writer: entries stored without compression, each followed by a data
// descriptor (its CRC-32 is known only once its bytes have passed), names in UTF-8. ZIP64
// fields are written where sizes or offsets need them, so the archive's length is known up
// front for Content-Length.
import { Readable } from 'node:stream'

export interface ZipEntry {
  /** The path inside the archive, "/" separated. */
  name: string
  size: number
  modified: Date
  open: () => AsyncIterable<Buffer>
}

const MAX32 = 0xffffffff
const MAX16 = 0xffff
const FLAGS = 0x0808 // data descriptor follows; UTF-8 names

const CRC_TABLE = (() => {
  const table = new Int32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c
  }
  return table
})()

export function crc32(data: Buffer, previous = 0): number {
  let crc = ~previous
  for (let i = 0; i < data.length; i++) crc = CRC_TABLE[(crc ^ data[i]!) & 0xff]! ^ (crc >>> 8)
  return ~crc >>> 0
}

/** MS-DOS time and date fields (UTC). */
function dosTime(date: Date): [number, number] {
  const year = Math.min(Math.max(date.getUTCFullYear(), 1980), 2107)
  return [
    (date.getUTCHours() << 11) | (date.getUTCMinutes() << 5) | (date.getUTCSeconds() >> 1),
    ((year - 1980) << 9) | ((date.getUTCMonth() + 1) << 5) | date.getUTCDate(),
  ]
}

interface Planned {
  entry: ZipEntry
  name: Buffer
  offset: number
  zip64: boolean
}

interface Plan {
  entries: Planned[]
  centralOffset: number
  centralSize: number
  zip64End: boolean
  length: number
}

const localSize = (p: Planned) => 30 + p.name.length + (p.zip64 ? 20 : 0)
const descriptorSize = (p: Planned) => (p.zip64 ? 24 : 16)
const centralSize = (p: Planned) => 46 + p.name.length + (p.zip64 ? 28 : 0)

function plan(entries: ZipEntry[], forceZip64: boolean): Plan {
  let offset = 0
  const planned: Planned[] = entries.map((entry) => {
    const p = {
      entry,
      name: Buffer.from(entry.name, 'utf8'),
      offset,
      zip64: forceZip64 || entry.size >= MAX32 || offset >= MAX32,
    }
    offset += localSize(p) + entry.size + descriptorSize(p)
    return p
  })
  const size = planned.reduce((sum, p) => sum + centralSize(p), 0)
  const zip64End =
    forceZip64 || planned.some((p) => p.zip64) || offset + size >= MAX32 || planned.length >= MAX16
  return {
    entries: planned,
    centralOffset: offset,
    centralSize: size,
    zip64End,
    length: offset + size + (zip64End ? 56 + 20 : 0) + 22,
  }
}

function localHeader(p: Planned): Buffer {
  const b = Buffer.alloc(localSize(p))
  const [time, date] = dosTime(p.entry.modified)
  b.writeUInt32LE(0x04034b50, 0)
  b.writeUInt16LE(p.zip64 ? 45 : 20, 4)
  b.writeUInt16LE(FLAGS, 6)
  b.writeUInt16LE(0, 8) // stored
  b.writeUInt16LE(time, 10)
  b.writeUInt16LE(date, 12)
  // CRC and sizes follow in the data descriptor; ZIP64 marks them as 8-byte there.
  b.writeUInt32LE(0, 14)
  b.writeUInt32LE(p.zip64 ? MAX32 : 0, 18)
  b.writeUInt32LE(p.zip64 ? MAX32 : 0, 22)
  b.writeUInt16LE(p.name.length, 26)
  b.writeUInt16LE(p.zip64 ? 20 : 0, 28)
  p.name.copy(b, 30)
  if (p.zip64) {
    const at = 30 + p.name.length
    b.writeUInt16LE(0x0001, at)
    b.writeUInt16LE(16, at + 2) // two zero sizes
  }
  return b
}

function descriptor(p: Planned, crc: number): Buffer {
  const b = Buffer.alloc(descriptorSize(p))
  b.writeUInt32LE(0x08074b50, 0)
  b.writeUInt32LE(crc, 4)
  if (p.zip64) {
    b.writeBigUInt64LE(BigInt(p.entry.size), 8)
    b.writeBigUInt64LE(BigInt(p.entry.size), 16)
  } else {
    b.writeUInt32LE(p.entry.size, 8)
    b.writeUInt32LE(p.entry.size, 12)
  }
  return b
}

function centralHeader(p: Planned, crc: number): Buffer {
  const b = Buffer.alloc(centralSize(p))
  const [time, date] = dosTime(p.entry.modified)
  const version = p.zip64 ? 45 : 20
  b.writeUInt32LE(0x02014b50, 0)
  b.writeUInt16LE((3 << 8) | version, 4) // made by: Unix
  b.writeUInt16LE(version, 6)
  b.writeUInt16LE(FLAGS, 8)
  b.writeUInt16LE(0, 10)
  b.writeUInt16LE(time, 12)
  b.writeUInt16LE(date, 14)
  b.writeUInt32LE(crc, 16)
  b.writeUInt32LE(p.zip64 ? MAX32 : p.entry.size, 20)
  b.writeUInt32LE(p.zip64 ? MAX32 : p.entry.size, 24)
  b.writeUInt16LE(p.name.length, 28)
  b.writeUInt16LE(p.zip64 ? 28 : 0, 30)
  // comment length, disk, internal attributes: 0
  b.writeUInt32LE((0o100644 << 16) >>> 0, 38)
  b.writeUInt32LE(p.zip64 ? MAX32 : p.offset, 42)
  p.name.copy(b, 46)
  if (p.zip64) {
    const at = 46 + p.name.length
    b.writeUInt16LE(0x0001, at)
    b.writeUInt16LE(24, at + 2)
    b.writeBigUInt64LE(BigInt(p.entry.size), at + 4)
    b.writeBigUInt64LE(BigInt(p.entry.size), at + 12)
    b.writeBigUInt64LE(BigInt(p.offset), at + 20)
  }
  return b
}

function end(plan: Plan): Buffer {
  const count = plan.entries.length
  const parts: Buffer[] = []
  if (plan.zip64End) {
    const record = Buffer.alloc(56)
    record.writeUInt32LE(0x06064b50, 0)
    record.writeBigUInt64LE(44n, 4)
    record.writeUInt16LE((3 << 8) | 45, 12)
    record.writeUInt16LE(45, 14)
    // this disk, the central directory's disk: 0
    record.writeBigUInt64LE(BigInt(count), 24)
    record.writeBigUInt64LE(BigInt(count), 32)
    record.writeBigUInt64LE(BigInt(plan.centralSize), 40)
    record.writeBigUInt64LE(BigInt(plan.centralOffset), 48)
    const locator = Buffer.alloc(20)
    locator.writeUInt32LE(0x07064b50, 0)
    locator.writeBigUInt64LE(BigInt(plan.centralOffset + plan.centralSize), 8)
    locator.writeUInt32LE(1, 16)
    parts.push(record, locator)
  }
  const record = Buffer.alloc(22)
  record.writeUInt32LE(0x06054b50, 0)
  record.writeUInt16LE(Math.min(count, MAX16), 8)
  record.writeUInt16LE(Math.min(count, MAX16), 10)
  record.writeUInt32LE(Math.min(plan.centralSize, MAX32), 12)
  record.writeUInt32LE(Math.min(plan.centralOffset, MAX32), 16)
  parts.push(record)
  return Buffer.concat(parts)
}

export interface ZipArchive {
  /** The archive's length in bytes. */
  length: number
  stream: () => Readable
}

/** An archive of `entries`, streamed when asked; an entry of another size than told fails it. */
export function zipArchive(entries: ZipEntry[], { zip64 = false } = {}): ZipArchive {
  const layout = plan(entries, zip64)
  async function* bytes() {
    const crcs: number[] = []
    for (const p of layout.entries) {
      yield localHeader(p)
      let crc = 0
      let size = 0
      for await (const chunk of p.entry.open()) {
        crc = crc32(chunk, crc)
        size += chunk.length
        yield chunk
      }
      if (size !== p.entry.size) {
        throw new Error(`${p.entry.name} has ${size} bytes, not ${p.entry.size}`)
      }
      crcs.push(crc)
      yield descriptor(p, crc)
    }
    for (const [i, p] of layout.entries.entries()) yield centralHeader(p, crcs[i]!)
    yield end(layout)
  }
  return { length: layout.length, stream: () => Readable.from(bytes()) }
}
