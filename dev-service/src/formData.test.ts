import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { formBoundary, parseForm } from './formData.js'

const parse = (text: string, boundary = 'XyZ') => {
  const parts = parseForm(Buffer.from(text, 'utf8'), boundary)
  return parts?.map((p) => [p.name, p.filename, p.contentType, p.data.toString('utf8')])
}

describe('form bodies', () => {
  it('reads the boundary of form content types only', () => {
    for (const [type, boundary] of [
      ['multipart/form-data; boundary=----WebKitFormBoundaryA1', '----WebKitFormBoundaryA1'],
      ['Multipart/Form-Data; charset=utf-8; boundary="a b:c"', 'a b:c'],
      ['multipart/form-data', null],
      ['multipart/mixed; boundary=x', null],
      ['application/json', null],
    ] as const) {
      assert.equal(formBoundary(type), boundary, type)
    }
  })

  it('parses fields and files, names escaped as browsers do', () => {
    const body =
      'preamble\r\n--XyZ\r\n' +
      'Content-Disposition: form-data; name="index"\r\n\r\n3\r\n' +
      '--XyZ  \r\n' +
      'content-disposition: form-data; name="file"; filename="a%22b;c.txt"\r\n' +
      'Content-Type: text/plain\r\n\r\n' +
      'x\r\n--Xy\r\n--XyZ\r\n' +
      'Content-Disposition: form-data; name="f2"; filename="x"; filename*=UTF-8\'\'%C3%BC.txt\r\n\r\n' +
      '\r\n--XyZ--\r\nepilogue'
    assert.deepEqual(parse(body), [
      ['index', null, null, '3'],
      ['file', 'a"b;c.txt', 'text/plain', 'x\r\n--Xy'],
      ['f2', 'ü.txt', null, ''],
    ])
  })

  it('refuses malformed bodies', () => {
    for (const body of [
      'no boundary at all',
      '--XyZ\r\nContent-Disposition: form-data; name="a"\r\n\r\nunterminated',
      '--XyZ\r\nContent-Disposition: attachment; name="a"\r\n\r\nv\r\n--XyZ--',
      '--XyZ\r\nno colon here\r\n\r\nv\r\n--XyZ--',
      '--XyZgarbage\r\n\r\nv\r\n--XyZ--',
    ]) {
      assert.equal(parse(body), undefined, body)
    }
  })
})
