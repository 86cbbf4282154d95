// The driver client against a scripted WebDriver: which answers to a script call are asked again.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { once } from 'node:events'
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { makeHome } from './harness.mjs'
import { AppSession } from './webdriver.mjs'

const UNPARSED = {
  error: 'unknown error',
  message: 'Could not parse script result',
}

// A WebDriver whose script commands answer `answers` in turn (the last one from then on);
// records every script command it was sent.
async function scriptedDriver(answers) {
  const asked = []
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      asked.push({ path: req.url, body: JSON.parse(body || 'null') })
      const answer = answers[Math.min(asked.length, answers.length) - 1]
      res.setHeader('content-type', 'application/json')
      res.end(JSON.stringify({ value: answer }))
    })
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const session = new AppSession({}, { home: { dir: '/nonexistent' } })
  session.base = `http://127.0.0.1:${server.address().port}`
  session.id = 'scripted'
  return { session, asked, stop: () => new Promise((r) => server.close(r)) }
}

test('a script call is asked again only while the driver cannot parse its result', async (t) => {
  const rows = [
    {
      call: 'execute',
      run: (s) => s.execute('return 42'),
      path: '/session/scripted/execute/sync',
      result: 42,
    },
    {
      call: 'evaluate',
      run: (s) => s.evaluate(undefined, 'return 42'),
      path: '/session/scripted/execute/async',
      result: { value: 42 },
      answer: 42,
    },
  ]
  for (const row of rows) {
    await t.test(`${row.call}: the result once the driver can parse it`, async () => {
      const driver = await scriptedDriver([UNPARSED, UNPARSED, row.result])
      try {
        assert.equal(await row.run(driver.session), row.answer ?? row.result)
        assert.equal(driver.asked.length, 3)
        assert.ok(driver.asked.every((a) => a.path === row.path))
      } finally {
        await driver.stop()
      }
    })
    await t.test(`${row.call}: another error of the script is not asked again`, async () => {
      const driver = await scriptedDriver([
        { error: 'javascript error', message: 'ReferenceError: nope is not defined' },
        row.result,
      ])
      try {
        await assert.rejects(row.run(driver.session), /javascript error: ReferenceError/)
        assert.equal(driver.asked.length, 1)
      } finally {
        await driver.stop()
      }
    })
  }
})

test('a script call whose result is never parsed names the call when its budget is spent', async () => {
  const driver = await scriptedDriver([UNPARSED])
  try {
    await assert.rejects(
      driver.session.execute('return  document.title', [], undefined, { timeoutMs: 2000 }),
      /^Error: execute in the current window \(return document\.title\): the driver could not parse its result, asked \d+ times in 2000 ms$/,
    )
    // However loaded the machine, at least the first answer was taken as one to ask again on.
    assert.ok(driver.asked.length >= 1)
  } finally {
    await driver.stop()
  }
})

// A stand-in for WebKitWebDriver: it answers its status, then a new session as `answers` says,
// one a start (`hang`: the inspector line is written and no answer comes; `refuse`: an error at
// once; `slow`: another line, and a session a second later; `ok`: a session with no windows),
// and records each start in `starts`.
function fakeDriver(dir, answers) {
  const program = join(dir, 'fake-driver.mjs')
  const starts = join(dir, 'starts')
  writeFileSync(
    program,
    `#!/usr/bin/env node
import { appendFileSync, existsSync, readFileSync } from 'node:fs'
import { createServer } from 'node:http'
const answers = ${JSON.stringify(answers)}
const port = Number(process.argv.find((a) => a.startsWith('--port=')).slice(7))
const start = existsSync(${JSON.stringify(starts)})
  ? readFileSync(${JSON.stringify(starts)}, 'utf8').split('\\n').filter(Boolean).length
  : 0
const answer = answers[Math.min(start, answers.length - 1)]
const reply = (res, value) => res.end(JSON.stringify({ value }))
createServer((req, res) => {
  if (req.url === '/status') return reply(res, { ready: true })
  if (req.method === 'POST' && req.url === '/session') {
    appendFileSync(${JSON.stringify(starts)}, answer + '\\n')
    if (answer === 'hang') {
      process.stderr.write('** (vantory:1): WARNING **: Failed to start remote inspector server on 127.0.0.1:9: Error binding to address 127.0.0.1:9: Address already in use\\n')
      return
    }
    if (answer === 'refuse') return reply(res, { error: 'session not created', message: 'no browser' })
    if (answer === 'slow') {
      process.stderr.write('** (vantory:1): WARNING **: something else\\n')
      return setTimeout(() => reply(res, { sessionId: 'fake' }), 1000)
    }
    return reply(res, { sessionId: 'fake' })
  }
  if (req.url === '/session/fake/window/handles') return reply(res, [])
  reply(res, null)
}).listen(port, '127.0.0.1')
`,
  )
  chmodSync(program, 0o755)
  return {
    program,
    starts: () =>
      existsSync(starts) ? readFileSync(starts, 'utf8').split('\n').filter(Boolean) : [],
  }
}

test('a start whose app cannot take the inspector port is started again; another failure is not', async (t) => {
  const home = makeHome()
  t.after(() => home.remove())
  await t.test('an app that could not listen on its inspector port: started again', async () => {
    const driver = fakeDriver(home.dir, ['hang', 'hang', 'ok'])
    const session = new AppSession({}, { home })
    session.driverProgram = driver.program
    try {
      await session.open()
      assert.deepEqual(driver.starts(), ['hang', 'hang', 'ok'])
      assert.equal(session.id, 'fake')
    } finally {
      await session.close()
    }
  })
  await t.test('a slow start with other lines on standard error: waited for', async () => {
    writeFileSync(join(home.dir, 'starts'), '')
    const driver = fakeDriver(home.dir, ['slow', 'ok'])
    const session = new AppSession({}, { home })
    session.driverProgram = driver.program
    try {
      await session.open()
      assert.deepEqual(driver.starts(), ['slow'])
    } finally {
      await session.close()
    }
  })
  await t.test(
    'a session refused for another reason: not started again, the start state said',
    async () => {
      writeFileSync(join(home.dir, 'starts'), '')
      const driver = fakeDriver(home.dir, ['refuse', 'ok'])
      const session = new AppSession({}, { home })
      session.driverProgram = driver.program
      try {
        await assert.rejects(
          session.open(),
          /session not created: no browser; the app's exit code: none/,
        )
        assert.deepEqual(driver.starts(), ['refuse'])
      } finally {
        await session.close()
      }
    },
  )
})
