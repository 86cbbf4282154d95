import { describe, expect, it } from 'vitest'
import type { DriveEntry } from '@vantory/types'
import { defaultSafetyBrake, type SyncManifestEntry } from './manifest'
import {
  planCloudMoves,
  planFileRenames,
  planFolderMoves,
  planLeftAlone,
  planSide,
  wantedChecksums,
  type PhaseName,
  type PlanInput,
  type SidePlan,
  type SyncAction,
} from './plan'
import type { RemoteTreeItem } from './remote'
import type { LocalScanEntry } from './scan'

const T = 1_700_000_000_000
const SHA = (c: string) => c.repeat(64)

const local = (relativePath: string, size = 4, mtime = T): LocalScanEntry => ({
  absolutePath: `/root/${relativePath}`,
  relativePath,
  isFolder: false,
  size,
  mtime,
})
const localDir = (relativePath: string): LocalScanEntry => ({
  ...local(relativePath, 0),
  isFolder: true,
})
const cloud = (relPath: string, e: Partial<DriveEntry> = {}): RemoteTreeItem => ({
  relPath,
  isFolder: false,
  entry: { id: `id:${relPath}`, name: relPath.split('/').pop(), size: 4, updated_at: 'v1', ...e },
})
const cloudDir = (relPath: string): RemoteTreeItem => ({
  relPath,
  isFolder: true,
  entry: { id: `id:${relPath}`, name: relPath.split('/').pop(), type: 'folder', updated_at: 'f' },
})
const entry = (relativePath: string, e: Partial<SyncManifestEntry> = {}): SyncManifestEntry => ({
  relativePath,
  remoteId: `id:${relativePath}`,
  remoteParentId: null,
  isFolder: false,
  localMtime: T,
  localSize: 4,
  remoteUpdatedAt: 'v1',
  status: 'synced',
  ...e,
})
const dirEntry = (path: string) =>
  entry(path, { isFolder: true, localSize: 0, remoteUpdatedAt: 'f' })

interface Case {
  local?: LocalScanEntry[]
  remote?: RemoteTreeItem[]
  entries?: SyncManifestEntry[]
  checksums?: Record<string, string | null>
  input?: Partial<PlanInput>
}

const inputOf = (c: Case): PlanInput => ({
  direction: 'two_way',
  root: true,
  selective: false,
  remoteRootId: null,
  local: c.local ?? [],
  remote: c.remote ?? [],
  entries: new Map((c.entries ?? []).map((e) => [e.relativePath, e])),
  unknownBelow: [],
  leaveAlone: [],
  excludedRootFolderNames: new Set(),
  checksums: new Map(Object.entries(c.checksums ?? {})),
  brake: { ...defaultSafetyBrake(), enabled: false },
  ...c.input,
})

/** An action as one line: its kind, its path and what tells it apart. */
const line = (a: SyncAction) => {
  switch (a.kind) {
    case 'download':
      return `download ${a.path} ${'absent' in a.pre.local ? 'absent' : `${a.pre.local.size}@${a.pre.local.mtime - T}`}`
    case 'record':
      return `record ${a.path}${a.sha256 ? ` ${a.sha256.slice(0, 1)}` : ''}`
    case 'upload':
      return `upload ${a.path} -> ${a.parent.path || String(a.parent.listedId)}${a.fresh ? ' fresh' : ''}${a.pre.gone ? ' gone' : ''}`
    case 'cloudFolder':
      return `cloudFolder ${a.path} -> ${a.parent.path || String(a.parent.listedId)}${a.fresh ? ' fresh' : ''}`
    case 'moveCloud':
      return `moveCloud ${a.from.relativePath} -> ${a.path}`
    default:
      return `${a.kind} ${a.path}`
  }
}
/** The actions a plan runs, phase after phase. */
const actionsOf = (plan: SidePlan) => plan.phases.flatMap((p): SyncAction[] => p.actions)
/** A plan's phases in the order they run, each with its actions as lines. */
const phasesOf = (plan: SidePlan) =>
  plan.phases.map((p): [PhaseName, string[]] => [p.name, p.actions.map(line)])
/** The phases expected, in the order written. */
type Phases = Partial<Record<PhaseName, string[]>>
const expectPhases = (c: Case, expected: Phases) =>
  expect(phasesOf(planSide(inputOf(c)))).toEqual(Object.entries(expected))

