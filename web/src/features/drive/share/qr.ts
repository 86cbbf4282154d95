// A small QR Code encoder (ISO/IEC 18004): byte mode over UTF-8, error-correction level L,
// versions 1 to 10, and its SVG drawing. Share links are far shorter than the 271 bytes it takes.

/** Data codewords at level L for versions 1 to 10. */
const DATA_CODEWORDS = [19, 34, 55, 80, 108, 136, 156, 194, 232, 274]
/** Error-correction codewords per block at level L. */
const EC_PER_BLOCK = [7, 10, 15, 20, 26, 18, 20, 24, 30, 18]
/** Data codewords of each block at level L. */
const BLOCKS: number[][] = [
  [19],
  [34],
  [55],
  [80],
  [108],
  [68, 68],
  [78, 78],
  [97, 97],
  [116, 116],
  [68, 68, 69, 69],
]
/** Alignment pattern centres (rows and columns alike) for versions 2 to 10. */
const ALIGNMENT: number[][] = [
  [],
  [6, 18],
  [6, 22],
  [6, 26],
  [6, 30],
  [6, 34],
  [6, 22, 38],
  [6, 24, 42],
  [6, 26, 46],
  [6, 28, 50],
]

export const MAX_VERSION = 10
/** The most bytes a symbol of this encoder holds (version 10, level L, byte mode). */
export const MAX_QR_BYTES = 271

/** Error-correction level L in the format information. */
const LEVEL_L_BITS = 0b01

// GF(256) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1.
const EXP = new Uint8Array(512)
const LOG = new Uint8Array(256)
{
  let x = 1
  for (let i = 0; i < 255; i++) {
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if (x & 0x100) x ^= 0x11d
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255]
}

export function gfMultiply(a: number, b: number): number {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]]
}

/** α to the power `n` in GF(256). */
export const gfPower = (n: number) => EXP[n % 255]

/**
 * The generator polynomial (x - α^0)(x - α^1)…(x - α^(degree-1)), its coefficients from the
 * highest power down; the leading 1 included.
 */
export function rsGenerator(degree: number): Uint8Array {
  let poly = Uint8Array.of(1)
  for (let i = 0; i < degree; i++) {
    const next = new Uint8Array(poly.length + 1)
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j]
      next[j + 1] ^= gfMultiply(poly[j], EXP[i])
    }
    poly = next
  }
  return poly
}

/** The error-correction codewords of one block: the data times x^degree modulo the generator. */
export function rsRemainder(data: ArrayLike<number>, degree: number): Uint8Array {
  const generator = rsGenerator(degree)
  const rest = new Uint8Array(degree)
  for (let i = 0; i < data.length; i++) {
    const factor = data[i] ^ rest[0]
    rest.copyWithin(0, 1)
    rest[degree - 1] = 0
    for (let j = 0; j < degree; j++) rest[j] ^= gfMultiply(generator[j + 1], factor)
  }
  return rest
}

const countBits = (version: number) => (version <= 9 ? 8 : 16)

/** The smallest version whose level-L capacity holds `byteCount` bytes; 0 when none does. */
export function chooseVersion(byteCount: number): number {
  for (let v = 1; v <= MAX_VERSION; v++) {
    const bits = 4 + countBits(v) + 8 * byteCount
    if (Math.ceil(bits / 8) <= DATA_CODEWORDS[v - 1]) return v
  }
  return 0
}

/** The data codewords: mode, count, bytes, terminator, padding to the capacity. */
export function dataCodewords(bytes: Uint8Array, version: number): Uint8Array {
  const capacity = DATA_CODEWORDS[version - 1]
  const bits: number[] = []
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1)
  }
  put(0b0100, 4)
  put(bytes.length, countBits(version))
  for (const b of bytes) put(b, 8)
  if (bits.length > capacity * 8) throw new RangeError('QR data exceeds the symbol capacity')
  put(0, Math.min(4, capacity * 8 - bits.length))
  put(0, (8 - (bits.length % 8)) % 8)
  const out = new Uint8Array(capacity)
  for (let i = 0; i < bits.length / 8; i++) {
    let byte = 0
    for (let j = 0; j < 8; j++) byte = (byte << 1) | bits[i * 8 + j]
    out[i] = byte
  }
  for (let i = bits.length / 8, pad = 0; i < capacity; i++, pad ^= 1) out[i] = pad ? 17 : 236
  return out
}

/** Data and error-correction codewords of every block, interleaved as they are placed. */
export function finalCodewords(data: Uint8Array, version: number): Uint8Array {
  const sizes = BLOCKS[version - 1]
  const degree = EC_PER_BLOCK[version - 1]
  const blocks: Uint8Array[] = []
  let at = 0
  for (const size of sizes) {
    blocks.push(data.subarray(at, at + size))
    at += size
  }
  const ec = blocks.map((block) => rsRemainder(block, degree))
  const out: number[] = []
  const longest = Math.max(...sizes)
  for (let i = 0; i < longest; i++) for (const b of blocks) if (i < b.length) out.push(b[i])
  for (let i = 0; i < degree; i++) for (const e of ec) out.push(e[i])
  return Uint8Array.from(out)
}

