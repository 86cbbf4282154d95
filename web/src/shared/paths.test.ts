import { describe, expect, it } from 'vitest'
import { lastSegment } from './paths'

describe('lastSegment', () => {
  it.each([
    ['Documents/a.txt', 'a.txt'],
    ['a.txt', 'a.txt'],
    ['/home/u/Photos/', 'Photos'],
    ['C:\\Users\\u\\b.txt', 'b.txt'],
    ['mixed\\dir/c.txt', 'c.txt'],
    ['/', ''],
    ['', ''],
  ])('%j is %j', (path, name) => {
    expect(lastSegment(path)).toBe(name)
  })
})