describe('the cloud loop', () => {
  it.each<[string, Case, Phases]>([
    [
      'a cloud folder is made here',
      { remote: [cloudDir('Docs')] },
      { records: ['localFolder Docs'] },
    ],
    [
      'a new cloud file comes down',
      { remote: [cloud('a.txt')] },
      { transfers: ['download a.txt absent'] },
    ],
    [
      'a synced file gone here, unchanged in the cloud, goes to the trash',
      { remote: [cloud('a.txt')], entries: [entry('a.txt')] },
      { cloudTrashes: ['trashCloud a.txt'] },
    ],
    [
      'a synced file gone here but changed in the cloud comes down again',
      { remote: [cloud('a.txt', { updated_at: 'v2' })], entries: [entry('a.txt')] },
      { transfers: ['download a.txt absent'] },
    ],
    [
      'a synced file whose local item is left alone for a blank around its name is no deletion',
      {
        remote: [cloudDir('D'), cloud('D/a.txt'), cloud('lead.txt')],
        entries: [dirEntry('D'), entry('D/a.txt'), entry('lead.txt')],
        input: { leaveAlone: ['D /a.txt', ' lead.txt'] },
      },
      {
        records: ['localFolder D'],
        transfers: ['download D/a.txt absent', 'download lead.txt absent'],
      },
    ],
    ...(
      [
        [
          'renamed to a name left alone (its inode, size and time) keeps its cloud copy',
          7,
          4,
          T,
          {},
        ],
        ['without inodes, the same size and time keep it too', undefined, 4, T, {}],
        [
          'near miss: a new file given the freed inode, with another time, is no rename',
          7,
          4,
          T + 60_000,
          { cloudTrashes: ['trashCloud a.txt'] },
        ],
        [
          'near miss: another inode of the same size and time is no rename',
          8,
          4,
          T,
          { cloudTrashes: ['trashCloud a.txt'] },
        ],
      ] as [string, number | undefined, number, number, Phases][]
    ).map(([row, inode, size, mtime, phases]): [string, Case, Phases] => [
      `a synced file gone here beside one left alone for its name: ${row}`,
      {
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', inode === undefined ? {} : { localInode: 7 })],
        input: {
          leaveAlone: ['a:b.txt'],
          localLeftAlone: [{ ...local('a:b.txt', size, mtime), ...(inode ? { inode } : {}) }],
        },
      },
      phases,
    ]),
    [
      'a synced file gone here whose cloud entry has no id only loses its entry',
      {
        remote: [cloud('a.txt', { id: undefined })],
        entries: [entry('a.txt', { remoteId: null })],
      },
      { records: ['forget a.txt'] },
    ],
    [
      'a file gone here whose entry is an error comes down again',
      { remote: [cloud('a.txt')], entries: [entry('a.txt', { status: 'error' })] },
      { transfers: ['download a.txt absent'] },
    ],
    [
      'no entry, the same SHA-256: adopted',
      {
        local: [local('a.txt')],
        remote: [cloud('a.txt', { hash: SHA('a') })],
        checksums: { 'a.txt': SHA('a') },
      },
      { records: ['record a.txt a'] },
    ],
    [
      'no entry, another SHA-256: both kept',
      {
        local: [local('a.txt')],
        remote: [cloud('a.txt', { hash: SHA('a') })],
        checksums: { 'a.txt': SHA('b') },
      },
      { transfers: ['conflict a.txt'] },
    ],
    [
      'no entry, another size: both kept',
      { local: [local('a.txt', 5)], remote: [cloud('a.txt', { hash: 'web-handle' })] },
      { transfers: ['conflict a.txt'] },
    ],
    [
      'no entry, the same size and no SHA-256: the bytes are compared',
      { local: [local('a.txt')], remote: [cloud('a.txt', { hash: 'web-handle' })] },
      { transfers: ['compare a.txt'] },
    ],
    ...(
      [
        ['the same size and no SHA-256: the bytes are compared', 4, 'web-handle', 'compare'],
        ['another size and no SHA-256: both kept', 5, 'web-handle', 'conflict'],
        ['the same size and a SHA-256 of other bytes: both kept', 4, SHA('b'), 'conflict'],
      ] as const
    ).map(([name, size, hash, kind]): [string, Case, Phases] => [
      `changed on both sides, ${name}`,
      {
        local: [local('a.txt', size, T + 9000)],
        remote: [cloud('a.txt', { updated_at: 'v2', hash })],
        entries: [entry('a.txt')],
        checksums: { 'a.txt': SHA('a') },
      },
      { transfers: [`${kind} a.txt`] },
    ]),
    [
      'unchanged on both sides: recorded again, its checksum kept',
      {
        local: [local('a.txt')],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', { sha256: SHA('a') })],
      },
      { records: ['record a.txt a'] },
    ],
    [
      'changed in the cloud only: downloaded over the file as scanned',
      {
        local: [local('a.txt')],
        remote: [cloud('a.txt', { updated_at: 'v2' })],
        entries: [entry('a.txt')],
      },
      { transfers: ['download a.txt 4@0'] },
    ],
    [
      'changed here only (time moved more than 2 s): uploaded into the cloud parent',
      {
        local: [local('Docs/a.txt', 4, T + 2001)],
        remote: [cloud('Docs/a.txt', { parent_id: 7 })],
        entries: [entry('Docs/a.txt')],
      },
      { uploads: ['upload Docs/a.txt -> 7'] },
    ],
    [
      'a time moved by 2 s exactly, same size, no checksum kept: unchanged',
      {
        local: [local('a.txt', 4, T + 2000)],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt')],
      },
      { records: ['record a.txt'] },
    ],
    [
      'changed on both sides: a conflict',
      {
        local: [local('a.txt', 5)],
        remote: [cloud('a.txt', { updated_at: 'v2' })],
        entries: [entry('a.txt')],
      },
      { transfers: ['conflict a.txt'] },
    ],
    [
      'changed on both sides to the same bytes: recorded',
      {
        local: [local('a.txt', 5)],
        remote: [cloud('a.txt', { updated_at: 'v2', size: 5, hash: SHA('c') })],
        entries: [entry('a.txt')],
        checksums: { 'a.txt': SHA('c') },
      },
      { records: ['record a.txt c'] },
    ],
    [
      'a same-size edit within 2 s is an edit by its checksum',
      {
        local: [local('a.txt', 4, T + 1000)],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', { sha256: SHA('a') })],
        checksums: { 'a.txt': SHA('b') },
      },
      { uploads: ['upload a.txt -> null'] },
    ],
    [
      'a same-size edit at the synced time meets a cloud edit: a conflict, not an overwrite',
      {
        local: [local('a.txt')],
        // A cloud SHA-256 of other bytes: without one, the bytes would be compared first.
        remote: [cloud('a.txt', { updated_at: 'v2', hash: SHA('c') })],
        entries: [entry('a.txt', { sha256: SHA('a') })],
        checksums: { 'a.txt': SHA('b') },
      },
      { transfers: ['conflict a.txt'] },
    ],
    ...(
      [
        ['other bytes are sent up', 7, SHA('b'), {}, 'upload a.txt -> null'],
        ['the same bytes are recorded', 7, SHA('a'), {}, 'record a.txt a'],
        ['near miss: the inode synced is not read', 3, undefined, {}, 'record a.txt a'],
        [
          'an entry without an inode reads as before',
          7,
          undefined,
          { localInode: undefined },
          'record a.txt a',
        ],
        ['no checksum kept: sent up', 7, undefined, { sha256: undefined }, 'upload a.txt -> null'],
      ] as const
    ).map(([name, inode, here, kept, expected]): [string, Case, Phases] => [
      `another inode at the synced size and time: ${name}`,
      {
        local: [{ ...local('a.txt'), inode }],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', { sha256: SHA('a'), localInode: 3, ...kept })],
        ...(here ? { checksums: { 'a.txt': here } } : {}),
      },
      { [expected.startsWith('upload') ? 'uploads' : 'records']: [expected] },
    ]),
    [
      'a time moved within 2 s over the same bytes: unchanged',
      {
        local: [local('a.txt', 4, T + 1000)],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', { sha256: SHA('a') })],
        checksums: { 'a.txt': SHA('a') },
      },
      { records: ['record a.txt a'] },
    ],
    [
      'a file below a folder whose listing failed is left alone',
      {
        local: [local('Docs/a.txt', 9)],
        remote: [cloudDir('Docs'), cloud('Docs/a.txt', { updated_at: 'v2' })],
        entries: [entry('Docs/a.txt')],
        input: { unknownBelow: ['Docs'] },
      },
      { records: ['localFolder Docs'] },
    ],
    [
      'a path left alone is neither downloaded nor trashed',
      {
        remote: [cloud('link.txt'), cloud('b.txt')],
        entries: [entry('b.txt')],
        input: { leaveAlone: ['link.txt', 'b.txt'] },
      },
      {},
    ],
  ])('%s', (_name, c, expected) => {
    expectPhases(c, expected)
  })

  it.each<[string, PlanInput['direction'], Phases]>([
    [
      'two-way',
      'two_way',
      {
        cloudTrashes: ['trashCloud gone.txt'],
        transfers: ['conflict both.txt', 'download cloud.txt 4@0'],
      },
    ],
    [
      'download-only',
      'download_only',
      {
        transfers: ['download gone.txt absent', 'download both.txt 5@0', 'download cloud.txt 4@0'],
      },
    ],
    ['upload-only', 'upload_only', {}],
  ])('a %s pair', (_name, direction, expected) => {
    const c: Case = {
      local: [local('both.txt', 5), local('cloud.txt')],
      remote: [
        cloud('gone.txt'),
        cloud('both.txt', { updated_at: 'v2' }),
        cloud('cloud.txt', { updated_at: 'v2' }),
      ],
      entries: [entry('gone.txt'), entry('both.txt'), entry('cloud.txt')],
      input: { direction, root: false },
    }
    expectPhases(c, expected)
  })
})

