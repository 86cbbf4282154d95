import { describe, expect, it } from 'vitest'
import {
  pickLinkShare,
  readRerollToken,
  readShareAnswer,
  readShareLink,
  readShareList,
  SHARE_PASSWORD_MARK,
  type ShareLink,
} from './shares'

const link = (fields: Partial<ShareLink> & { id: ShareLink['id'] }): ShareLink => ({
  token: 't',
  permission: 'view',
  expires_at: null,
  user_id: null,
  ...fields,
})

describe('share answers', () => {
  it.each([
    [
      'a protected link: the password read as the marker, never its text',
      {
        id: 3,
        token: 'abc',
        permission: 'edit',
        password: 'hunter22',
        expires_at: '2026-01-02T00:00:00Z',
        user_id: null,
        is_active: true,
      },
      {
        id: 3,
        token: 'abc',
        permission: 'edit',
        password: SHARE_PASSWORD_MARK,
        expires_at: '2026-01-02T00:00:00Z',
        user_id: null,
        is_active: true,
      },
    ],
    [
      'an open link with odd fields',
      { id: '4', token: 5, permission: 'owner', password: '', expires_at: '', user_id: 7 },
      { id: '4', token: '', permission: 'view', expires_at: null, user_id: 7 },
    ],
    ['a record without an id', { token: 'abc' }, null],
    ['no record', 'abc', null],
  ])('reads %s', (_, raw, expected) => {
    expect(readShareLink(raw)).toEqual(expected)
  })

  it('reads the list bare or under shares, skipping what is no share', () => {
    const raw = [{ id: 1, token: 'a' }, null, { token: 'b' }]
    expect(readShareList(raw).map((s) => s.id)).toEqual([1])
    expect(readShareList({ shares: raw }).map((s) => s.id)).toEqual([1])
    expect(readShareList({ data: raw })).toEqual([])
    expect(readShareList(null)).toEqual([])
  })

  it('reads the share of an answer and the token of a reroll', () => {
    expect(readShareAnswer({ share: { id: 1, token: 'a' } })?.token).toBe('a')
    expect(readShareAnswer({ id: 1, token: 'a' })).toBeNull()
    expect(readRerollToken({ share: { token: 'new' }, token: 'other' })).toBe('new')
    expect(readRerollToken({ token: 'top' })).toBe('top')
    expect(readRerollToken({ share: { token: '' } })).toBeNull()
  })

  it('takes the first share with no person, a token and not switched off as the link', () => {
    const shares = [
      link({ id: 1, user_id: 9 }),
      link({ id: 2, token: '' }),
      link({ id: 3, is_active: false }),
      link({ id: 4 }),
      link({ id: 5 }),
    ]
    expect(pickLinkShare(shares)?.id).toBe(4)
    expect(pickLinkShare(shares.slice(0, 3))).toBeUndefined()
  })
})
