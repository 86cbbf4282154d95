import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nodeFs, temporaryFolder, type TemporaryFolder } from '@/testing/nodeFiles'
import { createNodeHost } from './harness/nodeHost'
import { scanLocalTree } from './scan'

let folder: TemporaryFolder
beforeEach(() => {
  folder = temporaryFolder('vantory-scan-')
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => folder.remove())

const disk = () => createNodeHost({ storage: new Map() }).disk
const write = (path: string, text = 'x') => {
  nodeFs.mkdirSync(`${folder.path}/${path.slice(0, path.lastIndexOf('/'))}`, { recursive: true })
  nodeFs.writeFileSync(`${folder.path}/${path}`, new TextEncoder().encode(text))
}
const link = (target: string, path: string) =>
  (
    (
      globalThis as unknown as { process: { getBuiltinModule(id: string): unknown } }
    ).process.getBuiltinModule('node:fs') as { symlinkSync(t: string, p: string): void }
  ).symlinkSync(target, `${folder.path}/${path}`)

describe('the local scan', () => {
  it('lists folders before their contents and leaves ignored paths out', async () => {
    write('a/b/c.txt', 'abc')
    write('a/skip.tmp')
    write('node_modules/x/y.js')
    write('logs/x.log')
    const items = await scanLocalTree(disk(), folder.path, ['*.log'])
    expect(items.map((i) => [i.relativePath, i.isFolder, i.size])).toEqual([
      ['a', true, 0],
      ['a/b', true, 0],
      ['a/b/c.txt', false, 3],
      ['logs', true, 0],
    ])
    expect(items[2]!.absolutePath).toBe(`${folder.path}/a/b/c.txt`)
  })

  it('follows no links, inside or out of the folder', async () => {
    const outside = temporaryFolder('vantory-outside-')
    try {
      outside.write('secret.txt', new TextEncoder().encode('s'))
      write('a/in.txt')
      link(outside.path, 'out')
      link(`${folder.path}/a`, 'a/loop')
      link(`${outside.path}/secret.txt`, 'file-link.txt')
      const items = await scanLocalTree(disk(), folder.path)
      expect(items.map((i) => i.relativePath)).toEqual(['a', 'a/in.txt'])
    } finally {
      outside.remove()
    }
  })

  it("takes the listing's facts of an item, and stats only one it has none of", async () => {
    write('a/one.txt', 'one')
    write('a/two.txt', 'two!')
    const host = disk()
    const readDir = host.readDir.bind(host)
    // The listing of a/ knows nothing of two.txt (gone and back as it read it).
    host.readDir = async (path) =>
      (await readDir(path)).map((entry) =>
        entry.name === 'two.txt' ? { ...entry, size: undefined, mtime: undefined } : entry,
      )
    const stat = vi.spyOn(host, 'stat')
    const items = await scanLocalTree(host, folder.path)
    expect(items.map((i) => [i.relativePath, i.isFolder, i.size]).sort()).toEqual([
      ['a', true, 0],
      ['a/one.txt', false, 3],
      ['a/two.txt', false, 4],
    ])
    expect(stat.mock.calls.map(([path]) => path)).toEqual([`${folder.path}/a/two.txt`])
    const own = nodeFs.statSync(`${folder.path}/a/one.txt`)
    expect(items.find((i) => i.relativePath === 'a/one.txt')).toMatchObject({
      mtime: Math.floor(own.mtimeMs),
      inode: own.ino,
    })
  })

  it("gives each item its own stat when the stats end out of order, one that fails the listing's kind", async () => {
    for (let i = 0; i < 20; i++) write(`many/f${i}.txt`, 'x'.repeat(i))
    const host = disk()
    // A listing with names and kinds only: every item is stat'ed.
    const readDir = host.readDir.bind(host)
    host.readDir = async (path) =>
      (await readDir(path)).map(({ name, isDirectory, isFile, isSymlink }) => ({
        name,
        isDirectory,
        isFile,
        isSymlink,
      }))
    const stat = host.stat.bind(host)
    host.stat = async (path) => {
      const n = Number(/f(\d+)\.txt$/.exec(path)?.[1] ?? -1)
      if (n === 7) throw new Error('EACCES')
      const info = await stat(path)
      // Later names answer first.
      for (let tick = 0; tick < 40 - 2 * n; tick++) await Promise.resolve()
      return info
    }
    const items = await scanLocalTree(host, folder.path)
    const listed = (await host.readDir(`${folder.path}/many`)).map((d) => d.name)
    expect(items.map((i) => [i.relativePath, i.isFolder, i.size])).toEqual([
      ['many', true, 0],
      ...listed.map((name) => {
        const n = Number(/\d+/.exec(name)![0])
        return [`many/${name}`, false, n === 7 ? 0 : n]
      }),
    ])
  })

  it('reports a folder it cannot read and goes on', async () => {
    write('locked/x.txt')
    write('open/y.txt')
    const host = disk()
    const readDir = host.readDir.bind(host)
    host.readDir = (path) =>
      path.endsWith('/locked') ? Promise.reject(new Error('EACCES')) : readDir(path)
    const unreadable: string[] = []
    const items = await scanLocalTree(host, folder.path, [], { unreadable })
    expect(items.map((i) => i.relativePath).sort()).toEqual(['locked', 'open', 'open/y.txt'])
    expect(unreadable).toEqual(['locked'])
  })
})