describe('the local loop', () => {
  it.each<[string, Case, Phases]>([
    [
      'a new file goes up into the top',
      { local: [local('a.txt')] },
      { uploads: ['upload a.txt -> null'] },
    ],
    [
      'a new file in a listed folder goes up into it',
      { local: [localDir('Docs'), local('Docs/a.txt')], remote: [cloudDir('Docs')] },
      { records: ['localFolder Docs'], uploads: ['upload Docs/a.txt -> Docs'] },
    ],
    [
      'new folders first, the top first, then their files',
      { local: [local('z.txt'), localDir('A'), localDir('A/B'), local('A/B/c.txt')] },
      {
        cloudFolders: ['cloudFolder A -> null', 'cloudFolder A/B -> A'],
        uploads: ['upload z.txt -> null', 'upload A/B/c.txt -> A/B'],
      },
    ],
    [
      'a synced file gone from the cloud, unchanged here, is removed',
      { local: [local('a.txt')], entries: [entry('a.txt')] },
      { localRemovals: ['removeLocal a.txt'] },
    ],
    [
      'a synced file gone from the cloud but changed here goes up again once the cloud agrees',
      { local: [local('a.txt', 9)], entries: [entry('a.txt')] },
      { uploads: ['upload a.txt -> null fresh gone'] },
    ],
    [
      'a folder gone from the cloud goes after its files',
      {
        local: [localDir('D'), local('D/a.txt'), local('D/b.txt')],
        entries: [dirEntry('D'), entry('D/a.txt'), entry('D/b.txt')],
      },
      { localRemovals: ['removeLocal D/a.txt', 'removeLocal D/b.txt', 'removeLocal D'] },
    ],
    [
      'a folder gone from the cloud that holds an edit or a new file stays and goes up again',
      {
        local: [localDir('D'), local('D/a.txt'), local('D/b.txt', 9), local('D/new.txt')],
        entries: [dirEntry('D'), entry('D/a.txt'), entry('D/b.txt')],
      },
      {
        localRemovals: ['removeLocal D/a.txt'],
        cloudFolders: ['cloudFolder D -> null fresh'],
        uploads: ['upload D/b.txt -> D fresh gone', 'upload D/new.txt -> D'],
      },
    ],
    [
      'a synced entry without a cloud id is sent as new',
      { local: [local('a.txt')], entries: [entry('a.txt', { remoteId: null })] },
      { uploads: ['upload a.txt -> null fresh'] },
    ],
    [
      'a file below a folder whose listing failed is neither removed nor sent',
      {
        local: [localDir('Docs'), local('Docs/a.txt'), local('Docs/new.txt')],
        remote: [cloudDir('Docs')],
        entries: [entry('Docs/a.txt')],
        input: { unknownBelow: ['Docs'] },
      },
      { records: ['localFolder Docs'] },
    ],
    [
      'selective mode leaves top files and unchosen folders alone',
      {
        local: [local('top.txt'), localDir('Other'), local('Other/a.txt')],
        entries: [entry('top.txt'), dirEntry('Other'), entry('Other/a.txt')],
        input: { selective: true, excludedRootFolderNames: new Set(['other']) },
      },
      {},
    ],
    [
      'a file moved here whose cloud file is listed nowhere is moved in the cloud',
      {
        local: [localDir('Docs'), local('Docs/a.txt', 4, T + 1500)],
        remote: [cloudDir('Docs')],
        entries: [dirEntry('Docs'), entry('a.txt')],
      },
      { records: ['localFolder Docs'], uploads: ['moveCloud a.txt -> Docs/a.txt'] },
    ],
    [
      'a new file of the same name and size but another time is no move',
      {
        local: [localDir('Docs'), local('Docs/a.txt', 4, T + 60_000)],
        remote: [cloudDir('Docs')],
        entries: [dirEntry('Docs'), entry('a.txt')],
      },
      { records: ['localFolder Docs'], uploads: ['upload Docs/a.txt -> Docs'] },
    ],
    [
      'a pair detects no moves',
      {
        local: [localDir('Docs'), local('Docs/a.txt')],
        remote: [cloudDir('Docs')],
        entries: [dirEntry('Docs'), entry('a.txt')],
        input: { root: false },
      },
      { records: ['localFolder Docs'], uploads: ['upload Docs/a.txt -> Docs'] },
    ],
    [
      'an upload-only pair sends a file gone from the cloud again',
      {
        local: [local('a.txt')],
        entries: [entry('a.txt')],
        input: { root: false, direction: 'upload_only', remoteRootId: 5 },
      },
      { uploads: ['upload a.txt -> 5'] },
    ],
    [
      'a download-only pair sends nothing',
      { local: [local('a.txt')], input: { root: false, direction: 'download_only' } },
      {},
    ],
  ])('%s', (_name, c, expected) => {
    expectPhases(c, expected)
  })

  it('plans each action on the facts it saw', () => {
    const [removal] = actionsOf(
      planSide(
        inputOf({
          local: [local('a.txt', 4, T + 5)],
          entries: [entry('a.txt', { localMtime: T })],
        }),
      ),
    )
    expect(removal).toMatchObject({
      kind: 'removeLocal',
      local: { size: 4, mtime: T + 5 },
      entry: { remoteId: 'id:a.txt', localMtime: T },
      pre: { local: { size: 4, mtime: T + 5 }, gone: true },
    })

    const [edit, added] = actionsOf(
      planSide(
        inputOf({
          local: [local('a.txt', 9), local('b.txt')],
          remote: [cloud('a.txt', { updated_at: 'v1' })],
          entries: [entry('a.txt')],
        }),
      ),
    )
    expect(edit).toMatchObject({
      kind: 'upload',
      pre: { cloud: { id: 'id:a.txt', updatedAt: 'v1' } },
    })
    expect(added).toMatchObject({ kind: 'upload', path: 'b.txt', pre: { cloud: { absent: true } } })
  })
})

