import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signedFetch, signIn, type SignedInit } from './testSupport.js'

const API = '/api/client/v1/drive/duplicates'
// Answers are read loosely; the assertions check their shape.
type Body = Record<string, any>

const sha = (text: string) => createHash('sha256').update(text).digest('hex')
const X = 'xxxxxx'
const Y = 'yy'
const at = (minute: number) => new Date(Date.UTC(2026, 0, 1, 0, minute)).toISOString()

// X: three copies, names and folders differ. Y: two copies of one name in two folders. The
// vault's and the trash's copies of X count for nothing.
const SEED = {
  entries: [
    {
      name: 'Docs',
      children: [
        { name: 'x2.txt', content: X, created_at: at(2) },
        { name: 'x3.txt', content: X, created_at: at(3) },
        { name: 'y.txt', content: Y, created_at: at(5) },
      ],
    },
    { name: 'x1.txt', content: X, created_at: at(1) },
    { name: 'y.txt', content: Y, created_at: at(4) },
    { name: 'unique.txt', content: 'only one' },
    { name: 'hidden.txt', content: X, is_vault: true },
    { name: 'gone.txt', content: X },
  ],
}

describe('duplicates', () => {
  let server: RunningServer
  let token = ''
  const call = async (path: string, init: SignedInit = {}) => {
    const res = await signedFetch(server.url, API + path, { token, ...init })
    return { status: res.status, body: (await res.json()) as Body }
  }
  const post = (path: string, json: unknown) => call(path, { method: 'POST', json })
  const admin = (method: string, path: string, body?: unknown) =>
    adminCall(server.url, method, path, body) as Promise<Body>
  /** The names of the files of the drive (trash included) whose content is `text`. */
  const holding = async (text: string) =>
    (await admin('GET', 'drive')).entries
      .filter((e: Body) => e.sha256 === sha(text))
      .map((e: Body) => e.name)
      .sort()

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
  })
  after(() => server.close())
  beforeEach(async () => {
    await admin('PUT', 'drive', SEED)
    const { entries } = await admin('GET', 'drive')
    const gone = entries.find((e: Body) => e.name === 'gone.txt').id
    const trashed = await signedFetch(server.url, '/api/client/v1/drive/entries', {
      method: 'DELETE',
      token,
      json: { ids: [gone], permanent: false },
    })
    assert.equal(trashed.status, 200)
  })

  it('groups live files by content, oldest first, with what removing the copies frees', async () => {
    const { status, body } = await call('?filter_diff_name=0')
    assert.equal(status, 200)
    assert.deepEqual(
      body.data.map((g: Body) => [
        g.checksum,
        g.phase,
        g.count,
        g.original.name,
        g.duplicates.map((d: Body) => d.name),
        g.reclaimable_size,
      ]),
      [
        [sha(X), 'checksum', 3, 'x1.txt', ['x2.txt', 'x3.txt'], 12],
        [sha(Y), 'checksum', 2, 'y.txt', ['y.txt'], 2],
      ],
    )
    assert.equal(body.data[1].duplicates[0].parent_name, 'Docs')
    assert.deepEqual(body.meta, {
      current_page: 1,
      last_page: 1,
      per_page: 10,
      total: 2,
      reclaimable_bytes: 14,
    })
  })

  const cases: [string, string, string[]][] = [
    ['different names only', 'filter_diff_name=1', [X]],
    ['same name only', 'filter_diff_name=0&filter_same_name=1', [Y]],
    ['different folder only', 'filter_diff_name=0&filter_diff_folder=1', [X, Y]],
    ['same name in different folders', 'filter_same_name=1&filter_diff_folder=1', [Y]],
    ['count, high to low', 'filter_diff_name=0&sort=count_desc', [X, Y]],
    ['newest first', 'filter_diff_name=0&sort=newest', [Y, X]],
    ['oldest first', 'filter_diff_name=0&sort=oldest', [X, Y]],
    ['the thumbnail phase, which compares nothing here', 'phase=thumbnail&filter_diff_name=0', []],
  ]
  for (const [what, query, contents] of cases) {
    it(`filters and sorts: ${what}`, async () => {
      const { body } = await call(`?${query}`)
      assert.deepEqual(
        body.data.map((g: Body) => g.checksum),
        contents.map(sha),
      )
    })
  }

  it('pages the groups and refuses an unknown phase or sort', async () => {
    const second = await call('?filter_diff_name=0&per_page=1&page=2')
    assert.deepEqual(
      second.body.data.map((g: Body) => g.checksum),
      [sha(Y)],
    )
    assert.equal(second.body.meta.last_page, 2)
    assert.equal((await call('?phase=fuzzy')).status, 422)
    assert.equal((await call('?sort=random')).status, 422)
  })

  const actions: [string, string, Body, string[], string[]][] = [
    [
      'keep the oldest',
      '/keep-oldest',
      { checksum: sha(X), phase: 'checksum' },
      ['gone.txt', 'hidden.txt', 'x1.txt'],
      ['Docs/y.txt', 'y.txt'],
    ],
    [
      'delete the newest',
      '/delete-newest',
      { checksum: sha(X), phase: 'visual' },
      ['gone.txt', 'hidden.txt', 'x1.txt', 'x2.txt'],
      ['Docs/y.txt', 'y.txt'],
    ],
    [
      'purge',
      '/purge',
      { checksum: sha(X), phase: 'checksum' },
      ['gone.txt', 'hidden.txt'],
      ['Docs/y.txt', 'y.txt'],
    ],
    [
      'batch keep the oldest',
      '/batch',
      {
        action: 'keep_oldest',
        groups: [
          { checksum: sha(X), phase: 'checksum' },
          { checksum: sha(Y), phase: 'checksum' },
        ],
      },
      ['gone.txt', 'hidden.txt', 'x1.txt'],
      ['y.txt'],
    ],
    [
      'batch purge',
      '/batch',
      {
        action: 'purge',
        groups: [
          { checksum: sha(Y), phase: 'checksum' },
          { checksum: sha(Y), phase: 'checksum' },
        ],
      },
      ['gone.txt', 'hidden.txt', 'x1.txt', 'x2.txt', 'x3.txt'],
      [],
    ],
  ]
  for (const [what, path, body, leftX, leftY] of actions) {
    it(`removes copies for good: ${what}`, async () => {
      const { status } = await post(path, body)
      assert.equal(status, 200)
      assert.deepEqual(await holding(X), leftX)
      const { entries } = await admin('GET', 'drive')
      const docs = entries.find((e: Body) => e.name === 'Docs').id
      assert.deepEqual(
        entries
          .filter((e: Body) => e.sha256 === sha(Y))
          .map((e: Body) => (e.parent_id === docs ? `Docs/${e.name}` : e.name))
          .sort(),
        leftY,
      )
    })
  }

  it('keeps only the file asked for and removes the other copies of its content', async () => {
    const { entries } = await admin('GET', 'drive')
    const x3 = entries.find((e: Body) => e.name === 'x3.txt').id
    const { status, body } = await post('/keep-only', { entry_id: String(x3), phase: 'checksum' })
    assert.equal(status, 200)
    assert.deepEqual(body, { deleted: 2, freed_bytes: 12 })
    assert.deepEqual(await holding(X), ['gone.txt', 'hidden.txt', 'x3.txt'])
    const unique = entries.find((e: Body) => e.name === 'unique.txt').id
    assert.equal((await post('/keep-only', { entry_id: unique, phase: 'checksum' })).status, 404)
  })

  it('refuses an unknown group or a body without a phase, and deletes nothing', async () => {
    assert.equal((await post('/purge', { checksum: sha('none'), phase: 'checksum' })).status, 404)
    assert.equal((await post('/purge', { checksum: sha(X) })).status, 422)
    assert.equal((await post('/batch', { action: 'erase', groups: [] })).status, 422)
    assert.deepEqual(await holding(X), ['gone.txt', 'hidden.txt', 'x1.txt', 'x2.txt', 'x3.txt'])
  })

  it('measures the used storage on the stored files, the trash included', async () => {
    const user = async () =>
      ((await (await signedFetch(server.url, '/api/client/v1/user', { token })).json()) as Body)
        .data
    const sizes = async () =>
      (await admin('GET', 'drive')).entries
        .filter((e: Body) => e.type !== 'folder')
        .reduce((sum: number, e: Body) => sum + Buffer.byteLength(e.content), 0)
    const before = await sizes()
    assert.equal(before, 6 * 5 + 2 * 2 + 'only one'.length)
    assert.equal((await user()).used_storage, before)
    await post('/purge', { checksum: sha(X), phase: 'checksum' })
    assert.equal((await user()).used_storage, before - 18)
  })
})
