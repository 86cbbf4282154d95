// Particles of the seasonal effects: made once per start, moved and drawn in place every frame.

export const SEASONAL_EFFECTS = [
  'snow',
  'hearts',
  'leaves',
  'fireworks',
  'halloween',
  'eggs',
  'presents',
  'spring',
] as const
export type SeasonalEffect = (typeof SEASONAL_EFFECTS)[number]

export const PARTICLE_COUNTS: Record<SeasonalEffect, number> = {
  fireworks: 40,
  snow: 45,
  presents: 22,
  eggs: 24,
  halloween: 24,
  leaves: 26,
  hearts: 26,
  spring: 32,
}

export function isSeasonalEffect(value: unknown): value is SeasonalEffect {
  return (SEASONAL_EFFECTS as readonly unknown[]).includes(value)
}

export type Pattern = 'flake' | 'dot' | 'pumpkin' | 'ember' | 'stripes' | 'dots' | 'zigzag'

/** Coordinates in CSS pixels, y downwards; speeds in pixels per second; angles in radians. */
export interface Particle {
  x: number
  y: number
  vx: number
  vy: number
  size: number
  alpha: number
  /** Peak opacity (fireworks). */
  baseAlpha: number
  angle: number
  spin: number
  /** Sway phase. */
  phase: number
  pattern?: Pattern
  color?: string
  accentColor?: string
  /** Age and lifetime in seconds (fireworks). */
  life: number
  maxLife: number
}

const TAU = Math.PI * 2
const between = (a: number, b: number) => a + Math.random() * (b - a)
const oneOf = <T>(items: readonly T[]): T => items[Math.floor(Math.random() * items.length)]

const PRESENT_COLORS = ['#ef4444', '#10b981', '#3b82f6', '#8b5cf6', '#f59e0b']
const PRESENT_RIBBONS = ['#fef08a', '#ffffff', '#fbbf24']
const HEART_COLORS = ['#f43f5e', '#fb7185', '#e11d48']
const EGG_PATTERNS: Pattern[] = ['stripes', 'dots', 'zigzag']
const EGG_COLORS = ['#a78bfa', '#38bdf8', '#f472b6', '#34d399', '#fde047']
const EGG_ACCENTS = ['#ffffff', '#fbcfe8', '#fed7aa', '#c7d2fe']
const LEAF_COLORS = ['#ea580c', '#d97706', '#b45309', '#dc2626', '#f59e0b']
const BLOSSOM_COLORS = ['#f472b6', '#fb7185', '#fbcfe8']
const SPARK_COLORS = ['#38bdf8', '#818cf8', '#f43f5e', '#fbbf24', '#34d399', '#c084fc']

function createParticle(effect: SeasonalEffect, w: number, h: number): Particle {
  const p: Particle = {
    x: between(0, w),
    y: between(0, h),
    vx: 0,
    vy: 0,
    size: 0,
    alpha: 0,
    baseAlpha: 0,
    angle: 0,
    spin: 0,
    phase: between(0, TAU),
    life: 0,
    maxLife: 0,
  }
  switch (effect) {
    case 'snow': {
      const flake = Math.random() < 0.35
      Object.assign(p, {
        vx: between(-6, 6),
        vy: between(20, 45),
        size: flake ? between(6, 10) : between(1.5, 3.5),
        pattern: flake ? 'flake' : 'dot',
        alpha: between(0.35, 0.75),
        angle: between(0, TAU),
        spin: between(-0.4, 0.4),
      })
      break
    }
    case 'presents':
      Object.assign(p, {
        vx: between(-5, 5),
        vy: -between(16, 36),
        size: between(12, 18),
        alpha: between(0.45, 0.8),
        angle: between(-0.2, 0.2),
        spin: between(-0.15, 0.15),
        color: oneOf(PRESENT_COLORS),
        accentColor: oneOf(PRESENT_RIBBONS),
      })
      break
    case 'hearts':
      Object.assign(p, {
        vx: between(-5, 5),
        vy: -between(18, 42),
        size: between(10, 17),
        alpha: between(0.45, 0.8),
        angle: between(-0.15, 0.15),
        spin: between(-0.1, 0.1),
        color: oneOf(HEART_COLORS),
      })
      break
    case 'halloween': {
      const pumpkin = Math.random() < 0.7
      Object.assign(p, {
        vx: between(5, 20),
        vy: between(18, 43),
        size: pumpkin ? between(13, 19) : between(2, 5),
        pattern: pumpkin ? 'pumpkin' : 'ember',
        alpha: between(0.45, 0.8),
        angle: between(-0.3, 0.3),
        spin: between(-0.3, 0.3),
      })
      break
    }
    case 'eggs':
      Object.assign(p, {
        vx: between(-6, 6),
        vy: between(18, 42),
        size: between(11, 16),
        alpha: between(0.45, 0.8),
        angle: between(-0.25, 0.25),
        spin: between(-0.25, 0.25),
        pattern: oneOf(EGG_PATTERNS),
        color: oneOf(EGG_COLORS),
        accentColor: oneOf(EGG_ACCENTS),
      })
      break
    case 'leaves':
      Object.assign(p, {
        vx: between(10, 30),
        vy: between(22, 50),
        size: between(12, 18),
        alpha: between(0.4, 0.8),
        angle: between(0, TAU),
        spin: between(-0.9, 0.9),
        color: oneOf(LEAF_COLORS),
      })
      break
    case 'spring':
      Object.assign(p, {
        vx: between(8, 26),
        vy: between(18, 42),
        size: between(8, 13),
        alpha: between(0.4, 0.8),
        angle: between(0, TAU),
        spin: between(-0.75, 0.75),
        color: oneOf(BLOSSOM_COLORS),
      })
      break
    case 'fireworks':
      Object.assign(p, {
        x: between(0, w),
        y: between(0.1 * h, 0.75 * h),
        vx: between(-27.5, 27.5),
        vy: between(-27.5, 27.5),
        size: between(1.2, 3.2),
        alpha: 0,
        baseAlpha: between(0.4, 1),
        life: 0,
        maxLife: between(1.2, 3.4),
        color: oneOf(SPARK_COLORS),
      })
      break
  }
  return p
}