describe('the schedule', () => {
  // Each phase runs once the one before it has ended, whatever order the loops met its actions in.
  it.each<[string, Case, Phases]>([
    [
      'every local folder is made before any download, also one listed after it',
      { remote: [cloudDir('A'), cloud('A/x.txt'), cloudDir('B')] },
      { records: ['localFolder A', 'localFolder B'], transfers: ['download A/x.txt absent'] },
    ],
    [
      'a cloud trash runs before the downloads, also those listed before it',
      { remote: [cloud('b.txt'), cloud('a.txt')], entries: [entry('a.txt')] },
      { cloudTrashes: ['trashCloud a.txt'], transfers: ['download b.txt absent'] },
    ],
    [
      'a confirmed folder is trashed after the files, also those listed after it',
      {
        remote: [cloudDir('D'), cloud('D/a.txt'), cloud('b.txt')],
        entries: [dirEntry('D'), entry('D/a.txt'), entry('b.txt')],
        input: { confirmed: new Set(['D', 'D/a.txt', 'b.txt']) },
      },
      {
        cloudTrashes: ['trashCloud D/a.txt', 'trashCloud b.txt'],
        cloudFolderTrashes: ['trashCloudFolder D'],
      },
    ],
    [
      'local removals run after every transfer, and before the uploads',
      {
        local: [local('gone.txt'), local('both.txt', 5), local('c.txt'), local('new.txt')],
        remote: [cloud('both.txt', { updated_at: 'v2' }), cloud('c.txt', { updated_at: 'v2' })],
        entries: [entry('gone.txt'), entry('both.txt'), entry('c.txt')],
      },
      {
        transfers: ['conflict both.txt', 'download c.txt 4@0'],
        localRemovals: ['removeLocal gone.txt'],
        uploads: ['upload new.txt -> null'],
      },
    ],
    [
      'cloud folders are made before any upload, also one the cloud loop planned',
      {
        local: [local('a.txt', 5), localDir('New')],
        remote: [cloud('a.txt', { updated_at: 'v2' })],
        entries: [entry('a.txt')],
        input: { conflictStrategy: 'prefer_local' },
      },
      { cloudFolders: ['cloudFolder New -> null'], uploads: ['upload a.txt -> null'] },
    ],
  ])('%s', (_name, c, expected) => {
    expectPhases(c, expected)
  })
})

describe('the conflict strategy', () => {
  const both: Case = {
    local: [local('a.txt', 5)],
    remote: [cloud('a.txt', { updated_at: 'v2', parent_id: 7 })],
    entries: [entry('a.txt')],
  }
  const unknown: Case = {
    local: [local('a.txt')],
    remote: [cloud('a.txt', { hash: 'web-handle', parent_id: 7 })],
  }
  it.each<[string, Case, string, string]>([
    ['changed on both sides', both, 'keep_both', 'conflict a.txt'],
    ['changed on both sides', both, 'prefer_cloud', 'download a.txt 5@0'],
    ['changed on both sides', both, 'prefer_local', 'upload a.txt -> 7'],
    ['no entry, another size', { ...both, entries: [] }, 'prefer_local', 'upload a.txt -> 7'],
  ])('%s, %s: %s', (_, c, strategy, expected) => {
    const conflictStrategy = strategy as PlanInput['conflictStrategy']
    const actions = actionsOf(planSide(inputOf({ ...c, input: { conflictStrategy } })))
    expect(actions.map(line)).toEqual([expected])
    // An upload replaces only the cloud file it was planned on.
    const [action] = actions
    if (action!.kind === 'upload') {
      const { id, updated_at } = c.remote![0]!.entry
      expect(action!.pre).toEqual({ cloud: { id, updatedAt: updated_at } })
    }
  })

  it.each([
    ['keep_both', 'conflict a.txt'],
    ['prefer_cloud', 'download a.txt 4@0'],
    ['prefer_local', 'upload a.txt -> 7'],
  ] as const)('no checksum to compare, %s: the bytes decide, then %s', (conflictStrategy, then) => {
    const [action] = actionsOf(planSide(inputOf({ ...unknown, input: { conflictStrategy } })))
    expect(action!.kind).toBe('compare')
    if (action!.kind === 'compare') expect(line(action!.otherwise)).toBe(then)
  })
})

