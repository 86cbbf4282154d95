#!/usr/bin/env node
// Draws the application's artwork into web/public/: the application icon (a smiling blue folder
// on a pale rounded tile), the logo (the folder alone), the mascot (the folder with arms and feet,
// waving) and the mascot sticker (the same in SVG, with a white border and a hard shadow).
//
// Every picture is a list of shapes in a 512-unit square, painted in order. The PNG painter
// computes each shape's signed distance per pixel for smooth edges; the SVG writer emits the
// same shapes as elements. Run: npm run artwork
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { PNG } from 'pngjs'

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'public')

const INK = '#0f172a'
const BLUE_BACK = '#1d4ed8'
const BLUE_TAB = '#2563eb'
const BLUE_FRONT_TOP = '#60a5fa'
const BLUE_FRONT_BOTTOM = '#3b82f6'
const CHEEK = '#f9a8d4'

// Shapes. Coordinates in a 512 square; `fill` is a colour or a vertical gradient [top, bottom].
const rrect = (x, y, w, h, r, fill, opacity = 1) => ({
  kind: 'rrect',
  x,
  y,
  w,
  h,
  r,
  fill,
  opacity,
})
const circle = (cx, cy, r, fill, opacity = 1) => ({ kind: 'circle', cx, cy, r, fill, opacity })
const ellipse = (cx, cy, rx, ry, fill, opacity = 1) => ({
  kind: 'ellipse',
  cx,
  cy,
  rx,
  ry,
  fill,
  opacity,
})
const capsule = (x1, y1, x2, y2, r, fill, opacity = 1) => ({
  kind: 'capsule',
  x1,
  y1,
  x2,
  y2,
  r,
  fill,
  opacity,
})
/** A stroked circular arc from angle a0 to a1 (radians, y downwards), with round caps. */
const arc = (cx, cy, radius, a0, a1, width, fill, opacity = 1) => ({
  kind: 'arc',
  cx,
  cy,
  radius,
  a0,
  a1,
  width,
  fill,
  opacity,
})

/** The smiling folder inside the box (x, y, size): back with its tab, front, face. */
function folder(x, y, size) {
  const u = size / 100
  const at = (px, py) => [x + px * u, y + py * u]
  const [eyeLx, eyeY] = at(36, 58)
  const [eyeRx] = at(64, 58)
  const [mouthX, mouthY] = at(50, 64)
  return [
    rrect(...at(4, 14), 38 * u, 20 * u, 7 * u, BLUE_TAB),
    rrect(...at(4, 20), 92 * u, 70 * u, 9 * u, BLUE_BACK),
    rrect(...at(4, 30), 92 * u, 62 * u, 9 * u, [BLUE_FRONT_TOP, BLUE_FRONT_BOTTOM]),
    rrect(...at(12, 35), 76 * u, 4 * u, 2 * u, '#ffffff', 0.35),
    circle(eyeLx, eyeY, 5.2 * u, INK),
    circle(eyeRx, eyeY, 5.2 * u, INK),
    circle(eyeLx + 1.8 * u, eyeY - 1.8 * u, 1.7 * u, '#ffffff'),
    circle(eyeRx + 1.8 * u, eyeY - 1.8 * u, 1.7 * u, '#ffffff'),
    ellipse(...at(25, 70), 6 * u, 3.6 * u, CHEEK, 0.85),
    ellipse(...at(75, 70), 6 * u, 3.6 * u, CHEEK, 0.85),
    arc(mouthX, mouthY, 9 * u, 0.2 * Math.PI, 0.8 * Math.PI, 3.4 * u, INK),
  ]
}

const ICON = [rrect(16, 16, 480, 480, 108, ['#f1f6ff', '#dce8fb']), ...folder(76, 86, 360)]

const LOGO = folder(16, 16, 480)

