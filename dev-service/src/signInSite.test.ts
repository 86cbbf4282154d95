import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
// @ts-expect-error: a plain module of the test tools, without types
import { SITE_APP_ID, startSignInSite } from '../testing/signInSite.mjs'

describe('the stand-in sign-in site', () => {
  let site: {
    origin: string
    sessions: Map<string, unknown>
    fields: { username: string | null }
    stop: () => Promise<void>
  }
  before(async () => {
    site = await startSignInSite({ account: { username: 'alice', pk: 42, profile_pic_url: null } })
  })
  after(() => site.stop())

  it('sets the session cookies on sign-in and answers the account to that session', async () => {
    const form = await fetch(`${site.origin}/accounts/login/`)
    assert.match(await form.text(), /<form method="post"/)
    const posted = await fetch(`${site.origin}/accounts/login/`, {
      method: 'POST',
      body: 'username=alice&password=x',
      redirect: 'manual',
    })
    assert.equal(posted.status, 302)
    const cookies = posted.headers.getSetCookie().map((c) => c.split(';')[0] ?? '')
    const session = cookies.find((c) => c.startsWith('sessionid='))!
    assert.ok(cookies.includes('ds_user_id=42'))
    const account = (headers: Record<string, string>) =>
      fetch(`${site.origin}/api/v1/accounts/current_user/?edit=true`, { headers })
    assert.equal((await account({ cookie: session })).status, 401, 'the app id is needed')
    const answer = await account({ cookie: session, 'x-ig-app-id': SITE_APP_ID })
    assert.deepEqual(((await answer.json()) as { user: unknown }).user, {
      username: 'alice',
      profile_pic_url: null,
      pk: 42,
    })
    assert.equal((await account({ 'x-ig-app-id': SITE_APP_ID })).status, 401)
  })

  it('refuses another user name, and reports what the field holds', async () => {
    const before = site.sessions.size
    for (const username of ['', 'alicealice', 'alic']) {
      const posted = await fetch(`${site.origin}/accounts/login/`, {
        method: 'POST',
        body: new URLSearchParams({ username, password: 'x' }),
        redirect: 'manual',
      })
      assert.equal(posted.status, 200, username)
      assert.match(await posted.text(), /<form method="post"/)
      assert.equal(posted.headers.getSetCookie().length, 0)
    }
    assert.equal(site.sessions.size, before)
    const typed = await fetch(`${site.origin}/__field`, {
      method: 'POST',
      body: new URLSearchParams({ username: 'ali' }),
    })
    assert.equal(typed.status, 204)
    assert.equal(site.fields.username, 'ali')
  })
})