export function createParticles(effect: SeasonalEffect, w: number, h: number): Particle[] {
  return Array.from({ length: PARTICLE_COUNTS[effect] }, () => createParticle(effect, w, h))
}

/** Moves one particle by `dt` seconds, wrapping or restarting it at the window's edges. */
export function moveParticle(
  p: Particle,
  effect: SeasonalEffect,
  dt: number,
  w: number,
  h: number,
) {
  p.phase += 1.5 * dt
  p.angle += p.spin * dt
  switch (effect) {
    case 'snow':
      p.x += (p.vx + 14 * Math.sin(p.phase)) * dt
      p.y += p.vy * dt
      if (p.y > h + 20) {
        p.y = -15
        p.x = between(0, w)
      }
      break
    case 'presents':
    case 'hearts':
      p.x += (p.vx + 10 * Math.sin(p.phase)) * dt
      p.y += p.vy * dt
      if (p.y < -35) {
        p.y = h + 25
        p.x = between(0, w)
      }
      break
    case 'halloween':
    case 'eggs':
    case 'leaves':
    case 'spring':
      p.x += (p.vx + 18 * Math.sin(p.phase)) * dt
      p.y += p.vy * dt
      if (p.y > h + 30 || p.x > w + 30) {
        p.y = -20
        p.x = between(-50, w + 50)
      }
      break
    case 'fireworks': {
      p.life += dt
      p.x += p.vx * dt
      p.y += (p.vy + 10) * dt
      const progress = p.life / p.maxLife
      p.alpha =
        progress < 0.15
          ? (progress / 0.15) * p.baseAlpha
          : Math.max(0, (1 - progress) * p.baseAlpha)
      if (progress >= 1) {
        p.life = 0
        p.maxLife = between(1.2, 3.4)
        p.x = between(0.1 * w, 0.9 * w)
        p.y = between(0.12 * h, 0.72 * h)
        const speed = between(20, 70)
        const direction = between(0, TAU)
        p.vx = speed * Math.cos(direction)
        p.vy = speed * Math.sin(direction)
      }
      break
    }
  }
}

type Ctx = CanvasRenderingContext2D

function shadow(ctx: Ctx, blur: number, color: string) {
  ctx.shadowBlur = blur
  ctx.shadowColor = color
}

function disc(ctx: Ctx, x: number, y: number, r: number) {
  ctx.moveTo(x + r, y)
  ctx.arc(x, y, r, 0, TAU)
}

function polyline(ctx: Ctx, points: number[], s: number) {
  ctx.moveTo(points[0] * s, points[1] * s)
  for (let i = 2; i < points.length; i += 2) ctx.lineTo(points[i] * s, points[i + 1] * s)
}

