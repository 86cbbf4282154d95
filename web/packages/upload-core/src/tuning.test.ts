import { afterEach, describe, expect, it, vi } from 'vitest'
import { createProgressTracker, resolveUploadConcurrency } from './tuning'

interface Machine {
  connection?: { effectiveType?: string; downlink?: number; saveData?: boolean }
  hardwareConcurrency?: number
  deviceMemory?: number
}

function onMachine({ connection, hardwareConcurrency, deviceMemory }: Machine) {
  vi.stubGlobal('navigator', { connection, hardwareConcurrency, deviceMemory })
}

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('upload concurrency', () => {
  // [files, parts, chunks]
  it.each<[string, Machine, [number, number, number]]>([
    [
      '4g, 8 cores, 8 GiB, 10 Mbit/s',
      {
        connection: { effectiveType: '4g', downlink: 10 },
        hardwareConcurrency: 8,
        deviceMemory: 8,
      },
      [5, 4, 4],
    ],
    [
      '4g, 12 cores, 16 GiB, 50 Mbit/s',
      {
        connection: { effectiveType: '4g', downlink: 50 },
        hardwareConcurrency: 12,
        deviceMemory: 16,
      },
      [8, 5, 5],
    ],
    [
      '3g on a big machine',
      {
        connection: { effectiveType: '3g', downlink: 50 },
        hardwareConcurrency: 16,
        deviceMemory: 16,
      },
      [2, 2, 2],
    ],
    ['2g', { connection: { effectiveType: '2g' }, hardwareConcurrency: 16 }, [1, 1, 1]],
    ['slow-2g', { connection: { effectiveType: 'slow-2g' } }, [1, 1, 1]],
    [
      'save-data on a big machine',
      {
        connection: { effectiveType: '4g', downlink: 100, saveData: true },
        hardwareConcurrency: 16,
        deviceMemory: 16,
      },
      [1, 1, 1],
    ],
    [
      'no network information: processors and memory only',
      { hardwareConcurrency: 10, deviceMemory: 8 },
      [6, 4, 4],
    ],
    ['nothing known', {}, [3, 3, 3]],
  ])('%s', (_, machine, [files, parts, chunks]) => {
    onMachine(machine)
    expect(resolveUploadConcurrency()).toMatchObject({
      defaultFileConcurrency: files,
      multipartConcurrency: parts,
      chunkConcurrency: chunks,
    })
  })

  it('applies the bounds to overrides', () => {
    onMachine({ hardwareConcurrency: 16, deviceMemory: 16, connection: { downlink: 50 } })
    expect(
      resolveUploadConcurrency({
        maxFileConcurrency: 0,
        multipartConcurrency: 10,
        adaptiveStallThresholdMs: 100,
      }),
    ).toEqual({
      defaultFileConcurrency: 1,
      maxFileConcurrency: 1,
      multipartConcurrency: 3,
      chunkConcurrency: 3,
      adaptiveStallThresholdMs: 500,
    })
    onMachine({ connection: { saveData: true } })
    expect(resolveUploadConcurrency({ maxFileConcurrency: 5 }).maxFileConcurrency).toBe(2)
  })
})

describe('progress tracker', () => {
  const job = () => ({ uploadedBytes: 0, progress: 0, uploadSpeed: 0 })

  function clocked(stallMs = 4000) {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(0)
    const fields = job()
    const report = createProgressTracker(fields, stallMs)
    const at = (ms: number, bytes: number, total = 1000) => {
      vi.setSystemTime(ms)
      report(bytes, total)
      return { ...fields }
    }
    return at
  }

  it('samples only windows of a quarter second and smooths the speed', () => {
    const at = clocked()
    expect(at(100, 100)).toMatchObject({ uploadSpeed: 0, uploadedBytes: 100, progress: 10 })
    expect(at(200, 200).uploadSpeed).toBe(0)
    expect(at(300, 300).uploadSpeed).toBe(1000)
    // 200 bytes in 0.5 s = 400 B/s, weighted 0.2 against 0.8 × 1000.
    expect(at(800, 500).uploadSpeed).toBeCloseTo(880)
  })

  it('restarts the window after a pause longer than the stall gap', () => {
    const at = clocked()
    at(500, 500)
    // 4.5 s of silence: no sample, the window starts again at 5 s.
    expect(at(5000, 600).uploadSpeed).toBe(1000)
    expect(at(5500, 1000).uploadSpeed).toBeCloseTo(0.2 * 800 + 0.8 * 1000)
  })

  it('uses a stall gap of at least 1.5 s', () => {
    const at = clocked(500)
    at(500, 500)
    // A 1 s gap is no stall: 100 bytes over the 1 s window count.
    expect(at(1500, 600).uploadSpeed).toBeCloseTo(0.2 * 100 + 0.8 * 1000)
  })

  it('keeps the percentage within 0 … 100, and 0 without a total', () => {
    const at = clocked()
    expect(at(10, 50, 0).progress).toBe(0)
    expect(at(20, 1005, 1000).progress).toBe(100)
    expect(at(30, 5, 1000).progress).toBe(1)
  })
})
