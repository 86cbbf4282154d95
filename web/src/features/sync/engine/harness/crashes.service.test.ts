// Crashes between any two steps of a pass, faults of the transfers, and a seeded random run.
// The random run takes its size and seed from the environment:
//   SYNC_RANDOM_OPS=10000 SYNC_RANDOM_SEED=7 npx vitest run src/features/sync/engine/harness/crashes
import { describe, expect, it } from 'vitest'
import { nodeFs, sha256Hex } from '@/testing/nodeFiles'
import { Harness } from './harness'
import { serviceForFile } from './fileService'

let h: Harness
const suite = serviceForFile(() => h)

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } })
  .process.env

const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))

/**
 * Every content that must still exist somewhere: on the disk (the root, or where its content
 * went), in the drive or its trash.
 */
async function expectKept(h: Harness, texts: string[], base = h.root) {
  const local = new Set(Object.values(h.localTree(base)))
  const cloud = await h.cloudHolds(texts.map(digest).filter((d) => !local.has(d)))
  for (const text of texts) {
    expect(local.has(digest(text)) || cloud.has(digest(text)), text).toBe(true)
  }
}

async function inStep() {
  h = await Harness.create(suite.service)
  h.writeLocal('Docs/edit-here.txt', 'edit here v1')
  h.writeLocal('Docs/delete-here.txt', 'delete here')
  h.writeLocal('both.txt', 'both v1')
  await h.writeCloud('Cloud/edit-there.txt', 'edit there v1')
  await h.writeCloud('Cloud/delete-there.txt', 'delete there')
  for (let i = 0; i < 6; i++) h.writeLocal(`pad/p${i}.txt`, `pad ${i}`)
  await h.pass()
  await h.expectInSync()
}

/** Changes on both sides; answers the contents that must survive. */
async function changeBothSides(h: Harness) {
  h.writeLocal('Docs/edit-here.txt', 'edit here v2')
  h.writeLocal('Docs/new-here.txt', 'new here')
  h.removeLocal('Docs/delete-here.txt')
  await h.writeCloud('Cloud/edit-there.txt', 'edit there v2')
  await h.writeCloud('Cloud/new-there.txt', 'new there')
  await h.removeCloud('Cloud/delete-there.txt')
  h.writeLocal('both.txt', 'both local')
  await h.writeCloud('both.txt', 'both cloud')
  return ['edit here v2', 'new here', 'edit there v2', 'new there', 'both local', 'both cloud']
}