function drawSnow(ctx: Ctx, p: Particle, s: number) {
  if (p.pattern === 'flake') {
    ctx.strokeStyle = '#ffffff'
    ctx.lineWidth = 1.2
    shadow(ctx, 5, 'rgba(255, 255, 255, 0.6)')
    for (let arm = 0; arm < 3; arm++) {
      ctx.beginPath()
      polyline(ctx, [-1, 0, 1, 0], s)
      polyline(ctx, [-0.6, -0.3, -0.4, 0, -0.6, 0.3], s)
      polyline(ctx, [0.6, -0.3, 0.4, 0, 0.6, 0.3], s)
      ctx.stroke()
      ctx.rotate(Math.PI / 3)
    }
  } else {
    ctx.fillStyle = '#ffffff'
    shadow(ctx, 4, 'rgba(255, 255, 255, 0.5)')
    ctx.beginPath()
    disc(ctx, 0, 0, s)
    ctx.fill()
  }
}

function drawPresent(ctx: Ctx, p: Particle, s: number) {
  const h = s / 2
  ctx.fillStyle = p.color ?? '#ef4444'
  shadow(ctx, 6, 'rgba(0, 0, 0, 0.3)')
  ctx.fillRect(-h, -0.7 * h, s, 0.85 * s)
  ctx.fillRect(-h - 1.5, -0.95 * h, s + 3, 0.28 * s)
  ctx.fillStyle = p.accentColor ?? '#fef08a'
  const r = 0.22 * s
  ctx.fillRect(-0.5 * r, -0.95 * h, r, s)
  ctx.fillRect(-h, -0.35 * h, s, 0.8 * r)
  const b = 0.28 * s
  ctx.beginPath()
  disc(ctx, -0.7 * b, -0.95 * h - 0.5 * b, 0.7 * b)
  disc(ctx, 0.7 * b, -0.95 * h - 0.5 * b, 0.7 * b)
  ctx.fill()
}

function drawHeart(ctx: Ctx, p: Particle, s: number) {
  ctx.fillStyle = p.color ?? '#f43f5e'
  shadow(ctx, 8, 'rgba(244, 63, 94, 0.45)')
  ctx.beginPath()
  ctx.moveTo(0, 0.3 * s)
  ctx.bezierCurveTo(-0.65 * s, -0.45 * s, -1.1 * s, 0.2 * s, 0, s)
  ctx.bezierCurveTo(1.1 * s, 0.2 * s, 0.65 * s, -0.45 * s, 0, 0.3 * s)
  ctx.fill()
  ctx.fillStyle = 'rgba(255, 255, 255, 0.35)'
  ctx.beginPath()
  ctx.ellipse(-0.35 * s, 0.05 * s, 0.18 * s, 0.1 * s, -Math.PI / 4, 0, TAU)
  ctx.fill()
}

function drawHalloween(ctx: Ctx, p: Particle, s: number) {
  if (p.pattern === 'ember') {
    ctx.fillStyle = '#fbbf24'
    shadow(ctx, 6, '#f59e0b')
    ctx.beginPath()
    disc(ctx, 0, 0, s)
    ctx.fill()
    return
  }
  shadow(ctx, 6, 'rgba(234, 88, 12, 0.4)')
  ctx.fillStyle = '#ea580c'
  ctx.beginPath()
  ctx.ellipse(-0.35 * s, 0, 0.45 * s, 0.65 * s, -0.1, 0, TAU)
  ctx.fill()
  ctx.beginPath()
  ctx.ellipse(0.35 * s, 0, 0.45 * s, 0.65 * s, 0.1, 0, TAU)
  ctx.fill()
  ctx.fillStyle = '#f97316'
  ctx.beginPath()
  ctx.ellipse(0, 0, 0.55 * s, 0.7 * s, 0, 0, TAU)
  ctx.fill()
  ctx.fillStyle = '#15803d'
  ctx.fillRect(-0.1 * s, -0.95 * s, 0.2 * s, 0.3 * s)
  ctx.fillStyle = '#451a03'
  ctx.beginPath()
  polyline(ctx, [-0.3, -0.1, -0.12, -0.1, -0.21, -0.28], s)
  ctx.closePath()
  polyline(ctx, [0.12, -0.1, 0.3, -0.1, 0.21, -0.28], s)
  ctx.closePath()
  polyline(ctx, [-0.3, 0.18, -0.15, 0.35, 0, 0.2, 0.15, 0.35, 0.3, 0.18, 0, 0.38], s)
  ctx.closePath()
  ctx.fill()
}

