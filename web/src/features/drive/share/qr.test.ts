import jsQR from 'jsqr'
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  chooseVersion,
  dataCodewords,
  encodeQr,
  finalCodewords,
  formatBits,
  gfMultiply,
  gfPower,
  maskPenalty,
  MAX_QR_BYTES,
  renderQrSvg,
  rsGenerator,
  rsRemainder,
  versionBits,
} from './qr'

const utf8 = (text: string) => new TextEncoder().encode(text)

afterEach(() => vi.restoreAllMocks())

describe('Reed-Solomon codewords', () => {
  it('builds the generator polynomial of degree 7 with its known coefficients', () => {
    // As powers of α, highest term first: x^7 + α^87 x^6 + α^229 x^5 + … + α^21.
    const exponents = [0, 87, 229, 146, 149, 238, 102, 21]
    expect([...rsGenerator(7)]).toEqual(exponents.map(gfPower))
  })

  it.each([
    [
      '01234567, version 1-M (numeric mode)',
      [16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17],
      [165, 36, 212, 193, 237, 54, 199, 135, 44, 85],
    ],
    [
      'HELLO WORLD, version 1-M (alphanumeric mode)',
      [32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17],
      [196, 35, 39, 119, 235, 215, 231, 226, 93, 23],
    ],
  ])('gives the known error-correction codewords of %s', (_, data, ec) => {
    expect([...rsRemainder(data, ec.length)]).toEqual(ec)
  })

  it.each([7, 10, 15, 18, 20, 24, 26, 30])(
    'makes every block of degree %i a codeword: zero at α^0 … α^(degree-1)',
    (degree) => {
      const data = Array.from({ length: 40 }, (_, i) => (i * 97 + degree * 13) & 0xff)
      const word = [...data, ...rsRemainder(data, degree)]
      for (let root = 0; root < degree; root++) {
        // Horner's rule with the highest coefficient first.
        const value = word.reduce((acc, coef) => gfMultiply(acc, gfPower(root)) ^ coef, 0)
        expect(value, `α^${root}`).toBe(0)
      }
    },
  )
})

describe('bit stream and version', () => {
  it('writes mode, count, bytes, terminator and the alternating pad bytes', () => {
    const codewords = dataCodewords(utf8('abc'), 1)
    // 0100 00000011 01100001 01100010 01100011 0000
    expect([...codewords.subarray(0, 5)]).toEqual([0x40, 0x36, 0x16, 0x26, 0x30])
    expect([...codewords.subarray(5)]).toEqual([
      236, 17, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17,
    ])
  })

  it('uses a 16-bit count at version 10', () => {
    const codewords = dataCodewords(utf8('a'.repeat(200)), 10)
    expect([...codewords.subarray(0, 3)]).toEqual([0x40, 0x0c, 0x86])
  })

  it.each([
    [1, 1],
    [17, 1],
    [18, 2],
    [32, 2],
    [33, 3],
    [53, 3],
    [54, 4],
    [78, 4],
    [79, 5],
    [100, 5],
    [106, 5],
    [107, 6],
    [134, 6],
    [135, 7],
    [154, 7],
    [155, 8],
    [192, 8],
    [193, 9],
    [230, 9],
    [231, 10],
    [271, 10],
    [272, 0],
  ])('takes %i bytes in version %i (0: none)', (bytes, version) => {
    expect(chooseVersion(bytes)).toBe(version)
  })

  it('interleaves the blocks of version 10: data across four blocks, then their EC', () => {
    const data = Uint8Array.from({ length: 274 }, (_, i) => i & 0xff)
    const out = finalCodewords(data, 10)
    expect(out).toHaveLength(346)
    // Blocks start at 0, 68, 136 and 205; the two longer blocks carry one more codeword.
    expect([...out.subarray(0, 8)]).toEqual([0, 68, 136, 205, 1, 69, 137, 206])
    expect([...out.subarray(270, 274)]).toEqual([203, 272 & 0xff, 204, 273 & 0xff])
    const firstEc = rsRemainder(data.subarray(0, 68), 18)
    expect(out[274]).toBe(firstEc[0])
    expect(out[278]).toBe(firstEc[1])
  })
})

