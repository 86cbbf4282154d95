import { describe, expect, it } from 'vitest'
import { failureText, type OwnText } from './failureText'

const refused = Object.assign(new Error('Request failed with status code 422'), {
  response: { data: { message: 'Name taken' } },
})
const bare = Object.assign(new Error('Network Error'), { response: { data: '<html>' } })
const plain = { message: 'plain object' }

describe('failureText', () => {
  it.each<[string, unknown, OwnText, string]>([
    ['the service message first', refused, 'none', 'Name taken'],
    ['an Error of its own text', bare, 'errors', 'Network Error'],
    ['an Error without its text', bare, 'none', 'fallback'],
    ['a native text', 'no such file', 'any', 'no such file'],
    ['a native text not taken', 'no such file', 'errors', 'fallback'],
    ['a plain object with a message', plain, 'any', 'plain object'],
    ['a plain object not taken for an Error', plain, 'errors', 'fallback'],
    ['nothing', null, 'any', 'fallback'],
  ])('%s', (_, error, own, expected) => {
    expect(failureText(error, 'fallback', own)).toBe(expected)
  })
})