function drawEgg(ctx: Ctx, p: Particle, s: number) {
  ctx.fillStyle = p.color ?? '#38bdf8'
  shadow(ctx, 6, 'rgba(0, 0, 0, 0.25)')
  ctx.beginPath()
  ctx.moveTo(0, -1.1 * s)
  ctx.bezierCurveTo(0.85 * s, -s, 0.95 * s, 0.6 * s, 0, s)
  ctx.bezierCurveTo(-0.95 * s, 0.6 * s, -0.85 * s, -s, 0, -1.1 * s)
  ctx.fill()
  ctx.clip()
  const accent = p.accentColor ?? '#ffffff'
  ctx.strokeStyle = accent
  ctx.fillStyle = accent
  ctx.lineWidth = 1.8
  ctx.beginPath()
  if (p.pattern === 'dots') {
    const r = 0.18 * s
    disc(ctx, 0, 0, r)
    disc(ctx, -0.45 * s, -0.35 * s, 0.8 * r)
    disc(ctx, 0.45 * s, -0.35 * s, 0.8 * r)
    disc(ctx, -0.35 * s, 0.4 * s, 0.85 * r)
    disc(ctx, 0.35 * s, 0.4 * s, 0.85 * r)
    ctx.fill()
  } else if (p.pattern === 'zigzag') {
    polyline(ctx, [-1, 0, -0.5, -0.2, 0, 0, 0.5, -0.2, 1, 0], s)
    ctx.stroke()
  } else {
    polyline(ctx, [-1, -0.2, 1, -0.2], s)
    polyline(ctx, [-1, 0.25, 1, 0.25], s)
    ctx.stroke()
  }
}

// prettier-ignore
const LEAF = [
  0, -1, 0.25, -0.4, 0.8, -0.5, 0.4, -0.05, 0.7, 0.35, 0.2, 0.35,
  0, 0.85, -0.2, 0.35, -0.7, 0.35, -0.4, -0.05, -0.8, -0.5, -0.25, -0.4,
]

function drawLeaf(ctx: Ctx, p: Particle, s: number) {
  ctx.fillStyle = p.color ?? '#ea580c'
  shadow(ctx, 5, 'rgba(234, 88, 12, 0.35)')
  ctx.beginPath()
  polyline(ctx, LEAF, s)
  ctx.closePath()
  ctx.fill()
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.2)'
  ctx.lineWidth = 1
  ctx.beginPath()
  polyline(ctx, [0, 0.85, 0, -0.7], s)
  ctx.stroke()
}

function drawBlossom(ctx: Ctx, p: Particle, s: number) {
  ctx.fillStyle = p.color ?? '#f472b6'
  shadow(ctx, 5, 'rgba(244, 114, 182, 0.35)')
  for (let petal = 0; petal < 5; petal++) {
    ctx.beginPath()
    ctx.ellipse(0, -0.55 * s, 0.35 * s, 0.5 * s, 0, 0, TAU)
    ctx.fill()
    ctx.rotate(TAU / 5)
  }
  ctx.fillStyle = '#fef08a'
  ctx.beginPath()
  disc(ctx, 0, 0, 0.2 * s)
  ctx.fill()
}

function drawSpark(ctx: Ctx, p: Particle, s: number) {
  const color = p.color ?? '#38bdf8'
  ctx.fillStyle = color
  shadow(ctx, 8, color)
  ctx.beginPath()
  disc(ctx, 0, 0, s)
  ctx.fill()
  ctx.fillStyle = '#ffffff'
  ctx.beginPath()
  disc(ctx, 0, 0, 0.5 * s)
  ctx.fill()
}

const DRAW: Record<SeasonalEffect, (ctx: Ctx, p: Particle, s: number) => void> = {
  snow: drawSnow,
  presents: drawPresent,
  hearts: drawHeart,
  halloween: drawHalloween,
  eggs: drawEgg,
  leaves: drawLeaf,
  spring: drawBlossom,
  fireworks: drawSpark,
}

export function drawParticle(ctx: Ctx, p: Particle, effect: SeasonalEffect) {
  ctx.save()
  ctx.translate(p.x, p.y)
  ctx.rotate(p.angle)
  ctx.globalAlpha = effect === 'fireworks' ? Math.max(0, p.alpha) : p.alpha
  DRAW[effect](ctx, p, p.size)
  ctx.restore()
}