// The mascot: the folder on two feet, the left arm waving.
const MASCOT = [
  ellipse(256, 474, 150, 14, INK, 0.18),
  ellipse(196, 446, 36, 22, BLUE_BACK),
  ellipse(316, 446, 36, 22, BLUE_BACK),
  capsule(98, 300, 44, 196, 20, BLUE_BACK),
  circle(40, 186, 26, BLUE_FRONT_TOP),
  capsule(414, 310, 462, 372, 20, BLUE_BACK),
  circle(466, 378, 26, BLUE_FRONT_TOP),
  ...folder(66, 86, 380),
]

// Painting to RGBA pixels.

function parseColor(hex) {
  const v = hex.replace('#', '')
  return [0, 2, 4].map((i) => parseInt(v.slice(i, i + 2), 16) / 255)
}

function distance(s, px, py) {
  switch (s.kind) {
    case 'rrect': {
      const hw = s.w / 2
      const hh = s.h / 2
      const qx = Math.abs(px - (s.x + hw)) - (hw - s.r)
      const qy = Math.abs(py - (s.y + hh)) - (hh - s.r)
      return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - s.r
    }
    case 'circle':
      return Math.hypot(px - s.cx, py - s.cy) - s.r
    case 'ellipse': {
      const k = Math.hypot((px - s.cx) / s.rx, (py - s.cy) / s.ry)
      return (k - 1) * Math.min(s.rx, s.ry)
    }
    case 'capsule': {
      const dx = s.x2 - s.x1
      const dy = s.y2 - s.y1
      const t = Math.max(
        0,
        Math.min(1, ((px - s.x1) * dx + (py - s.y1) * dy) / (dx * dx + dy * dy)),
      )
      return Math.hypot(px - (s.x1 + t * dx), py - (s.y1 + t * dy)) - s.r
    }
    case 'arc': {
      const angle = Math.atan2(py - s.cy, px - s.cx)
      if (angle >= s.a0 && angle <= s.a1) {
        return Math.abs(Math.hypot(px - s.cx, py - s.cy) - s.radius) - s.width / 2
      }
      const end = (a) =>
        Math.hypot(px - (s.cx + s.radius * Math.cos(a)), py - (s.cy + s.radius * Math.sin(a)))
      return Math.min(end(s.a0), end(s.a1)) - s.width / 2
    }
  }
  throw new Error(`unknown shape ${s.kind}`)
}

function colorAt(s, py) {
  if (typeof s.fill === 'string') return parseColor(s.fill)
  const [top, bottom] = s.fill.map(parseColor)
  const y0 = s.y ?? s.cy - (s.r ?? s.ry)
  const h = s.h ?? 2 * (s.r ?? s.ry)
  const t = Math.max(0, Math.min(1, (py - y0) / h))
  return top.map((c, i) => c + (bottom[i] - c) * t)
}

function paint(shapes, size) {
  const png = new PNG({ width: size, height: size })
  const scale = 512 / size
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const px = (x + 0.5) * scale
      const py = (y + 0.5) * scale
      let r = 0
      let g = 0
      let b = 0
      let a = 0
      for (const s of shapes) {
        const coverage = Math.max(0, Math.min(1, 0.5 - distance(s, px, py) / scale))
        const alpha = coverage * s.opacity
        if (alpha === 0) continue
        const [sr, sg, sb] = colorAt(s, py)
        // Source over, premultiplied.
        r = sr * alpha + r * (1 - alpha)
        g = sg * alpha + g * (1 - alpha)
        b = sb * alpha + b * (1 - alpha)
        a = alpha + a * (1 - alpha)
      }
      const i = (y * size + x) * 4
      png.data[i] = a ? Math.round((r / a) * 255) : 0
      png.data[i + 1] = a ? Math.round((g / a) * 255) : 0
      png.data[i + 2] = a ? Math.round((b / a) * 255) : 0
      png.data[i + 3] = Math.round(a * 255)
    }
  }
  return PNG.sync.write(png, { colorType: 6 })
}