/** BCH remainder of `value` (already shifted) by `generator`, whose top bit is at `degree`. */
function bchRemainder(value: number, generator: number, degree: number): number {
  let rest = value
  for (let bit = 31 - Math.clz32(rest); bit >= degree; bit = 31 - Math.clz32(rest)) {
    rest ^= generator << (bit - degree)
  }
  return rest
}

/** The 15 format bits for level L and a mask, most significant first in the number. */
export function formatBits(mask: number): number {
  const data = (LEVEL_L_BITS << 3) | mask
  return ((data << 10) | bchRemainder(data << 10, 0x537, 10)) ^ 0x5412
}

/** The 18 version-information bits (versions 7 and up). */
export function versionBits(version: number): number {
  return (version << 12) | bchRemainder(version << 12, 0x1f25, 12)
}

type MaskTest = (row: number, col: number) => boolean

const MASKS: MaskTest[] = [
  (r, c) => (r + c) % 2 === 0,
  (r) => r % 2 === 0,
  (_, c) => c % 3 === 0,
  (r, c) => (r + c) % 3 === 0,
  (r, c) => (Math.floor(r / 2) + Math.floor(c / 3)) % 2 === 0,
  (r, c) => ((r * c) % 2) + ((r * c) % 3) === 0,
  (r, c) => (((r * c) % 2) + ((r * c) % 3)) % 2 === 0,
  (r, c) => (((r + c) % 2) + ((r * c) % 3)) % 2 === 0,
]

class QrSymbol {
  readonly size: number
  readonly dark: boolean[][]
  readonly reserved: boolean[][]

  constructor(readonly version: number) {
    this.size = 17 + 4 * version
    this.dark = Array.from({ length: this.size }, () => new Array<boolean>(this.size).fill(false))
    this.reserved = Array.from({ length: this.size }, () =>
      new Array<boolean>(this.size).fill(false),
    )
    this.drawFunctionPatterns()
  }

  private set(row: number, col: number, dark: boolean) {
    this.dark[row][col] = dark
    this.reserved[row][col] = true
  }

  private drawFunctionPatterns() {
    const n = this.size
    // Finder patterns with their separators (the light ring outside, clipped to the symbol).
    for (const [top, left] of [
      [0, 0],
      [0, n - 7],
      [n - 7, 0],
    ]) {
      for (let r = -1; r <= 7; r++) {
        for (let c = -1; c <= 7; c++) {
          const row = top + r
          const col = left + c
          if (row < 0 || row >= n || col < 0 || col >= n) continue
          const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3))
          this.set(row, col, ring !== 2 && ring !== 4)
        }
      }
    }
    // Timing patterns.
    for (let i = 8; i < n - 8; i++) {
      this.set(6, i, i % 2 === 0)
      this.set(i, 6, i % 2 === 0)
    }
    // Alignment patterns, except where a finder is.
    const centres = ALIGNMENT[this.version - 1]
    const last = centres.length - 1
    centres.forEach((row, i) =>
      centres.forEach((col, j) => {
        if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return
        for (let r = -2; r <= 2; r++) {
          for (let c = -2; c <= 2; c++) {
            this.set(row + r, col + c, Math.max(Math.abs(r), Math.abs(c)) !== 1)
          }
        }
      }),
    )
    // The format areas are reserved now and written once the mask is known.
    this.drawFormat(0)
    if (this.version >= 7) {
      const bits = versionBits(this.version)
      for (let i = 0; i < 18; i++) {
        const dark = ((bits >>> i) & 1) === 1
        const a = n - 11 + (i % 3)
        const b = Math.floor(i / 3)
        this.set(b, a, dark)
        this.set(a, b, dark)
      }
    }
  }

  drawFormat(mask: number) {
    const n = this.size
    const bits = formatBits(mask)
    const bit = (i: number) => ((bits >>> i) & 1) === 1
    // Around the top-left finder.
    for (let i = 0; i <= 5; i++) this.set(i, 8, bit(i))
    this.set(7, 8, bit(6))
    this.set(8, 8, bit(7))
    this.set(8, 7, bit(8))
    for (let i = 9; i < 15; i++) this.set(8, 14 - i, bit(i))
    // Split between the other two finders.
    for (let i = 0; i < 8; i++) this.set(8, n - 1 - i, bit(i))
    for (let i = 8; i < 15; i++) this.set(n - 15 + i, 8, bit(i))
    // The dark module, at row 4 x version + 9.
    this.set(n - 8, 8, true)
  }

  placeData(codewords: Uint8Array) {
    const n = this.size
    let i = 0
    const total = codewords.length * 8
    for (let right = n - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5
      const upward = ((right + 1) & 2) === 0
      for (let step = 0; step < n; step++) {
        const row = upward ? n - 1 - step : step
        for (let j = 0; j < 2; j++) {
          const col = right - j
          if (this.reserved[row][col]) continue
          if (i < total) this.dark[row][col] = ((codewords[i >>> 3] >>> (7 - (i & 7))) & 1) === 1
          i++
        }
      }
    }
  }

  /** Inverts the data modules that the mask selects (applying it twice undoes it). */
  applyMask(mask: number) {
    const test = MASKS[mask]
    for (let r = 0; r < this.size; r++) {
      for (let c = 0; c < this.size; c++) {
        if (!this.reserved[r][c] && test(r, c)) this.dark[r][c] = !this.dark[r][c]
      }
    }
  }
}

