import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { RuleList } from './rules.js'

interface Rule {
  id: number
  times: number | null
  path: string
}

describe('RuleList', () => {
  it('uses the oldest match, drops a rule when its uses are spent, keeps an unlimited one', () => {
    const rules = new RuleList<Rule>()
    const twice = rules.add({ times: 2, path: '/a' })
    const always = rules.add({ times: null, path: '/a' })
    const taken = () => rules.take((rule) => rule.path === '/a')?.id
    assert.deepEqual(
      [taken(), taken(), taken(), taken()],
      [twice.id, twice.id, always.id, always.id],
    )
    assert.deepEqual(rules.list(), [{ id: always.id, times: null, path: '/a' }])
    assert.equal(
      rules.take((rule) => rule.path === '/b'),
      undefined,
    )
  })

  it('numbers rules on across removal and clearing', () => {
    const rules = new RuleList<Rule>()
    const first = rules.add({ times: 1, path: '/' })
    assert.equal(rules.remove(first.id), true)
    assert.equal(rules.remove(first.id), false)
    rules.add({ times: 1, path: '/' })
    rules.clear()
    assert.deepEqual(rules.list(), [])
    assert.deepEqual(rules.add({ times: 1, path: '/' }), { id: 3, times: 1, path: '/' })
  })
})