describe('format and version information', () => {
  it.each([
    [0, '111011111000100'],
    [1, '111001011110011'],
    [2, '111110110101010'],
    [3, '111100010011101'],
    [4, '110011000101111'],
    [5, '110001100011000'],
    [6, '110110001000001'],
    [7, '110100101110110'],
  ])('level L with mask %i is %s', (mask, bits) => {
    expect(formatBits(mask).toString(2).padStart(15, '0')).toBe(bits)
  })

  it.each([
    [7, 0x07c94],
    [8, 0x085bc],
    [9, 0x09a99],
    [10, 0x0a4d3],
  ])('version %i information is %s', (version, bits) => {
    expect(versionBits(version)).toBe(bits)
  })
})

/** The format bits as read from the matrix: the copy by the top-left finder and the split one. */
function readFormat(m: boolean[][]): [number, number] {
  const n = m.length
  const first = [
    ...[0, 1, 2, 3, 4, 5, 7, 8].map((r) => m[r][8]),
    ...[7, 5, 4, 3, 2, 1, 0].map((c) => m[8][c]),
  ]
  const second = [
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((i) => m[8][n - 1 - i]),
    ...[7, 6, 5, 4, 3, 2, 1].map((i) => m[n - i][8]),
  ]
  const value = (bits: boolean[]) => bits.reduce((acc, dark, i) => acc | (Number(dark) << i), 0)
  return [value(first), value(second)]
}

function expectFinder(m: boolean[][], top: number, left: number) {
  for (let r = 0; r < 7; r++) {
    for (let c = 0; c < 7; c++) {
      const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3))
      expect(m[top + r][left + c], `finder ${top},${left} at ${r},${c}`).toBe(ring !== 2)
    }
  }
}

describe('encodeQr', () => {
  it('draws "abc" as 21 x 21 with finders, separators, timing, dark module and format', () => {
    const m = encodeQr('abc')
    const n = 21
    expect(m).toHaveLength(n)
    expect(m.every((row) => row.length === n)).toBe(true)
    expectFinder(m, 0, 0)
    expectFinder(m, 0, n - 7)
    expectFinder(m, n - 7, 0)
    for (let i = 0; i < 8; i++) {
      // Separators: light along the inner sides of each finder.
      expect([
        m[7][i],
        m[i][7],
        m[7][n - 1 - i],
        m[i][n - 8],
        m[n - 8][i],
        m[n - 1 - i][7],
      ]).toEqual([false, false, false, false, false, false])
    }
    for (let i = 8; i < n - 8; i++) {
      expect(m[6][i]).toBe(i % 2 === 0)
      expect(m[i][6]).toBe(i % 2 === 0)
    }
    expect(m[4 * 1 + 9][8]).toBe(true)
    expect(readFormat(m)).toEqual([0b111011111000100, 0b111011111000100])
  })

  it('needs version 5 (37 x 37) for an address of 100 bytes', () => {
    expect(encodeQr(`https://vantory.app/s/${'x'.repeat(78)}`)).toHaveLength(37)
  })

  it('puts alignment patterns and version information in a version 7 symbol', () => {
    const m = encodeQr('v'.repeat(140))
    const n = 45
    expect(m).toHaveLength(n)
    const centres = [6, 22, 38]
    for (const row of centres) {
      for (const col of centres) {
        const onFinder =
          (row === 6 && col === 6) || (row === 6 && col === 38) || (row === 38 && col === 6)
        if (onFinder) continue
        expect(m[row][col]).toBe(true)
        expect([m[row - 1][col], m[row + 1][col], m[row][col - 1], m[row][col + 1]]).toEqual([
          false,
          false,
          false,
          false,
        ])
        expect([m[row - 2][col - 2], m[row + 2][col + 2]]).toEqual([true, true])
      }
    }
    let upperRight = 0
    let lowerLeft = 0
    for (let i = 0; i < 18; i++) {
      const a = n - 11 + (i % 3)
      const b = Math.floor(i / 3)
      upperRight |= Number(m[b][a]) << i
      lowerLeft |= Number(m[a][b]) << i
    }
    expect([upperRight, lowerLeft]).toEqual([0x07c94, 0x07c94])
  })

  it('throws for a text longer than the largest symbol holds, counting UTF-8 bytes', () => {
    expect(() => encodeQr('a'.repeat(MAX_QR_BYTES))).not.toThrow()
    expect(() => encodeQr('a'.repeat(MAX_QR_BYTES + 1))).toThrow(RangeError)
    expect(() => encodeQr('é'.repeat(136))).toThrow(RangeError)
  })
})