describe('the safety brake', () => {
  const synced = (n: number, prefix = 'f') =>
    Array.from({ length: n }, (_, i) => `${prefix}${i}.txt`)
  const brake = defaultSafetyBrake()
  it.each<[string, Case, string | null]>([
    [
      '10 of 400 vanished here: cloud',
      {
        local: synced(390, 'k').map((p) => local(p)),
        remote: [...synced(10), ...synced(390, 'k')].map((p) => cloud(p)),
        entries: [...synced(10), ...synced(390, 'k')].map((p) => entry(p)),
      },
      'cloud 10',
    ],
    [
      '9 of 400 vanished here: no brake',
      {
        local: synced(391, 'k').map((p) => local(p)),
        remote: [...synced(9), ...synced(391, 'k')].map((p) => cloud(p)),
        entries: [...synced(9), ...synced(391, 'k')].map((p) => entry(p)),
      },
      null,
    ],
    [
      '1 of 2 vanished here (50 %): cloud',
      {
        local: [local('k.txt')],
        remote: [cloud('f.txt'), cloud('k.txt')],
        entries: [entry('f.txt'), entry('k.txt')],
      },
      'cloud 1',
    ],
    [
      'a vanished folder and its 9 files count as 10',
      {
        local: synced(100, 'k').map((p) => local(p)),
        remote: [
          cloudDir('D'),
          ...synced(9, 'D/f').map((p) => cloud(p)),
          ...synced(100, 'k').map((p) => cloud(p)),
        ],
        entries: [
          dirEntry('D'),
          ...synced(9, 'D/f').map((p) => entry(p)),
          ...synced(100, 'k').map((p) => entry(p)),
        ],
      },
      'cloud 10',
    ],
    [
      '10 unchanged files vanished from the cloud: local',
      {
        local: [...synced(10), ...synced(390, 'k')].map((p) => local(p)),
        remote: synced(390, 'k').map((p) => cloud(p)),
        entries: [...synced(10), ...synced(390, 'k')].map((p) => entry(p)),
      },
      'local 10',
    ],
    [
      'files vanished from the cloud but changed here are not counted',
      {
        local: [...synced(10).map((p) => local(p, 9)), ...synced(390, 'k').map((p) => local(p))],
        remote: synced(390, 'k').map((p) => cloud(p)),
        entries: [...synced(10), ...synced(390, 'k')].map((p) => entry(p)),
      },
      null,
    ],
    [
      'a cloud folder that replaced a synced file gone here is not counted',
      {
        local: [local('k.txt')],
        remote: [cloudDir('x'), cloud('k.txt')],
        entries: [entry('x'), entry('k.txt')],
      },
      null,
    ],
    [
      'a cloud edit of a file gone here is not counted',
      {
        local: [local('k.txt')],
        remote: [cloud('f.txt', { updated_at: 'v2' }), cloud('k.txt')],
        entries: [entry('f.txt'), entry('k.txt')],
      },
      null,
    ],
  ])('%s', (_name, c, expected) => {
    const { brake: trip, phases } = planSide(inputOf({ ...c, input: { brake } }))
    expect(trip ? `${trip.direction} ${trip.paths.length}` : null).toBe(expected)
    if (trip) expect(phases).toEqual([])
    if (trip) expect(trip.totalBefore).toBe(c.entries!.length)
  })

  it('lists the paths of either direction in path order, a folder before what it holds', () => {
    const names = ['D', 'D/b.txt', 'D/a.txt', 'c.txt', 'a.txt', 'b.txt', 'D/c.txt']
    const scrambled = [...names].reverse()
    const listedHere = (p: string) => (p === 'D' ? localDir(p) : local(p))
    const listedThere = (p: string) => (p === 'D' ? cloudDir(p) : cloud(p))
    const recorded = (p: string) => (p === 'D' ? dirEntry(p) : entry(p))
    const keep = synced(4, 'k')
    const sorted = [...names].sort()
    // Removed here: the cloud direction, in the order the entries were recorded.
    const cloudTrip = planSide(
      inputOf({
        local: keep.map((p) => local(p)),
        remote: [...scrambled, ...keep].map(listedThere),
        entries: [...scrambled, ...keep].map(recorded),
        input: { brake },
      }),
    ).brake
    expect(cloudTrip?.direction).toBe('cloud')
    expect(cloudTrip?.paths).toEqual(sorted.filter((p) => cloudTrip!.paths.includes(p)))
    // Removed in the cloud: the local direction, in the order the scan met them.
    const localTrip = planSide(
      inputOf({
        local: [...scrambled, ...keep].map(listedHere),
        remote: keep.map((p) => cloud(p)),
        entries: [...scrambled, ...keep].map(recorded),
        input: { brake },
      }),
    ).brake
    expect(localTrip?.direction).toBe('local')
    expect(localTrip?.paths).toEqual(sorted)
  })

  describe('once confirmed', () => {
    // A folder D and its 9 files vanished here; the user confirmed the alert that listed them.
    const gone = ['D', ...synced(9, 'D/f')]
    const vanished: Case = {
      local: synced(100, 'k').map((p) => local(p)),
      remote: [
        cloudDir('D'),
        ...synced(9, 'D/f').map((p) => cloud(p)),
        ...synced(100, 'k').map((p) => cloud(p)),
      ],
      entries: [
        dirEntry('D'),
        ...synced(9, 'D/f').map((p) => entry(p)),
        ...synced(100, 'k').map((p) => entry(p)),
      ],
    }
    const plan = (c: Case, confirmed: string[]) =>
      planSide(inputOf({ ...c, input: { brake, confirmed: new Set(confirmed) } }))
    // The phases that make or remove something, with only those actions.
    const destructive = (c: Case, confirmed: string[]) =>
      plan(c, confirmed)
        .phases.map((p): [PhaseName, string[]] => [
          p.name,
          p.actions.filter((a) => /^(trash|remove|localFolder)/.test(a.kind)).map(line),
        ])
        .filter(([, actions]) => actions.length > 0)

    it('the listed deletions count for no brake; the folder goes after its files', () => {
      expect(plan(vanished, gone).brake).toBeNull()
      expect(destructive(vanished, gone)).toEqual([
        ['cloudTrashes', synced(9, 'D/f').map((p) => `trashCloud ${p}`)],
        ['cloudFolderTrashes', ['trashCloudFolder D']],
      ])
    })

    it('deletions the alert did not list still trip it', () => {
      const more: Case = {
        ...vanished,
        remote: [...vanished.remote!, ...synced(10, 'm').map((p) => cloud(p))],
        entries: [...vanished.entries!, ...synced(10, 'm').map((p) => entry(p))],
      }
      const trip = plan(more, gone).brake
      expect(trip && `${trip.direction} ${trip.paths.length}`).toBe('cloud 10')
    })

    it.each<[string, Partial<Case>]>([
      [
        'a file that came in the cloud since',
        { remote: [...vanished.remote!, cloud('D/new.txt', { updated_at: 'n' })] },
      ],
      [
        'a file changed in the cloud since',
        {
          remote: vanished.remote!.map((r) =>
            r.relPath === 'D/f0.txt' ? cloud('D/f0.txt', { updated_at: 'v2' }) : r,
          ),
        },
      ],
    ])('a listed folder that holds %s is made here again, and what it holds comes down', (_, c) => {
      const actions = destructive({ ...vanished, ...c }, gone).flatMap(([, lines]) => lines)
      expect(actions).toContain('localFolder D')
      expect(actions).not.toContain('trashCloudFolder D')
    })

    it('a listed local removal counts for no brake and goes file by file', () => {
      const c: Case = {
        local: [localDir('D'), ...synced(12, 'D/f').map((p) => local(p)), local('k.txt')],
        remote: [cloud('k.txt')],
        entries: [dirEntry('D'), ...synced(12, 'D/f').map((p) => entry(p)), entry('k.txt')],
      }
      expect(plan(c, []).brake?.direction).toBe('local')
      expect(destructive(c, ['D', ...synced(12, 'D/f')])).toEqual([
        ['localRemovals', [...synced(12, 'D/f').map((p) => `removeLocal ${p}`), 'removeLocal D']],
      ])
    })
  })

  it('stops nothing when it is off', () => {
    const c: Case = {
      local: [local('k.txt')],
      remote: [cloud('f.txt'), cloud('k.txt')],
      entries: [entry('f.txt'), entry('k.txt')],
    }
    expectPhases(c, { records: ['record k.txt'], cloudTrashes: ['trashCloud f.txt'] })
  })
})