describe('a crash right after a named step', () => {
  it.each(['upload Docs/new-here.txt', 'download new-there.txt', 'rename', 'delete', 'remove'])(
    'after "%s": nothing lost, nothing sent twice, both sides in step',
    async (step) => {
      await inStep()
      const kept = await changeBothSides(h)
      h.removeLocal('pad/p0.txt')
      await h.removeCloud('pad/p1.txt')
      h.crashAfter(step)
      await h.pass()
      expect(h.host.dead, step).toBe(true)
      await h.restart()
      await h.pass()
      await h.pass()
      await expectKept(h, kept)
      await h.expectInSync()
      const copies = Object.keys(h.localTree()).filter((p) => p.includes('(Conflicted Copy'))
      expect(copies).toEqual([expect.stringMatching(/^both \(/)])
    },
  )
})

describe('a crash between any two steps', () => {
  // Every crash point is one case; the table takes every `stride`-th (all with SYNC_CRASH_STRIDE=1).
  const stride = Number(env.SYNC_CRASH_STRIDE ?? 4)

  it('loses nothing, and a fresh engine on the same disk and storage brings both sides in step', async () => {
    for (let step = 1; ; step += stride) {
      await inStep()
      const kept = await changeBothSides(h)
      h.crashAt(step)
      await h.pass()
      const crashed = h.host.dead
      await h.restart()
      await h.pass()
      await h.pass()
      await expectKept(h, kept)
      await h.expectInSync()
      // Nothing sent twice: the one conflict left one copy, and no other file got one.
      const copies = Object.keys(h.localTree()).filter((p) => p.includes('(Conflicted Copy'))
      expect(copies, `crash at step ${step}`).toEqual([expect.stringMatching(/^both \(/)])
      await h.dispose()
      if (!crashed) break
      expect(step).toBeLessThan(200)
    }
  }, 600_000)
})

describe('faults of the transfers', () => {
  it.each([
    ['a connection cut in the middle of an upload', { kind: 'cut', method: 'PUT', times: 1 }],
    ['a 503 of the object store', { kind: 'status', status: 503, method: 'PUT', times: 2 }],
  ])('%s is retried and the file lands whole', async (_, fault) => {
    await inStep()
    await suite.service.standIn.admin('POST', 'storage/faults', fault)
    h.writeLocal('big.bin', 'x'.repeat(200_000))
    await h.pass()
    await h.expectInSync()
  })

  it('a 503 of the service during a pass fails it without deleting anything', async () => {
    await inStep()
    h.removeLocal('both.txt')
    await suite.service.standIn.admin('POST', 'faults', {
      kind: 'maintenance',
      path: '/api/client/v1/drive',
      retry_after: 1,
      times: 3,
    })
    const first = await h.pass()
    expect(first.remoteChanges).toEqual([])
    expect(h.engine.lastPassError).toBeTruthy()
    // Each failed pass used one of the three answers; the fourth goes through.
    await h.pass()
    await h.pass()
    await h.pass()
    expect((await h.cloudTree())['both.txt']).toBeUndefined()
    await h.expectInSync()
  })
})

/** A small seeded generator (mulberry32). */
function random(seed: number) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

describe('a seeded random run', () => {
  const operations = Number(env.SYNC_RANDOM_OPS ?? 60)
  const seed = Number(env.SYNC_RANDOM_SEED ?? 1)

  it(
    `${operations} operations with seed ${seed} lose no newest version and converge`,
    async () => {
      const next = random(seed)
      const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)]!
      h = await Harness.create(suite.service, {
        configure: (engine) =>
          engine.setSafetyBrake({
            enabled: true,
            maxDeletedFilesThreshold: 1000,
            maxDeletedPercentThreshold: 101,
          }),
      })
      // Names without an extension and dotfiles among them; every version of a path has the
      // same size, so an edit is told only by its time or its bytes.
      const paths = [
        'a.txt',
        'b.txt',
        'Makefile',
        '.env',
        'F/c.txt',
        'F/d.txt',
        'F/LICENSE',
        'F/G/e.txt',
        'H/f.txt',
        'H/.gitignore',
      ]
      const folders = ['', 'F', 'F/G', 'H']
      const folderNames = ['F', 'G', 'H', 'K']
      // The versions the user wrote, by side and path, until overwritten there or removed.
      const newest = new Map<string, string>()
      let counter = 0
      const filesOf = async (side: 'local' | 'cloud') => {
        const tree = side === 'local' ? h.localTree() : await h.cloudTree()
        return Object.entries(tree).filter(([, value]) => value !== 'dir')
      }
      /** The user removed a file: the version it held need not be kept any more. */
      const forget = (sha: string) => {
        for (const [key, text] of newest) if (digest(text) === sha) newest.delete(key)
      }
      const operate = async () => {
        const side = next() < 0.5 ? 'local' : 'cloud'
        const roll = next()
        if (roll < 0.55) {
          // Create or edit one of a few paths; a local edit sometimes keeps the time within 2 s.
          const path = pick(paths)
          const text = `${path} #${String(++counter).padStart(6, '0')} ${side}`
          if (side === 'local') {
            const close = h.existsLocal(path) && next() < 0.3
            h.writeLocal(path, text, close ? h.mtimeLocal(path) + 1000 : undefined)
          } else await h.writeCloud(path, text)
          newest.set(`${side}:${path}`, text)
          return
        }
        if (side === 'cloud' && roll < 0.62) {
          // Rename a cloud folder, or move it into another one (its ids stay).
          const tree = await h.cloudTree()
          const present = Object.keys(tree).filter((p) => tree[p] === 'dir')
          if (present.length === 0) return
          const folder = pick(present)
          const parent = folder.includes('/') ? folder.slice(0, folder.lastIndexOf('/')) : ''
          if (next() < 0.5) {
            const name = pick(folderNames)
            const target = parent ? `${parent}/${name}` : name
            if (!(target in tree)) await h.renameCloud(folder, name)
          } else {
            const into = pick(['', ...present])
            const name = folder.slice(folder.lastIndexOf('/') + 1)
            const target = into ? `${into}/${name}` : name
            const inside = into === folder || into.startsWith(`${folder}/`)
            if (!inside && into !== parent && !(target in tree)) await h.moveCloud(folder, into)
          }
          return
        }
        if (side === 'cloud' && roll < 0.66) {
          // Trash a cloud folder and make one again under its name, now and then with a file.
          const tree = await h.cloudTree()
          const present = Object.keys(tree).filter((p) => tree[p] === 'dir')
          if (present.length === 0) return
          const folder = pick(present)
          await h.removeCloud(folder)
          await h.mkdirCloud(folder)
          const inside = paths.filter(
            (p) => p.startsWith(`${folder}/`) && !p.includes('/', folder.length + 1),
          )
          if (inside.length > 0 && next() < 0.5) {
            const path = pick(inside)
            const text = `${path} #${String(++counter).padStart(6, '0')} cloud`
            await h.writeCloud(path, text)
            newest.set(`cloud:${path}`, text)
          }
          return
        }
        // Remove or move any file there is, conflict copies included, so the tree stays small.
        const files = await filesOf(side)
        if (files.length === 0) return
        const [path, sha] = pick(files)
        if (roll < 0.85) {
          if (side === 'local') h.removeLocal(path)
          else await h.removeCloud(path)
          forget(sha)
          return
        }
        const folder = pick(folders)
        const name = path.slice(path.lastIndexOf('/') + 1)
        const target = folder ? `${folder}/${name}` : name
        if (files.some(([p]) => p === target)) return
        if (side === 'local') {
          h.mkdirLocal(folder)
          h.renameLocal(path, target)
        } else {
          if (folder) await h.mkdirCloud(folder)
          await h.moveCloud(path, folder)
        }
      }
      /**
       * The root unmounted for a pass or two: its content moved away, an empty folder left at
       * its path (a mount point), or the folder emptied in place. Each pass is held and says so,
       * changes nothing on either side, loses nothing the user wrote, and gives the folder no
       * marker or mirror; then the content is back, and the next pass syncs it.
       */
      const unmountedPass = async () => {
        const away = `${h.root}-away`
        const inPlace = next() < 0.5
        if (inPlace) {
          nodeFs.mkdirSync(away, { recursive: true })
          for (const name of nodeFs.readdirSync(h.root)) {
            nodeFs.renameSync(`${h.root}/${name}`, `${away}/${name}`)
          }
        } else {
          nodeFs.renameSync(h.root, away)
          nodeFs.mkdirSync(h.root, { recursive: true })
        }
        // One or two passes while it is away: the second found a marker saved by the first.
        for (let held = 1 + Math.floor(next() * 2); held > 0; held--) {
          const log = await h.pass()
          expect(h.engine.lastPassError).toMatch(/Sync folder is missing or not mounted/)
          expect(h.engine.getMassDeletionAlert()).toBeNull()
          expect([log.uploads, log.downloads, log.remoteChanges, log.localChanges]).toEqual([
            [],
            [],
            [],
            [],
          ])
          expect(nodeFs.readdirSync(h.root)).toEqual([])
          await expectKept(h, [...newest.values()], away)
        }
        if (inPlace) {
          for (const name of nodeFs.readdirSync(away)) {
            nodeFs.renameSync(`${away}/${name}`, `${h.root}/${name}`)
          }
          nodeFs.rmSync(away, { recursive: true, force: false })
        } else {
          nodeFs.rmSync(h.root, { recursive: true, force: false })
          nodeFs.renameSync(away, h.root)
        }
      }
      const settle = async () => {
        h.host.faults.crashAt = null
        await h.pass()
        await h.pass()
        await expectKept(h, [...newest.values()])
        await h.expectInSync()
        // Nothing is left for good while the status says the passes ended well.
        expect(h.engine.lastPassError).toBeNull()
      }
      /**
       * Now and then a conflict is answered while the next pass runs (the answer waits for it).
       * Answers the check to run once both ended: a cloud version that neither the conflict nor
       * the entry knew of is still live in the drive, whatever the answer.
       */
      const answerDuringPass = async () => {
        const conflicts = h.engine.getConflicts()
        if (conflicts.length === 0 || next() >= 0.3) return null
        const conflict = pick(conflicts)
        const choice = pick(['local', 'cloud', 'both'] as const)
        const path = conflict.relativePath
        const live = (await h.cloudTree())[path]
        const known = [conflict.remoteHash, h.engine.manifestManager.getEntry(path)?.sha256]
        const unseen = live && live !== 'dir' && !known.includes(live) ? live : null
        let answered: Promise<void> | null = null
        h.host.faults.afterListing = () => {
          answered ??= h.engine.resolveConflict(conflict.id, choice)
        }
        return async () => {
          h.host.faults.afterListing = null
          await answered
          if (unseen === null || answered === null || h.host.dead) return
          const cloud = new Set(Object.values(await h.cloudTree()))
          expect(cloud.has(unseen), `${path} answered "${choice}"`).toBe(true)
        }
      }
      for (let done = 0, bursts = 0; done < operations; bursts++) {
        const burst = 1 + Math.floor(next() * 6)
        for (let i = 0; i < burst && done < operations; i++, done++) await operate()
        // Sometimes a fault or a crash in the next pass.
        const roll = next()
        if (roll < 0.1) h.crashAt(1 + Math.floor(next() * 12))
        else if (roll < 0.2) h.host.faults.failTransfer = [pick(paths).split('/').pop()!]
        else if (roll < 0.25) h.host.faults.failListing = ['root']
        else if (roll < 0.29) await unmountedPass()
        const answered = await answerDuringPass()
        await h.pass()
        await answered?.()
        if (h.host.dead) await h.restart()
        h.host.faults.failTransfer = []
        h.host.faults.failListing = []
        const alert = h.engine.getMassDeletionAlert()
        if (alert) await h.engine.cancelMassDeletion(alert.id)
        await expectKept(h, [...newest.values()])
        // Now and then the faults stop for a while: both sides come in step.
        if (bursts % 100 === 99) await settle()
      }
      await settle()
    },
    Math.max(600_000, operations * 500),
  )
})
