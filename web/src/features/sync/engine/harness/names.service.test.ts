// Names the engine does not sync are left alone and said, with the reason, on the side they were
// met, and never lead to a transfer or a removal; names with blanks around them among them.
import { describe, expect, it } from 'vitest'
import { apiClient, apiEndpoints } from '@/api'
import { sha256Hex } from '@/testing/nodeFiles'
import type { LeftAloneReason } from '../plan'
import { Harness, type HarnessOptions } from './harness'
import { serviceForFile } from './fileService'

let h: Harness
const suite = serviceForFile(() => h)

const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))

async function inStep(options: HarnessOptions = {}) {
  h = await Harness.create(suite.service, options)
  h.writeLocal('keep.txt', 'keep')
  await h.pass()
  await h.expectInSync()
}

/** What the engine's last pass left alone, as `reason side path`. */
const leftAlone = (h: Harness) =>
  h.engine
    .getLeftAlone()
    .map((l) => `${l.reason} ${l.side} ${l.path}`)
    .sort()

const said = (reason: LeftAloneReason, side: string, path: string) => `${reason} ${side} ${path}`

describe('names the engine will not sync are said', () => {
  it.each<{
    row: string
    options?: HarnessOptions
    change: (h: Harness) => Promise<unknown> | unknown
    expected: string[]
    check?: (h: Harness) => Promise<void> | void
  }>([
    {
      row: 'cloud names the disk cannot take as they are',
      change: () =>
        suite.service.standIn.admin('PUT', 'drive', {
          entries: [
            { name: 'keep.txt', content: 'keep' },
            { name: 'a:b', content: 'x' },
            { name: 'line\nbreak.txt', content: 'y' },
            { name: 'ends with dot.', content: 'z' },
            { name: 'Bad?', children: [{ name: 'in.txt', content: 'w' }] },
          ],
        }),
      expected: [
        said('unsafe-name', 'cloud', 'Bad?'),
        said('unsafe-name', 'cloud', 'a:b'),
        said('unsafe-name', 'cloud', 'ends with dot.'),
        said('unsafe-name', 'cloud', 'line\nbreak.txt'),
      ],
      check: (h) => expect(Object.keys(h.localTree()).sort()).toEqual(['keep.txt']),
    },
    {
      row: 'local names the cloud cannot take as they are',
      change: (h) => {
        h.writeLocal('a:b', 'x')
        h.writeLocal('ends with dot.', 'z')
      },
      expected: [
        said('unsafe-name', 'local', 'a:b'),
        said('unsafe-name', 'local', 'ends with dot.'),
      ],
      check: async (h) => expect(Object.keys(await h.cloudTree())).toEqual(['keep.txt']),
    },
    {
      row: 'a web-made file named like a temporary',
      change: (h) => h.writeCloud('.vantory_tmp_notes.txt', 'notes'),
      expected: [said('temporary', 'cloud', '.vantory_tmp_notes.txt')],
      check: (h) => expect(h.existsLocal('.vantory_tmp_notes.txt')).toBe(false),
    },
    {
      row: 'two cloud names one local name stands for',
      options: { caseInsensitive: true },
      change: async (h) => {
        await h.writeCloud('Notes.txt', 'upper')
        await h.writeCloud('notes.txt', 'lower')
      },
      expected: [
        said('case-clash', 'cloud', 'Notes.txt'),
        said('case-clash', 'cloud', 'notes.txt'),
      ],
      check: (h) => expect(h.existsLocal('Notes.txt')).toBe(false),
    },
  ])('$row', async ({ options, change, expected, check }) => {
    await inStep(options)
    await change(h)
    const log = await h.pass()
    expect(leftAlone(h)).toEqual(expected)
    expect([log.uploads, log.remoteChanges]).toEqual([[], []])
    await check?.(h)
    // Said again by every pass while it stands.
    await h.pass()
    expect(leftAlone(h)).toEqual(expected)
  })

  it.each([
    { row: 'here', here: true },
    { row: 'in the cloud', here: false },
  ])(
    'a file replaced by a folder $row leaves both alone, what the folder holds too',
    async ({ here }) => {
      await inStep()
      h.writeLocal('x', 'file x')
      await h.pass()
      await h.expectInSync()
      if (here) {
        h.removeLocal('x')
        h.writeLocal('x/y', 'y')
      } else {
        await h.removeCloud('x')
        await h.writeCloud('x/y', 'y')
      }
      const log = await h.pass()
      expect(leftAlone(h)).toEqual([said('file-and-folder', 'both', 'x')])
      expect([log.uploads, log.downloads, log.remoteChanges, log.localChanges]).toEqual([
        [],
        [],
        [],
        [],
      ])
      expect(h.localTree().x).toBe(here ? 'dir' : digest('file x'))
      expect((await h.cloudTree()).x).toBe(here ? digest('file x') : 'dir')
      // Once the file goes on its side, the folder syncs with all it holds.
      if (here) await h.removeCloud('x')
      else h.removeLocal('x')
      await h.pass()
      expect(leftAlone(h)).toEqual([])
      await h.expectInSync()
      expect(h.readLocal('x/y')).toBe('y')
    },
  )

  it('two cloud files of one name are left alone: neither is downloaded over, sent beside or removed', async () => {
    await inStep()
    await h.writeCloud('d.txt', 'first')
    await h.pass()
    const first = await h.cloudId('d.txt')
    await h.removeCloud('d.txt')
    await h.writeCloud('d.txt', 'second')
    await h.pass()
    expect(h.readLocal('d.txt')).toBe('second')
    // Restored from the trash onto the name taken since.
    await apiClient.post(apiEndpoints.DRIVE.RESTORE, { ids: [first] })
    const cloudBoth = async () =>
      (await h.cloudContents()).has(digest('first')) &&
      (await h.cloudContents()).has(digest('second'))
    let log = await h.pass()
    expect(leftAlone(h)).toEqual([said('duplicate-name', 'cloud', 'd.txt')])
    expect([log.uploads, log.downloads, log.remoteChanges, log.localChanges]).toEqual([
      [],
      [],
      [],
      [],
    ])
    expect(h.readLocal('d.txt')).toBe('second')
    // An edit here is not sent over either, and neither copy goes.
    h.writeLocal('d.txt', 'edited here')
    log = await h.pass()
    expect(leftAlone(h)).toEqual([said('duplicate-name', 'cloud', 'd.txt')])
    expect([log.uploads, log.remoteChanges]).toEqual([[], []])
    expect(h.readLocal('d.txt')).toBe('edited here')
    expect(await cloudBoth()).toBe(true)
    // Removed here: neither cloud copy is trashed.
    h.removeLocal('d.txt')
    log = await h.pass()
    expect([log.downloads, log.remoteChanges]).toEqual([[], []])
    expect(await h.cloudTrash()).toEqual({})
  })
})