describe('what a pass leaves alone', () => {
  interface Views {
    remote?: RemoteTreeItem[]
    local?: LocalScanEntry[]
    links?: string[]
    caseInsensitive?: boolean
  }
  interface Kept {
    /** As `reason side path`. */
    leftAlone: string[]
    remote: string[]
    local: string[]
  }
  // A path ending in "/" is a folder.
  const scanned = (path: string) => (path.endsWith('/') ? localDir(path.slice(0, -1)) : local(path))
  it.each<[string, Views, Kept]>([
    [
      'a link the scan passed over',
      { links: ['Docs/link'], local: [localDir('Docs')] },
      { leftAlone: ['link local Docs/link'], remote: [], local: ['Docs'] },
    ],
    [
      'local names the drive cannot hold; a dot inside a name is fine',
      { local: ['Docs/', 'Docs/a.', 'b:c.txt', 'con?.txt', 'a.b.txt'].map(scanned) },
      {
        leftAlone: [
          'unsafe-name local Docs/a.',
          'unsafe-name local b:c.txt',
          'unsafe-name local con?.txt',
        ],
        remote: [],
        local: ['Docs', 'a.b.txt'],
      },
    ],
    [
      'a name that begins or ends with a blank is left alone at any depth, never trimmed to another',
      { local: ['Docs/', 'Docs/ a.txt', ' b.txt', 'Docs/c.txt ', 'd e.txt'].map(scanned) },
      {
        leftAlone: [
          'blank-name local Docs/ a.txt',
          'blank-name local  b.txt',
          'blank-name local Docs/c.txt ',
        ],
        remote: [],
        local: ['Docs', 'd e.txt'],
      },
    ],
    [
      'cloud names no local path can hold are listed and left alone, a folder with all below it',
      {
        remote: [
          cloudDir('Bad?'),
          cloud('a:b'),
          cloud('line\nbreak.txt'),
          cloud('ends with dot.'),
          cloud('ok.txt'),
        ],
      },
      {
        leftAlone: [
          'unsafe-name cloud Bad?',
          'unsafe-name cloud a:b',
          'unsafe-name cloud line\nbreak.txt',
          'unsafe-name cloud ends with dot.',
        ],
        remote: ['ok.txt'],
        local: [],
      },
    ],
    [
      'two cloud items of one name in one folder; one name in two folders is none',
      {
        remote: [
          cloud('d.txt', { id: 1 }),
          cloud('d.txt', { id: 2 }),
          cloud('d.txt', { id: 3 }),
          cloudDir('Docs'),
          cloud('Docs/d.txt'),
        ],
        local: [local('d.txt')],
      },
      {
        leftAlone: ['duplicate-name cloud d.txt'],
        remote: ['d.txt', 'Docs', 'Docs/d.txt'],
        local: ['d.txt'],
      },
    ],
    [
      'what an unsafe folder holds stays in the view, left alone below it',
      { local: ['Bad:/', 'Bad:/x.txt'].map(scanned) },
      { leftAlone: ['unsafe-name local Bad:'], remote: [], local: ['Bad:/x.txt'] },
    ],
    [
      'files named like temporaries on either side; a folder of such a name, or a name ending so, syncs',
      {
        remote: [cloud('Docs/.vantory_tmp_2'), cloud('x.vantory_tmp_3')],
        local: ['.vantory_tmp_1', '.vantory_tmp_dir/'].map(scanned),
      },
      {
        leftAlone: ['temporary cloud Docs/.vantory_tmp_2', 'temporary local .vantory_tmp_1'],
        remote: ['x.vantory_tmp_3'],
        local: ['.vantory_tmp_dir'],
      },
    ],
    [
      'two cloud names one local name stands for, on a disk that ignores case',
      { remote: [cloudDir('Docs'), cloudDir('docs')], caseInsensitive: true },
      {
        leftAlone: ['case-clash cloud Docs', 'case-clash cloud docs'],
        remote: ['Docs'],
        local: [],
      },
    ],
    [
      'Docs and docs on a disk that tells case apart are both synced',
      {
        remote: [cloudDir('Docs'), cloudDir('docs')],
        local: [localDir('Docs'), localDir('docs')],
      },
      { leftAlone: [], remote: ['Docs', 'docs'], local: ['Docs', 'docs'] },
    ],
    [
      'a local path on a disk that ignores case stands for the cloud spelling',
      {
        remote: [cloudDir('Docs'), cloud('Docs/A.txt')],
        local: ['docs/', 'docs/a.txt', 'docs/b.txt'].map(scanned),
        caseInsensitive: true,
      },
      {
        leftAlone: [],
        remote: ['Docs', 'Docs/A.txt'],
        local: ['Docs', 'Docs/A.txt', 'Docs/b.txt'],
      },
    ],
    [
      'a file in the cloud and a folder here at one path; two files there are a pair',
      { remote: [cloud('a'), cloud('b')], local: [localDir('a'), local('b')] },
      { leftAlone: ['file-and-folder both a'], remote: ['a', 'b'], local: ['a', 'b'] },
    ],
  ])('%s', (_name, v, expected) => {
    const kept = planLeftAlone({
      remote: v.remote ?? [],
      local: v.local ?? [],
      links: v.links ?? [],
      caseInsensitive: v.caseInsensitive ?? false,
    })
    expect({
      leftAlone: kept.leftAlone.map((l) => `${l.reason} ${l.side} ${l.path}`),
      remote: kept.remote.map((i) => i.relPath),
      local: kept.local.map((i) => i.relativePath),
    }).toEqual(expected)
  })
})