describe('maskPenalty', () => {
  const square = (n: number, dark: (r: number, c: number) => boolean) =>
    Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => dark(r, c)))

  const FINDER_LIKE = '00001011101'
  const withRow5 = (transposed: boolean) =>
    square(11, (r, c) => {
      const [row, col] = transposed ? [c, r] : [r, c]
      return row === 5 ? FINDER_LIKE[col] === '1' : (row + col) % 2 === 0
    })

  it.each([
    // 10 runs of 5 (3 each), 16 blocks of 2 x 2 (3 each), 0 % dark (10 x 10).
    ['all light 5 x 5', square(5, () => false), 30 + 48 + 100],
    ['a 5 x 5 checkerboard', square(5, (r, c) => (r + c) % 2 === 0), 0],
    // A checkerboard (no runs, no blocks, 61 of 121 dark) with row 5 replaced by 0000 1011101:
    // one finder-like pattern with four light modules before it, and still 61 dark.
    ['a finder-like pattern in a row', withRow5(false), 40],
    ['a finder-like pattern in a column', withRow5(true), 40],
  ])('scores %s', (_, matrix, score) => {
    expect(maskPenalty(matrix)).toBe(score)
  })

  it('picks the mask with the lowest score for "best"', () => {
    const text = 'https://vantory.app/s/abcdef0123456789'
    const scores = [0, 1, 2, 3, 4, 5, 6, 7].map((mask) => maskPenalty(encodeQr(text, { mask })))
    expect(maskPenalty(encodeQr(text, { mask: 'best' }))).toBe(Math.min(...scores))
  })
})

/** The SVG drawn onto a white RGBA canvas of its own size plus a white margin. */
function rasterize(svg: string, margin = 0) {
  const size = Number(/viewBox="0 0 ([\d.]+) /.exec(svg)![1])
  const width = Math.ceil(size) + 2 * margin
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255)
  for (const m of svg.matchAll(
    /<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="[\d.]+"/g,
  )) {
    const [x, y, side] = [Number(m[1]), Number(m[2]), Number(m[3])]
    for (let py = Math.round(y); py < Math.round(y + side); py++) {
      for (let px = Math.round(x); px < Math.round(x + side); px++) {
        const at = ((py + margin) * width + px + margin) * 4
        pixels[at] = pixels[at + 1] = pixels[at + 2] = 0x0f
      }
    }
  }
  return { pixels, width }
}

function decode(svg: string) {
  const { pixels, width } = rasterize(svg)
  return jsQR(pixels, width, width, { inversionAttempts: 'dontInvert' })
}

describe('round trip through an independent decoder', () => {
  const lengths = Array.from({ length: MAX_QR_BYTES }, (_, i) => i + 1)

  it('decodes every length from 1 byte to the most the encoder takes', () => {
    for (const length of lengths) {
      const text = Array.from({ length }, (_, i) => String.fromCharCode(33 + ((i * 7) % 94))).join(
        '',
      )
      const version = chooseVersion(length)
      // Four pixels a module: the drawing's rounding plays no part here.
      const found = decode(renderQrSvg(text, (17 + 4 * version + 4) * 4))
      expect(found?.version, `length ${length}`).toBe(version)
      expect(found?.data, `length ${length}`).toBe(text)
    }
  })

  it.each([
    ['two-byte letters at the version 1 limit', 'ä'.repeat(7) + 'xyz'],
    ['an address with emoji', 'https://vantory.app/s/🙂🎉/ünïcødé'],
    ['Japanese text', 'ファイルを共有します'],
    ['mixed text at the largest size', 'ß€'.repeat(54)],
  ])('decodes %s to the same UTF-8 bytes', (_, text) => {
    const found = decode(renderQrSvg(text, 400))
    expect(found?.binaryData).toEqual([...utf8(text)])
  })

  it.each([0, 1, 2, 3, 4, 5, 6, 7])('decodes a symbol drawn with mask %i', (mask) => {
    const text = 'https://vantory.app/s/0123456789abcdef'
    const m = encodeQr(text, { mask })
    const scale = 4
    const quiet = 4
    const width = (m.length + 2 * quiet) * scale
    const pixels = new Uint8ClampedArray(width * width * 4).fill(255)
    m.forEach((row, r) =>
      row.forEach((dark, c) => {
        if (!dark) return
        for (let dy = 0; dy < scale; dy++) {
          for (let dx = 0; dx < scale; dx++) {
            const at = (((r + quiet) * scale + dy) * width + (c + quiet) * scale + dx) * 4
            pixels[at] = pixels[at + 1] = pixels[at + 2] = 0
          }
        }
      }),
    )
    expect(jsQR(pixels, width, width)?.data).toBe(text)
  })

  it('decodes the drawing at the dialog size of 144 pixels', () => {
    const link = 'http://localhost:43121/s/Qm9vZmFyYmF6cXV4'
    expect(decode(renderQrSvg(link, 144))?.data).toBe(link)
  })
})

