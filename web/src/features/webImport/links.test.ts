import { describe, expect, it } from 'vitest'
import {
  authNeed,
  isBlocked,
  linkLabel,
  needsDaemon,
  normaliseLink,
  splitPieces,
  titleOf,
  type WebImportLink,
} from './links'

describe('normalising a piece of text', () => {
  it.each([
    ['@bob', true, 'https://www.instagram.com/bob/'],
    ['  a.com/x  ', true, 'https://a.com/x'],
    ['https://media.example/v/clip.mp4?x=1', true, 'https://media.example/v/clip.mp4?x=1'],
    ['http://www.site.test', true, 'http://www.site.test'],
    ['@', false, '@'],
    ['@bob/posts', false, '@bob/posts'],
    ['/x', false, '/x'],
    ['ftp://z.example/a', false, 'ftp://z.example/a'],
    ['localhost', false, 'localhost'],
    ['https://localhost/a', false, 'https://localhost/a'],
    ['   ', false, ''],
  ])('%j → valid %s, %s', (text, valid, url) => {
    expect(normaliseLink(text)).toEqual({ valid, url })
  })

  it('splits on runs of white space and commas', () => {
    expect(splitPieces(' a.com/x,\n @bob ,, ftp://z\t')).toEqual(['a.com/x', '@bob', 'ftp://z'])
  })
})

describe('routing a link', () => {
  const none = { tarvo_available: true, tarvo_hosts: [] }
  const listed = { tarvo_available: true, tarvo_hosts: ['TikTok.com'] }
  const missing = { tarvo_available: false, tarvo_hosts: ['tiktok.com'] }
  it.each([
    ['a built-in host, no list', 'https://www.youtube.com/watch?v=1', none, true, false],
    ['a plain file, no list', 'https://files.example/a.zip', none, false, false],
    [
      'the list wins over the built-in one',
      'https://www.youtube.com/watch?v=1',
      listed,
      false,
      false,
    ],
    [
      'a listed host, compared lower-cased',
      'https://WWW.TIKTOK.COM/@a/video/1',
      listed,
      true,
      false,
    ],
    ['a listed host without the scraper', 'https://www.tiktok.com/@a', missing, true, true],
    ['another host without the scraper', 'https://files.example/a.zip', missing, false, false],
    [
      'no scraper but no list',
      'https://www.youtube.com/x',
      { ...none, tarvo_available: false },
      true,
      false,
    ],
    ['an address that does not parse', 'not a url', none, false, false],
  ])('%s', (_what, url, capabilities, daemon, blocked) => {
    expect(needsDaemon(url, capabilities)).toBe(daemon)
    expect(isBlocked(url, capabilities)).toBe(blocked)
  })
})

describe('what an answer asks for', () => {
  it.each([
    [
      { requires_auth_provider: 'instagram' },
      undefined,
      { provider: 'instagram', status: 'missing' },
    ],
    [
      { requires_auth_provider: 'x', auth_status: 'expired' },
      undefined,
      { provider: 'x', status: 'expired' },
    ],
    [
      undefined,
      'Instagram profiles like this one need it',
      { provider: 'instagram', status: 'missing' },
    ],
    [
      undefined,
      'Your session in Web Imports has expired',
      { provider: 'instagram', status: 'expired' },
    ],
    [undefined, 'Not found', null],
  ])('%j %j', (answer, error, need) => {
    expect(authNeed(answer, error)).toEqual(need)
  })
})

describe('texts of a link', () => {
  const link = (fields: Partial<WebImportLink>): WebImportLink => ({
    id: 'link-1',
    raw: 'raw text',
    url: 'https://www.a.example/v/1',
    status: 'inspecting',
    ...fields,
  })
  it.each([
    [link({ status: 'verified', result: { title: 'Clip' } }), 'Clip'],
    [link({}), 'a.example/v/1'],
    [link({ url: 'https://www.a.example/' }), 'a.example'],
    [link({ status: 'invalid', url: '/x', raw: '/x ' }), '/x '],
  ])('chip %#', (l, text) => expect(linkLabel(l)).toBe(text))

  it.each([
    ['https://m.example/v/clip%20one.mp4?x=1', 'clip one.mp4'],
    ['https://m.example/', 'https://m.example/'],
    ['nonsense', 'nonsense'],
  ])('title of %s', (address, title) => expect(titleOf(address)).toBe(title))
})
