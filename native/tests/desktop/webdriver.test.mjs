// The driver client against a scripted WebDriver: which answers to a script call are asked again.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { once } from 'node:events'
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
      driver.session.execute('return  document.title', [], undefined, { timeoutMs: 1000 }),
      /^Error: execute in the current window \(return document\.title\): the driver could not parse its result, asked \d+ times in 1000 ms$/,
    )
    assert.ok(driver.asked.length > 1)
  } finally {
    await driver.stop()
  }
})