describe('checksums the planner needs', () => {
  it.each<[string, Case, string[]]>([
    [
      'none for files whose time is the synced one and unchanged in the cloud',
      {
        local: [local('a.txt')],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', { sha256: SHA('a') })],
      },
      [],
    ],
    [
      'a time moved within the tolerance',
      {
        local: [local('a.txt', 4, T + 1)],
        remote: [cloud('a.txt')],
        entries: [entry('a.txt', { sha256: SHA('a') })],
      },
      ['a.txt'],
    ],
    [
      'a cloud edit over a file with a kept checksum',
      {
        local: [local('a.txt')],
        remote: [cloud('a.txt', { updated_at: 'v2' })],
        entries: [entry('a.txt', { sha256: SHA('a') })],
      },
      ['a.txt'],
    ],
    [
      'an edit on both sides where the cloud gives a SHA-256 of the same size',
      {
        local: [local('a.txt', 4, T + 9000)],
        remote: [cloud('a.txt', { updated_at: 'v2', hash: SHA('a') })],
        entries: [entry('a.txt')],
      },
      ['a.txt'],
    ],
    [
      'another inode at the synced time; an entry without one reads as before',
      {
        local: [
          { ...local('a.txt'), inode: 7 },
          { ...local('b.txt'), inode: 7 },
        ],
        remote: [cloud('a.txt'), cloud('b.txt')],
        entries: [
          entry('a.txt', { sha256: SHA('a'), localInode: 3 }),
          entry('b.txt', { sha256: SHA('b') }),
        ],
      },
      ['a.txt'],
    ],
    [
      'no entry: only where the cloud gives a SHA-256 of the same size',
      {
        local: [local('a.txt'), local('b.txt', 5), local('c.txt')],
        remote: [
          cloud('a.txt', { hash: SHA('a') }),
          cloud('b.txt', { hash: SHA('b') }),
          cloud('c.txt'),
        ],
      },
      ['a.txt'],
    ],
  ])('%s', (_name, c, expected) => {
    expect(wantedChecksums(inputOf(c))).toEqual(expected)
  })
})

