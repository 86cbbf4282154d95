import { afterEach, describe, expect, it, vi } from 'vitest'
import { ConcurrencyLimiter } from './concurrency'
import { collectDroppedFiles, dropLimiter, type DroppedEntry } from './droppedFiles'

// Synthetic entries: a tree of names ("/" ends a folder). Folders hand out their children in
// batches of `batchSize`; `deferred` holds every callback until the test lets it go, and
// `outstanding` counts look-ups whose answer has not been given yet.
interface Tree {
  [name: string]: Tree | string
}

interface Harness {
  outstanding: number
  peak: number
  failBatch?: (folder: string, index: number) => boolean
  batchSize: number
}

function entriesOf(tree: Tree, harness: Harness, path = ''): DroppedEntry[] {
  const answer = <T>(ok: (value: T) => void, value: T) => {
    harness.outstanding += 1
    harness.peak = Math.max(harness.peak, harness.outstanding)
    // Answers come later, as the web view gives them.
    setTimeout(() => {
      harness.outstanding -= 1
      ok(value)
    }, 0)
  }
  return Object.entries(tree).map(([name, value]) => {
    if (typeof value === 'string') {
      return {
        name,
        isFile: true,
        isDirectory: false,
        file: (ok: (file: File) => void) => answer(ok, new File([value], name)),
      }
    }
    const children = entriesOf(value, harness, `${path}${name}/`)
    return {
      name,
      isFile: false,
      isDirectory: true,
      createReader() {
        let batch = 0
        return {
          readEntries(ok: (entries: DroppedEntry[]) => void, fail?: (error: unknown) => void) {
            const index = batch++
            if (harness.failBatch?.(name, index)) return fail?.(new Error('unreadable'))
            const size = harness.batchSize
            answer(ok, children.slice(index * size, (index + 1) * size))
          },
        }
      },
    }
  })
}

function drop(tree: Tree, options: Partial<Harness> = {}) {
  const harness: Harness = { outstanding: 0, peak: 0, batchSize: 100, ...options }
  const items = entriesOf(tree, harness).map((entry) => ({
    webkitGetAsEntry: () => entry,
    getAsFile: () => null,
  }))
  return { harness, data: { items, files: [] } }
}

const paths = (files: File[]) => files.map((file) => file.webkitRelativePath).sort()

afterEach(() => vi.restoreAllMocks())

describe('collectDroppedFiles', () => {
  it('gives every file its path below the drop, a loose file just its name', async () => {
    const { data } = drop({ A: { 'b.txt': 'b', C: { 'd.txt': 'd' } }, 'e.txt': 'e' })
    const files = await collectDroppedFiles(data)
    expect(paths(files)).toEqual(['A/C/d.txt', 'A/b.txt', 'e.txt'])
    expect(files.find((f) => f.name === 'd.txt')?.webkitRelativePath).toBe('A/C/d.txt')
  })

  it('leaves out hidden entries and system clutter with everything below them', async () => {
    const { data } = drop({
      '.git': { config: 'x' },
      '.env': 'secret',
      A: {
        'Thumbs.db': 't',
        'desktop.ini': 'i',
        __MACOSX: { 'b.txt': 'junk' },
        '.DS_Store': 'd',
        'b.txt': 'b',
      },
    })
    expect(paths(await collectDroppedFiles(data))).toEqual(['A/b.txt'])
  })

  it('reads every batch of a folder; a failing batch keeps what came before', async () => {
    const tree = { A: { '1': '1', '2': '2', '3': '3', '4': '4', '5': '5' } }
    const all = drop(tree, { batchSize: 2 })
    expect(paths(await collectDroppedFiles(all.data))).toEqual(['A/1', 'A/2', 'A/3', 'A/4', 'A/5'])

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const failing = drop(tree, { batchSize: 2, failBatch: (_folder, index) => index === 1 })
    expect(paths(await collectDroppedFiles(failing.data))).toEqual(['A/1', 'A/2'])
    expect(warn).toHaveBeenCalledWith('Failed to read directory entries batch:', expect.any(Error))
  })

  it('logs a file that cannot be read and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const broken = {
      name: 'broken.txt',
      isFile: true,
      isDirectory: false,
      file: (_ok: unknown, fail: (error: unknown) => void) => fail(new Error('gone')),
    }
    const { data } = drop({ 'fine.txt': 'f' })
    const items = [...data.items, { webkitGetAsEntry: () => broken, getAsFile: () => null }]
    expect(paths(await collectDroppedFiles({ items }))).toEqual(['fine.txt'])
    expect(warn).toHaveBeenCalledWith(
      'Failed to read file from entry:',
      'broken.txt',
      expect.any(Error),
    )
  })

  it('never has more than 16 look-ups outstanding over a thousand nested files', async () => {
    const tree: Tree = {}
    for (let a = 0; a < 10; a++) {
      const level: Tree = {}
      for (let b = 0; b < 10; b++) {
        const leaf: Tree = {}
        for (let c = 0; c < 10; c++) leaf[`f${c}.bin`] = 'x'
        level[`d${b}`] = leaf
      }
      tree[`top${a}`] = level
    }
    const { data, harness } = drop(tree, { batchSize: 4 })
    const files = await collectDroppedFiles(data)
    expect(files).toHaveLength(1000)
    expect(files[0].webkitRelativePath).toMatch(/^top\d\/d\d\/f\d\.bin$/)
    expect(harness.peak).toBe(16)
    expect(dropLimiter.activeCount).toBe(0)
  })

  it('hands over a drop without entries as its plain files; nothing gives nothing', async () => {
    const plain = [new File(['a'], '.hidden'), new File(['b'], 'Thumbs.db')]
    expect(await collectDroppedFiles({ items: [], files: plain })).toEqual(plain)
    expect(plain[0].webkitRelativePath || '').toBe('')
    expect(await collectDroppedFiles(null)).toEqual([])
  })

  it('takes an item without an entry as its plain file', async () => {
    const loose = new File(['z'], 'z.txt')
    const { data } = drop({ 'a.txt': 'a' })
    const items = [{ webkitGetAsEntry: () => null, getAsFile: () => loose }, ...data.items]
    const files = await collectDroppedFiles({ items })
    expect(files.map((f) => f.name)).toEqual(['z.txt', 'a.txt'])
  })
})

describe('ConcurrencyLimiter', () => {
  it('serves waiters in order and hands a released slot straight on', async () => {
    const limiter = new ConcurrencyLimiter(2)
    const order: string[] = []
    await limiter.acquire()
    await limiter.acquire()
    const waiting = ['a', 'b'].map((name) => limiter.acquire().then(() => order.push(name)))
    expect(limiter.queue).toHaveLength(2)
    limiter.release()
    await waiting[0]
    expect(limiter.activeCount).toBe(2)
    limiter.release()
    await waiting[1]
    expect(order).toEqual(['a', 'b'])
    limiter.release()
    limiter.release()
    expect(limiter.activeCount).toBe(0)
  })

  it('run releases its slot whatever the outcome and passes the result on', async () => {
    const limiter = new ConcurrencyLimiter(1)
    await expect(limiter.run(async () => 7)).resolves.toBe(7)
    await expect(limiter.run(async () => Promise.reject(new Error('no')))).rejects.toThrow('no')
    expect(limiter.activeCount).toBe(0)
  })
})
