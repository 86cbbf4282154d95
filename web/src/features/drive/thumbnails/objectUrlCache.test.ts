import { describe, expect, it, vi } from 'vitest'
import { ObjectUrlCache } from './objectUrlCache'

function cache(max?: number) {
  const revoke = vi.fn<(url: string) => void>()
  return { urls: new ObjectUrlCache(max, revoke), revoke }
}

describe('ObjectUrlCache', () => {
  it('has room for 250 by default, and the 251st evicts the first inserted even just read', () => {
    const { urls, revoke } = cache()
    expect(urls.maxEntries).toBe(250)
    for (let i = 1; i <= 250; i++) urls.set(`k${i}`, `blob:${i}`)
    expect(urls.get('k1')).toBe('blob:1')
    urls.set('k251', 'blob:251')
    expect([urls.has('k1'), urls.has('k2'), urls.size]).toEqual([false, true, 250])
    expect(revoke.mock.calls).toEqual([['blob:1']])
  })

  it.each([
    ['replacement by another value', (c: ObjectUrlCache) => c.set('a', 'blob:a2'), ['blob:a']],
    ['replacement by the same value', (c: ObjectUrlCache) => c.set('a', 'blob:a'), []],
    ['delete', (c: ObjectUrlCache) => c.delete('a'), ['blob:a']],
    ['delete of a missing key', (c: ObjectUrlCache) => c.delete('zz'), []],
    ['clear', (c: ObjectUrlCache) => c.clear(), ['blob:a', 'blob:b']],
  ])('revokes object URLs that leave by %s, and never plain addresses', (_, act, revoked) => {
    const { urls, revoke } = cache(5)
    urls.set('a', 'blob:a')
    urls.set('b', 'blob:b')
    urls.set('plain', 'https://cdn.example.test/t.webp')
    act(urls)
    expect(revoke.mock.calls.flat()).toEqual(revoked)
  })

  it('gives a replaced entry the newest place', () => {
    const { urls, revoke } = cache(2)
    urls.set('a', 'blob:a')
    urls.set('b', 'https://x.test/b')
    urls.set('a', 'blob:a2')
    urls.set('c', 'blob:c')
    expect(urls.keys()).toEqual(['a', 'c'])
    expect(revoke.mock.calls.flat()).toEqual(['blob:a'])
  })
})
