import { describe, expect, it } from 'vitest'
import { SyncEngine } from './engine'
import { createNodeHost } from './harness/nodeHost'

const engine = () => new SyncEngine(createNodeHost({ storage: new Map() }))

describe('conflicted copy names', () => {
  const at = (hours: number, minutes: number) => new Date(2024, 5, 9, hours, minutes).getTime()
  const utcDate = (time: number) => new Date(time).toISOString().slice(0, 10)

  it.each([
    ['q3.xlsx', at(14, 7), 1, `q3 (Conflicted Copy ${utcDate(at(14, 7))} 14-7).xlsx`],
    ['Notes.md', at(7, 3), 1, `Notes (Conflicted Copy ${utcDate(at(7, 3))} 7-3).md`],
    ['Notes.md', at(23, 59), 1, `Notes (Conflicted Copy ${utcDate(at(23, 59))} 23-59).md`],
    // East of UTC, a copy made just after local midnight carries the UTC date of the day before.
    ['Notes.md', at(0, 30), 1, `Notes (Conflicted Copy ${utcDate(at(0, 30))} 0-30).md`],
    ['readme', at(9, 5), 1, `readme (Conflicted Copy ${utcDate(at(9, 5))} 9-5)`],
    ['.env', at(9, 5), 1, `.env (Conflicted Copy ${utcDate(at(9, 5))} 9-5)`],
    ['a.txt', at(9, 5), 2, `a (Conflicted Copy ${utcDate(at(9, 5))} 9-5 2).txt`],
  ])('%s at %d (attempt %d) is %s', (name, time, attempt, copy) => {
    expect(engine().conflictCopyName(name, time, attempt)).toBe(copy)
  })
})