/**
 * The penalty score of a finished symbol (the standard's four rules): runs of five or more of one
 * colour, 2 x 2 blocks, finder-like 1:1:3:1:1 patterns and the deviation of the dark share from
 * half. The lower, the better the mask.
 */
export function maskPenalty(matrix: boolean[][]): number {
  const n = matrix.length
  let score = 0
  const at = (r: number, c: number, byRow: boolean) => (byRow ? matrix[r][c] : matrix[c][r])
  const finderLike = [true, false, true, true, true, false, true]
  for (const byRow of [true, false]) {
    for (let r = 0; r < n; r++) {
      let run = 1
      for (let c = 1; c <= n; c++) {
        if (c < n && at(r, c, byRow) === at(r, c - 1, byRow)) run++
        else {
          if (run >= 5) score += 3 + (run - 5)
          run = 1
        }
      }
      for (let c = 0; c + 7 <= n; c++) {
        if (!finderLike.every((dark, k) => at(r, c + k, byRow) === dark)) continue
        const lightRun = (from: number) =>
          from >= 0 && from + 4 <= n && [0, 1, 2, 3].every((k) => !at(r, from + k, byRow))
        if (lightRun(c - 4)) score += 40
        if (lightRun(c + 7)) score += 40
      }
    }
  }
  let darkCount = 0
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (matrix[r][c]) darkCount++
      if (
        r + 1 < n &&
        c + 1 < n &&
        matrix[r][c] === matrix[r][c + 1] &&
        matrix[r][c] === matrix[r + 1][c] &&
        matrix[r][c] === matrix[r + 1][c + 1]
      ) {
        score += 3
      }
    }
  }
  const total = n * n
  score += 10 * Math.floor(Math.abs(darkCount * 20 - total * 10) / total)
  return score
}

export interface QrOptions {
  /** Mask pattern 0 to 7, or "best" for the lowest penalty; pattern 0 by default. */
  mask?: number | 'best'
}

/**
 * The square module matrix of a QR symbol for `text` (true = dark). Throws a RangeError for a text
 * longer than `MAX_QR_BYTES` bytes in UTF-8.
 */
export function encodeQr(text: string, options: QrOptions = {}): boolean[][] {
  const bytes = new TextEncoder().encode(text)
  const version = chooseVersion(bytes.length)
  if (version === 0) {
    throw new RangeError(`QR text of ${bytes.length} bytes exceeds ${MAX_QR_BYTES} bytes`)
  }
  const symbol = new QrSymbol(version)
  symbol.placeData(finalCodewords(dataCodewords(bytes, version), version))
  const wanted = options.mask ?? 0
  let mask = typeof wanted === 'number' ? wanted : 0
  if (wanted === 'best') {
    let lowest = Infinity
    for (let m = 0; m < MASKS.length; m++) {
      symbol.applyMask(m)
      symbol.drawFormat(m)
      const score = maskPenalty(symbol.dark)
      if (score < lowest) [lowest, mask] = [score, m]
      symbol.applyMask(m)
    }
  } else if (!Number.isInteger(mask) || mask < 0 || mask >= MASKS.length) {
    throw new RangeError(`No QR mask pattern ${String(wanted)}`)
  }
  symbol.applyMask(mask)
  symbol.drawFormat(mask)
  return symbol.dark
}

const QUIET_MODULES = 2

/**
 * SVG markup of the QR symbol for `text`, `size` pixels square, with a quiet zone of two modules;
 * an empty text when the text cannot be encoded. The markup holds only numbers computed here,
 * never the text itself.
 */
export function renderQrSvg(text: string, size = 160): string {
  try {
    const px = Number(size)
    if (!Number.isFinite(px) || px <= 0) throw new RangeError(`No QR size ${String(size)}`)
    const matrix = encodeQr(String(text))
    const n = matrix.length
    const module = Math.round((px / (n + 2 * QUIET_MODULES)) * 100) / 100
    const side = module.toFixed(2)
    const rects: string[] = []
    matrix.forEach((row, r) =>
      row.forEach((dark, c) => {
        if (!dark) return
        const x = ((c + QUIET_MODULES) * module).toFixed(1)
        const y = ((r + QUIET_MODULES) * module).toFixed(1)
        rects.push(`<rect x="${x}" y="${y}" width="${side}" height="${side}" fill="#0f172a"/>`)
      }),
    )
    return (
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${px} ${px}" width="${px}" ` +
      `height="${px}" shape-rendering="crispEdges">` +
      '<rect width="100%" height="100%" fill="#ffffff" rx="8"/>' +
      rects.join('') +
      '</svg>'
    )
  } catch (error) {
    console.warn('QR Code generation fallback error:', error)
    return ''
  }
}