describe('renderQrSvg', () => {
  const SVG_GRAMMAR =
    /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 (\d+(?:\.\d+)?) \1" width="\1" height="\1" shape-rendering="crispEdges"><rect width="100%" height="100%" fill="#ffffff" rx="8"\/>(?:<rect x="\d+\.\d" y="\d+\.\d" width="\d+\.\d\d" height="\d+\.\d\d" fill="#0f172a"\/>)+<\/svg>$/

  it.each([
    // size, bytes of text, modules a side, module size, first dark module's x and y
    [144, 3, 21, '5.76', '11.5'],
    [160, 3, 21, '6.40', '12.8'],
    [160, 100, 37, '3.90', '7.8'],
    [144, 271, 57, '2.36', '4.7'],
  ])(
    'at size %i draws %i bytes (%i modules) with modules of %s, the first at %s',
    (size, bytes, n, side, first) => {
      const text = 'abc'.repeat(100).slice(0, bytes)
      const svg = renderQrSvg(text, size)
      expect(svg).toMatch(SVG_GRAMMAR)
      expect(svg).toContain(`viewBox="0 0 ${size} ${size}" width="${size}" height="${size}"`)
      const rects = [
        ...svg.matchAll(/<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)"/g),
      ]
      const dark = encodeQr(text).flat().filter(Boolean).length
      expect(encodeQr(text)).toHaveLength(n)
      expect(rects).toHaveLength(dark)
      // The top-left finder's corner is dark: the first rect.
      expect(rects[0].slice(1)).toEqual([first, first, side, side])
      // Every rect sits on the grid of its module.
      const module = Number(side)
      for (const [, x, y] of rects) {
        const col = Math.round(Number(x) / module) - 2
        const row = Math.round(Number(y) / module) - 2
        expect(encodeQr(text)[row][col]).toBe(true)
      }
    },
  )

  it('draws at 160 pixels by default', () => {
    expect(renderQrSvg('abc')).toContain('width="160" height="160"')
  })

  it('holds only the computed numbers, never the text, whatever the text holds', () => {
    const hostile = '"/><script>alert(1)</script><foreignObject onload="x()">&amp;'
    const svg = renderQrSvg(hostile, 144)
    expect(svg).toMatch(SVG_GRAMMAR)
    expect(svg).not.toMatch(/script|onload|foreignObject|&amp;|alert/)
    expect(decode(renderQrSvg(hostile, 400))?.data).toBe(hostile)
  })

  it('gives an empty text, and logs, for a size that is no positive number', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const sizes = ['144" onload="x()', Number.NaN, 0, -5, Infinity] as unknown as number[]
    for (const size of sizes) expect(renderQrSvg('abc', size), String(size)).toBe('')
    expect(warn).toHaveBeenCalledTimes(sizes.length)
  })

  it('gives an empty text and logs the fallback for a text too long to encode', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(renderQrSvg('a'.repeat(MAX_QR_BYTES + 1), 144)).toBe('')
    expect(warn).toHaveBeenCalledWith('QR Code generation fallback error:', expect.any(RangeError))
  })
})