describe('moves', () => {
  const moveInput = (c: Case, caseInsensitive = false) => ({ ...inputOf(c), caseInsensitive })

  it.each<[string, Case, boolean, string[]]>([
    [
      'a file renamed in the cloud is renamed here',
      {
        local: [local('a.txt')],
        remote: [cloud('b.txt', { id: 'id:a.txt' })],
        entries: [entry('a.txt')],
      },
      false,
      ['a.txt -> b.txt'],
    ],
    [
      'a folder moved in the cloud moves here with all it holds, as one move',
      {
        local: [localDir('A'), local('A/x.txt'), localDir('B')],
        remote: [
          cloudDir('B'),
          { ...cloudDir('B/A'), entry: { id: 'id:A', name: 'A', type: 'folder' } },
          cloud('B/A/x.txt', { id: 'id:A/x.txt' }),
        ],
        entries: [dirEntry('A'), entry('A/x.txt'), dirEntry('B')],
      },
      false,
      ['A -> B/A'],
    ],
    [
      'a file changed here keeps the ordinary rules',
      {
        local: [local('a.txt', 9)],
        remote: [cloud('b.txt', { id: 'id:a.txt' })],
        entries: [entry('a.txt')],
      },
      false,
      [],
    ],
    [
      'a target taken here keeps the ordinary rules',
      {
        local: [local('a.txt'), local('b.txt')],
        remote: [cloud('b.txt', { id: 'id:a.txt' })],
        entries: [entry('a.txt')],
      },
      false,
      [],
    ],
    [
      'a case-only rename on a disk that ignores case renames nothing',
      {
        local: [local('Photos.txt')],
        remote: [cloud('Photos.txt', { id: 'id:photos.txt' })],
        entries: [entry('photos.txt')],
      },
      true,
      ['photos.txt -> Photos.txt (case only)'],
    ],
    [
      'a case-only rename on a disk that tells case apart is a rename here',
      {
        local: [local('photos.txt')],
        remote: [cloud('Photos.txt', { id: 'id:photos.txt' })],
        entries: [entry('photos.txt')],
      },
      false,
      ['photos.txt -> Photos.txt'],
    ],
    [
      'a folder renamed here and in the cloud takes the cloud name here',
      {
        local: [localDir('B'), local('B/x.txt')],
        remote: [
          { ...cloudDir('C'), entry: { id: 'id:A', name: 'C', type: 'folder' } },
          cloud('C/x.txt', { id: 'id:A/x.txt', updated_at: 'v2' }),
        ],
        entries: [dirEntry('A'), entry('A/x.txt')],
      },
      false,
      ['A -> C (here B)'],
    ],
    [
      'near miss: a folder renamed in the cloud, gone here with no new folder like it, waits',
      {
        local: [localDir('B'), local('B/x.txt', 9)],
        remote: [
          { ...cloudDir('C'), entry: { id: 'id:A', name: 'C', type: 'folder' } },
          cloud('C/x.txt', { id: 'id:A/x.txt' }),
        ],
        entries: [dirEntry('A'), entry('A/x.txt')],
      },
      false,
      [],
    ],
    [
      'a move out of a folder whose listing failed waits',
      {
        local: [localDir('A'), local('A/x.txt')],
        remote: [cloudDir('A'), cloud('x.txt', { id: 'id:A/x.txt' })],
        entries: [dirEntry('A'), entry('A/x.txt')],
        input: { unknownBelow: ['A'] },
      },
      false,
      [],
    ],
  ])('%s', (_name, c, caseInsensitive, expected) => {
    expect(
      planCloudMoves(moveInput(c, caseInsensitive)).map(
        (m) =>
          `${m.from} -> ${m.to.relPath}${m.caseOnly ? ' (case only)' : ''}${
            m.local.relativePath !== m.from && !m.caseOnly ? ` (here ${m.local.relativePath})` : ''
          }`,
      ),
    ).toEqual(expected)
  })

  const held = (prefix: string) => [localDir(prefix), local(`${prefix}/x.txt`)]
  it.each<[string, Case, string[]]>([
    [
      'a folder moved here with just what it held is moved in the cloud',
      {
        local: [localDir('B'), ...held('B/A')],
        remote: [cloudDir('A'), cloud('A/x.txt'), cloudDir('B')],
        entries: [dirEntry('A'), entry('A/x.txt'), dirEntry('B')],
      },
      ['A -> B/A into id:B'],
    ],
    [
      'a folder that holds more is sent as new',
      {
        local: [localDir('B'), ...held('B/A'), local('B/A/new.txt')],
        remote: [cloudDir('A'), cloud('A/x.txt'), cloudDir('B')],
        entries: [dirEntry('A'), entry('A/x.txt'), dirEntry('B')],
      },
      [],
    ],
    [
      'a folder moved into a folder with no cloud folder yet is sent as new',
      {
        local: [localDir('New'), ...held('New/A')],
        remote: [cloudDir('A'), cloud('A/x.txt')],
        entries: [dirEntry('A'), entry('A/x.txt')],
      },
      [],
    ],
    [
      'a folder renamed here with just what it held is renamed in the cloud',
      {
        local: held('B'),
        remote: [cloudDir('A'), cloud('A/x.txt')],
        entries: [dirEntry('A'), entry('A/x.txt')],
      },
      ['A -> B into null'],
    ],
    [
      'a folder renamed here with a file edited on each side is renamed, the edits follow',
      {
        local: [...held('B'), local('B/y.txt', 9), local('B/z.txt')],
        remote: [
          cloudDir('A'),
          cloud('A/x.txt'),
          cloud('A/y.txt'),
          cloud('A/z.txt', { updated_at: 'v2' }),
        ],
        entries: [dirEntry('A'), entry('A/x.txt'), entry('A/y.txt'), entry('A/z.txt')],
      },
      ['A -> B into null'],
    ],
    [
      'near miss: a folder renamed here whose every file changed here is sent as new',
      {
        local: [localDir('B'), local('B/x.txt', 9)],
        remote: [cloudDir('A'), cloud('A/x.txt')],
        entries: [dirEntry('A'), entry('A/x.txt')],
      },
      [],
    ],
    [
      'near miss: an empty folder renamed here is sent as new',
      { local: [localDir('B')], remote: [cloudDir('A')], entries: [dirEntry('A')] },
      [],
    ],
    [
      'a folder renamed into another folder is sent as new',
      {
        local: [localDir('C'), ...held('C/B')],
        remote: [cloudDir('A'), cloud('A/x.txt'), cloudDir('C')],
        entries: [dirEntry('A'), entry('A/x.txt'), dirEntry('C')],
      },
      [],
    ],
    [
      'a new folder two synced folders could be renamed to is neither',
      {
        local: held('B'),
        remote: [cloudDir('A1'), cloud('A1/x.txt'), cloudDir('A2'), cloud('A2/x.txt')],
        entries: [dirEntry('A1'), entry('A1/x.txt'), dirEntry('A2'), entry('A2/x.txt')],
      },
      [],
    ],
    [
      'two folders that could be it: neither is taken',
      {
        local: [localDir('B'), ...held('B/A'), localDir('C'), ...held('C/A')],
        remote: [cloudDir('A'), cloud('A/x.txt'), cloudDir('B'), cloudDir('C')],
        entries: [dirEntry('A'), entry('A/x.txt'), dirEntry('B'), dirEntry('C')],
      },
      [],
    ],
  ])('%s', (_name, c, expected) => {
    expect(
      planFolderMoves(moveInput(c)).map(
        (m) => `${m.from.relativePath} -> ${m.to} into ${String(m.parentId)}`,
      ),
    ).toEqual(expected)
  })

  it.each<[string, Case, string[]]>([
    [
      'a file renamed here whose cloud file is listed at its old path is renamed there',
      {
        local: [localDir('D'), local('D/k.txt')],
        remote: [cloudDir('D'), cloud('D/g.txt')],
        entries: [dirEntry('D'), entry('D/g.txt')],
      },
      ['D/g.txt -> D/k.txt in id:D'],
    ],
    [
      'a file renamed here while edited in the cloud is renamed there, the edit follows',
      {
        local: [local('k.txt')],
        remote: [cloud('g.txt', { updated_at: 'v2', size: 7 })],
        entries: [entry('g.txt')],
      },
      ['g.txt -> k.txt in null'],
    ],
    [
      'near miss: a new file of another size is no rename',
      { local: [local('k.txt', 9)], remote: [cloud('g.txt')], entries: [entry('g.txt')] },
      [],
    ],
    [
      'a file of the same name in another folder is no rename',
      {
        local: [localDir('D'), local('D/g.txt')],
        remote: [cloudDir('D'), cloud('g.txt')],
        entries: [dirEntry('D'), entry('g.txt')],
      },
      [],
    ],
    [
      'two new files that could be it: neither is taken',
      {
        local: [local('k.txt'), local('m.txt')],
        remote: [cloud('g.txt')],
        entries: [entry('g.txt')],
      },
      [],
    ],
    [
      'one new file two synced files could be: neither',
      {
        local: [local('k.txt')],
        remote: [cloud('g.txt'), cloud('h.txt')],
        entries: [entry('g.txt'), entry('h.txt')],
      },
      [],
    ],
    [
      'a pair renames nothing',
      {
        local: [local('k.txt')],
        remote: [cloud('g.txt')],
        entries: [entry('g.txt')],
        input: { root: false },
      },
      [],
    ],
  ])('%s', (_name, c, expected) => {
    expect(
      planFileRenames(moveInput(c)).map(
        (m) => `${m.from.relativePath} -> ${m.to} in ${String(m.parentId)}`,
      ),
    ).toEqual(expected)
  })

  it('a pair moves no folders', () => {
    const c: Case = {
      local: [localDir('B'), ...held('B/A')],
      remote: [cloudDir('A'), cloud('A/x.txt'), cloudDir('B')],
      entries: [dirEntry('A'), entry('A/x.txt'), dirEntry('B')],
      input: { root: false },
    }
    expect(planFolderMoves(moveInput(c))).toEqual([])
  })
})
