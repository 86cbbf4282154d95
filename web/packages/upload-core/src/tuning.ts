// Upload concurrency tuned to the machine and network the web view reports, and the progress
// tracker that turns byte counts into a percentage and a smoothed speed.

export interface UploadConfig {
  defaultFileConcurrency: number
  maxFileConcurrency: number
  /** Parts in flight per multipart session. */
  multipartConcurrency: number
  /** Chunks in flight per chunked session. */
  chunkConcurrency: number
  /** Stall threshold of the progress tracker. */
  adaptiveStallThresholdMs: number
}

export const defaultUploadConfig: Readonly<UploadConfig> = Object.freeze({
  defaultFileConcurrency: 3,
  maxFileConcurrency: 8,
  multipartConcurrency: 3,
  chunkConcurrency: 3,
  adaptiveStallThresholdMs: 4000,
})

interface NetworkInformation {
  effectiveType?: string
  downlink?: number
  saveData?: boolean
}

interface Environment {
  effectiveType: string
  downlink: number
  saveData: boolean
  processors: number
  memory: number
}

type NavigatorSignals = {
  connection?: NetworkInformation
  mozConnection?: NetworkInformation
  webkitConnection?: NetworkInformation
  hardwareConcurrency?: number
  deviceMemory?: number
}

const numberOr0 = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0

function environment(): Environment {
  const nav = (globalThis.navigator ?? {}) as NavigatorSignals
  const network = nav.connection ?? nav.mozConnection ?? nav.webkitConnection
  return {
    effectiveType: network?.effectiveType ?? '',
    downlink: numberOr0(network?.downlink),
    saveData: network?.saveData === true,
    processors: numberOr0(nav.hardwareConcurrency),
    memory: numberOr0(nav.deviceMemory),
  }
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

/** The defaults, overlaid by the overrides, then tuned to this machine and network. */
export function resolveUploadConcurrency(overrides: Partial<UploadConfig> = {}): UploadConfig {
  const config = { ...defaultUploadConfig, ...overrides }
  const env = environment()
  if (env.saveData) {
    return {
      ...config,
      defaultFileConcurrency: 1,
      maxFileConcurrency: Math.max(1, Math.min(config.maxFileConcurrency, 2)),
      multipartConcurrency: 1,
      chunkConcurrency: 1,
    }
  }
  const slow = env.effectiveType === 'slow-2g' || env.effectiveType === '2g'
  const is3g = env.effectiveType === '3g'
  const maxFiles = Math.max(1, config.maxFileConcurrency)

  let files: number
  if (slow) files = 1
  else if (is3g) files = Math.min(config.defaultFileConcurrency, 2)
  else {
    const boosts = [
      env.processors >= 6,
      env.processors >= 10,
      env.memory >= 8,
      env.downlink >= 15,
      env.downlink >= 40,
    ].filter(Boolean).length
    files = clamp(config.defaultFileConcurrency + boosts, 1, maxFiles)
  }

  let parts = Math.min(config.multipartConcurrency, files)
  let chunks = Math.min(config.chunkConcurrency, files)
  if (slow) parts = chunks = 1
  else if (is3g) [parts, chunks] = [Math.min(parts, 2), Math.min(chunks, 2)]
  else {
    const boost = Number(env.processors >= 8) + Number(env.memory >= 8 && env.downlink >= 20)
    parts = clamp(parts + boost, 1, 6)
    chunks = clamp(chunks + boost, 1, 6)
  }

  return {
    defaultFileConcurrency: files,
    maxFileConcurrency: maxFiles,
    multipartConcurrency: parts,
    chunkConcurrency: chunks,
    adaptiveStallThresholdMs: Math.max(500, config.adaptiveStallThresholdMs),
  }
}

export interface ProgressFields {
  uploadedBytes: number
  /** Integer percent, 0 … 100. */
  progress: number
  /** Bytes per second, smoothed; 0 until measured. */
  uploadSpeed: number
}

const MIN_WINDOW_S = 0.25

/**
 * A reporter of (bytes sent, total) that keeps the job's progress fields. Speed is sampled over
 * windows of at least 0.25 s and smoothed; a pause longer than the stall gap restarts the window,
 * so the pause does not drag the speed down.
 */
export function createProgressTracker(
  job: ProgressFields,
  stallThresholdMs: number,
): (bytes: number, total: number) => void {
  const stallGap = Math.max(1.5, stallThresholdMs / 1000)
  let windowStart = Date.now()
  let windowBytes = 0
  let lastReport = windowStart
  return (bytes, total) => {
    const now = Date.now()
    const gap = (now - lastReport) / 1000
    lastReport = now
    if (gap > stallGap) [windowStart, windowBytes] = [now, bytes]
    const windowLength = (now - windowStart) / 1000
    if (windowLength >= MIN_WINDOW_S) {
      // Bytes of a failed part are taken back, which must not make the speed negative.
      const sample = Math.max(0, (bytes - windowBytes) / windowLength)
      job.uploadSpeed = job.uploadSpeed > 0 ? 0.2 * sample + 0.8 * job.uploadSpeed : sample
      ;[windowStart, windowBytes] = [now, bytes]
    }
    job.uploadedBytes = bytes
    job.progress = total > 0 ? clamp(Math.round((bytes / total) * 100), 0, 100) : 0
  }
}