describe('a synced item renamed here to a name left alone', () => {
  it.each([
    { row: 'a file', from: 'a.txt', to: 'a:b.txt', kept: ['a.txt'] },
    { row: 'a folder', from: 'Docs/n.txt', to: 'Do:cs/n.txt', kept: ['Docs', 'Docs/n.txt'] },
  ])('$row keeps its cloud copy while the name stays', async ({ from, to, kept }) => {
    await inStep()
    // Enough files that one removal stays below the brake.
    for (let i = 0; i < 4; i++) h.writeLocal(`f${i}.txt`, `file ${i}`)
    h.writeLocal(from, 'only copy')
    await h.pass()
    await h.expectInSync()
    const top = (path: string) => path.split('/')[0]!
    h.renameLocal(top(from), top(to))
    const log = await h.pass()
    expect(leftAlone(h)).toEqual([said('unsafe-name', 'local', top(to))])
    // Neither removed in the cloud nor brought back here beside it.
    expect([log.brakes, log.remoteChanges, log.uploads, log.downloads, log.localChanges]).toEqual([
      [],
      [],
      [],
      [],
      [],
    ])
    expect(h.existsLocal(top(from))).toBe(false)
    const fillers = ['f0.txt', 'f1.txt', 'f2.txt', 'f3.txt']
    expect(Object.keys(await h.cloudTree()).sort()).toEqual(
      ['keep.txt', ...fillers, ...kept].sort(),
    )
    expect(await h.cloudTrash()).toEqual({})
    // Named back, it is the synced file again: nothing moves.
    h.renameLocal(top(to), top(from))
    await h.pass()
    await h.expectInSync()
    expect(await h.cloudTrash()).toEqual({})
  })

  it.each([
    { row: 'another file of another size', other: 'other bytes, longer' },
    { row: 'another file of the same size written since', other: 'only copz' },
  ])('a file removed here beside $row left alone is removed in the cloud', async ({ other }) => {
    await inStep()
    // Enough files that one removal stays below the brake.
    for (let i = 0; i < 4; i++) h.writeLocal(`f${i}.txt`, `file ${i}`)
    h.writeLocal('a.txt', 'only copy')
    await h.pass()
    h.removeLocal('a.txt')
    h.writeLocal('x:y.txt', other)
    const log = await h.pass()
    expect(log.brakes).toEqual([])
    expect(leftAlone(h)).toEqual([said('unsafe-name', 'local', 'x:y.txt')])
    expect(await h.cloudTrash()).toHaveProperty('a.txt')
    expect(Object.keys(await h.cloudTree())).not.toContain('a.txt')
  })
})

describe('a name that begins or ends with a blank', () => {
  it('is said and stays here, never sent up as the name without it', async () => {
    await inStep()
    h.writeLocal(' lead.txt', 'lead')
    h.writeLocal('trail.txt ', 'trail')
    let log = await h.pass()
    const expected = [
      said('blank-name', 'local', ' lead.txt'),
      said('blank-name', 'local', 'trail.txt '),
    ]
    expect(leftAlone(h)).toEqual(expected)
    expect(log.uploads).toEqual([])
    expect(Object.keys(await h.cloudTree())).toEqual(['keep.txt'])
    // A cloud file of the name without the blank is another file: it comes down, and so do its
    // edits, once each.
    await h.writeCloud('lead.txt', 'web v1')
    await h.pass()
    await h.writeCloud('lead.txt', 'web v2')
    log = await h.pass()
    expect(log.downloads).toHaveLength(1)
    expect([h.readLocal('lead.txt'), h.readLocal(' lead.txt')]).toEqual(['web v2', 'lead'])
    log = await h.pass()
    expect([log.uploads, log.downloads, log.remoteChanges, log.localChanges]).toEqual([
      [],
      [],
      [],
      [],
    ])
    expect(leftAlone(h)).toEqual(expected)
  })

  it('a file synced without its blank (an entry of the name without it) is not taken for deleted', async () => {
    await inStep()
    h.writeLocal('lead.txt', 'lead')
    await h.pass()
    // As an earlier version left it: the entry and the cloud file without the blank.
    h.renameLocal('lead.txt', ' lead.txt')
    await h.pass()
    expect(await h.cloudTrash()).toEqual({})
    expect((await h.cloudTree())['lead.txt']).toBe(digest('lead'))
    expect(h.readLocal(' lead.txt')).toBe('lead')
    expect(leftAlone(h)).toEqual([said('blank-name', 'local', ' lead.txt')])
  })
})