// Writing SVG.

const n = (v) => String(Math.round(v * 100) / 100)

function svgShape(s, gradients, extra = '') {
  let fill = s.fill
  if (typeof fill !== 'string') {
    const id = `g${gradients.length}`
    gradients.push(
      `<linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${fill[0]}"/><stop offset="1" stop-color="${fill[1]}"/></linearGradient>`,
    )
    fill = `url(#${id})`
  }
  const opacity = s.opacity < 1 ? ` opacity="${s.opacity}"` : ''
  switch (s.kind) {
    case 'rrect':
      return `<rect x="${n(s.x)}" y="${n(s.y)}" width="${n(s.w)}" height="${n(s.h)}" rx="${n(s.r)}" fill="${fill}"${opacity}${extra}/>`
    case 'circle':
      return `<circle cx="${n(s.cx)}" cy="${n(s.cy)}" r="${n(s.r)}" fill="${fill}"${opacity}${extra}/>`
    case 'ellipse':
      return `<ellipse cx="${n(s.cx)}" cy="${n(s.cy)}" rx="${n(s.rx)}" ry="${n(s.ry)}" fill="${fill}"${opacity}${extra}/>`
    case 'capsule':
      return `<line x1="${n(s.x1)}" y1="${n(s.y1)}" x2="${n(s.x2)}" y2="${n(s.y2)}" stroke="${fill}" stroke-width="${n(2 * s.r)}" stroke-linecap="round"${opacity}${extra}/>`
    case 'arc': {
      const p = (a) => `${n(s.cx + s.radius * Math.cos(a))} ${n(s.cy + s.radius * Math.sin(a))}`
      return `<path d="M${p(s.a0)} A${n(s.radius)} ${n(s.radius)} 0 0 1 ${p(s.a1)}" fill="none" stroke="${fill}" stroke-width="${n(s.width)}" stroke-linecap="round"${opacity}${extra}/>`
    }
  }
  throw new Error(`unknown shape ${s.kind}`)
}

/** Outline of a shape grown by `by` units, for the sticker's border and shadow. */
function grown(s, by, fill) {
  switch (s.kind) {
    case 'rrect':
      return rrect(s.x - by, s.y - by, s.w + 2 * by, s.h + 2 * by, s.r + by, fill)
    case 'circle':
      return circle(s.cx, s.cy, s.r + by, fill)
    case 'ellipse':
      return ellipse(s.cx, s.cy, s.rx + by, s.ry + by, fill)
    case 'capsule':
      return capsule(s.x1, s.y1, s.x2, s.y2, s.r + by, fill)
    case 'arc':
      return arc(s.cx, s.cy, s.radius, s.a0, s.a1, s.width + 2 * by, fill)
  }
}

function sticker(shapes) {
  const body = shapes.filter((s) => s.opacity === 1)
  const gradients = []
  const shadow = body.map((s) => svgShape(grown(s, 14, INK), gradients)).join('')
  const border = body.map((s) => svgShape(grown(s, 14, '#ffffff'), gradients)).join('')
  const art = shapes.map((s) => svgShape(s, gradients)).join('')
  return [
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="-24 -24 568 568" width="568" height="568">',
    `<defs>${gradients.join('')}</defs>`,
    `<g transform="translate(8 8)" opacity="0.75">${shadow}</g>`,
    `<g>${border}</g>`,
    `<g>${art}</g>`,
    '</svg>',
    '',
  ].join('\n')
}

mkdirSync(OUT, { recursive: true })
writeFileSync(join(OUT, 'app-icon.png'), paint(ICON, 512))
writeFileSync(join(OUT, 'logo.png'), paint(LOGO, 256))
writeFileSync(join(OUT, 'mascot.png'), paint(MASCOT, 512))
writeFileSync(join(OUT, 'mascot-sticker.svg'), sticker(MASCOT.slice(1)))
console.log(`artwork written to ${OUT}`)
