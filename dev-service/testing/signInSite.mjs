// A stand-in for Instagram's sign-in pages, on a free loopback port in the test's own process:
// the sign-in form at /accounts/login/, whose posting with the account's user name sets
// `sessionid` and `ds_user_id`, and the account endpoint that a signed-in page asks with the
// web-app id. The form reports what its user-name field holds as it is typed (`fields`), so a
// test that types into the window can read the field back before it submits. With
// `options.startsDownload` set, the sign-in page starts the download of /__download; with
// `options.accountDelayMs`, the account endpoint answers that much later (a slow site).
import { randomBytes } from 'node:crypto'
import { createServer } from 'node:http'

export const SITE_APP_ID = '100000000000042'

const LOGIN_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Instagram</title>
<style>
  body { font-family: sans-serif; background: #fafafa; display: flex; justify-content: center; }
  form { margin-top: 80px; background: #fff; border: 1px solid #dbdbdb; padding: 32px;
         display: flex; flex-direction: column; gap: 10px; width: 260px; }
  input, button { font-size: 15px; padding: 8px; }
</style></head>
<body><form method="post" action="/accounts/login/">
  <h1>Instagram</h1>
  <input id="username" name="username" autofocus placeholder="Username">
  <input id="password" name="password" type="password" placeholder="Password">
  <button id="login" type="submit">Log in</button>
</form>
<script>
  const field = document.getElementById('username')
  field.addEventListener('input', () =>
    fetch('/__field', { method: 'POST', body: new URLSearchParams({ username: field.value }) }))
</script></body></html>`

const HOME_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Instagram</title></head>
<body><p id="home">Signed in.</p></body></html>`

const cookiesOf = (req) =>
  Object.fromEntries(
    (req.headers.cookie ?? '')
      .split(';')
      .map((c) => c.trim().split('='))
      .filter(([name]) => name)
      .map(([name, ...value]) => [name, value.join('=')]),
  )

/**
 * Starts the site; `account` is who signs in. Resolves with its `origin` ("http://127.0.0.1:PORT"),
 * the sessions it handed out, the requests it saw, the form's `fields` and `stop`.
 */
export function startSignInSite({
  account = { username: 'alice', pk: 4242, profile_pic_url: null },
  appId = SITE_APP_ID,
} = {}) {
  const sessions = new Map() // sessionid → account
  const requests = []
  const fields = { username: null }
  const options = { startsDownload: false }
  const formOf = (req) =>
    new Promise((done) => {
      let body = ''
      req.setEncoding('utf8')
      req.on('data', (chunk) => (body += chunk))
      req.on('end', () => done(new URLSearchParams(body)))
    })
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://site')
    requests.push({ method: req.method, path: url.pathname, headers: req.headers })
    const send = (status, type, body, headers = {}) => {
      res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...headers })
      res.end(body)
    }
    if (url.pathname === '/accounts/login/' && req.method === 'GET') {
      const download = `<script>location.href = '/__download'</script>`
      return send(
        200,
        'text/html; charset=utf-8',
        options.startsDownload ? LOGIN_PAGE.replace('</body>', `${download}</body>`) : LOGIN_PAGE,
      )
    }
    if (url.pathname === '/__download') {
      return send(200, 'application/octet-stream', 'planted-download-bytes', {
        'content-disposition': 'attachment; filename="planted.bin"',
      })
    }
    if (url.pathname === '/__field' && req.method === 'POST') {
      formOf(req).then((form) => {
        fields.username = form.get('username')
        send(204, 'text/plain', '')
      })
      return
    }
    if (url.pathname === '/accounts/login/' && req.method === 'POST') {
      formOf(req).then((form) => {
        // Another user name is a failed sign-in: the form again, no session.
        if (form.get('username') !== account.username) {
          return send(200, 'text/html; charset=utf-8', LOGIN_PAGE)
        }
        const session = randomBytes(12).toString('hex')
        sessions.set(session, account)
        res.writeHead(302, {
          location: '/',
          'set-cookie': [
            `sessionid=${session}; Path=/; HttpOnly; SameSite=Lax`,
            `ds_user_id=${account.pk}; Path=/; SameSite=Lax`,
            `csrftoken=${randomBytes(8).toString('hex')}; Path=/; SameSite=Lax`,
          ],
        })
        res.end()
      })
      return
    }
    if (url.pathname === '/api/v1/accounts/current_user/') {
      const who = sessions.get(cookiesOf(req).sessionid)
      if (!who || req.headers['x-ig-app-id'] !== appId) {
        return send(401, 'application/json', JSON.stringify({ status: 'fail' }))
      }
      const user = { username: who.username, profile_pic_url: who.profile_pic_url, pk: who.pk }
      const answer = () => send(200, 'application/json', JSON.stringify({ user, status: 'ok' }))
      if (options.accountDelayMs) return void setTimeout(answer, options.accountDelayMs)
      return answer()
    }
    if (url.pathname === '/') return send(200, 'text/html; charset=utf-8', HOME_PAGE)
    send(404, 'text/plain', 'not found')
  })
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const origin = `http://127.0.0.1:${server.address().port}`
      resolve({
        origin,
        sessions,
        requests,
        fields,
        options,
        // The capture's settings for a run against this site.
        env: {
          VANTORY_INSTAGRAM_WEB_ORIGIN: origin,
          VANTORY_INSTAGRAM_BARE_ORIGIN: origin,
          VANTORY_INSTAGRAM_API_ORIGIN: origin,
          VANTORY_INSTAGRAM_BASE_DOMAIN: '127.0.0.1',
          VANTORY_INSTAGRAM_APP_ID: appId,
        },
        stop: () => new Promise((done) => server.close(() => done())),
      })
    })
  })
}
