import { describe, expect, it } from 'vitest'
import {
  classifyFailure,
  describeError,
  errorMessageFromData,
  extractErrorText,
  guessMimeType,
  HttpError,
  HttpNetworkError,
  isCancellation,
  isObjectStorageUrl,
  RequestCancelledError,
  TransferError,
} from './index'

const s3Error = (code: string, message: string) =>
  `<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n  <Code>${code}</Code>\n  <Message>${message}</Message>\n</Error>`

describe('error texts', () => {
  it.each([
    [
      'S3 code not repeated in the message',
      s3Error('SlowDown', 'Please reduce your request rate.'),
      'SlowDown: Please reduce your request rate.',
    ],
    ['S3 message repeating the code', s3Error('AccessDenied', 'Access Denied'), 'Access Denied'],
    ['S3 code alone, lower-case tags', '<error><code>NoSuchUpload</code></error>', 'NoSuchUpload'],
    [
      'S3 message across lines, entities',
      '<Error><Message>\n a &amp;lt; b &quot;c&quot; &#39;d&apos;\n</Message></Error>',
      'a < b "c" \'d\'',
    ],
    [
      'HTML error title with h1',
      '<!DOCTYPE html><html><title>Error 502</title><h1>Bad gateway</h1></html>',
      'Bad gateway',
    ],
    [
      'HTML error title without h1',
      '<html><head><title>502 Error</title></head></html>',
      '502 Error',
    ],
    [
      'HTML title without "error"',
      '<html><title>Maintenance &amp; updates</title><h1>Back soon</h1></html>',
      'Maintenance & updates',
    ],
    [
      'XML without Code or Message falls to the HTML test',
      '<Error><html><title>Oops</title></html></Error>',
      'Oops',
    ],
    ['markup that is neither', '<div>nothing</div>', null],
    ['text without angle brackets', 'quota exceeded', null],
  ])('%s', (_, text, expected) => {
    expect(extractErrorText(text)).toBe(expected)
  })

  it.each([
    ['JSON message', { message: 'Folder is full' }, 'Folder is full'],
    ['JSON with an empty message', { message: '' }, null],
    ['plain text body', 'quota exceeded', 'quota exceeded'],
    ['markup found nothing in: the whole text', '<p>x</p>', '<p>x</p>'],
    ['empty text', '', null],
    ['no body', undefined, null],
  ])('errorMessageFromData: %s', (_, data, expected) => {
    expect(errorMessageFromData(data)).toBe(expected)
  })

  it('builds the HttpError message from the body, else from the status', () => {
    expect(new HttpError(404, { message: '' }).message).toBe('Request failed with status 404')
    expect(new HttpError(404, { message: 'No such folder' }).message).toBe('No such folder')
    expect(new HttpError(502).name).toBe('HttpError')
    expect(new HttpNetworkError()).toMatchObject({ message: 'Network Error', code: 'ERR_NETWORK' })
  })

  it.each([
    [new HttpError(500, { error: 'x' }), 'Request failed with status 500'],
    [new HttpError(403, s3Error('AccessDenied', 'Access Denied')), 'Access Denied'],
    [new Error('disk gone'), 'disk gone'],
    [42, '42'],
  ])('describeError %#', (error, text) => {
    expect(describeError(error)).toBe(text)
  })
})

describe('failure kinds', () => {
  it.each([
    [new HttpNetworkError(), 'network'],
    [new HttpError(503, s3Error('SlowDown', 'Reduce your request rate.')), 'throttle'],
    [new HttpError(400, s3Error('RequestTimeout', 'Your socket connection timed out.')), 'network'],
    [new HttpError(509, 'BandwidthLimitExceeded'), 'throttle'],
    [new HttpError(401), 'auth'],
    [new HttpError(403), 'auth'],
    [new HttpError(408), 'throttle'],
    [new HttpError(425), 'throttle'],
    [new HttpError(429), 'throttle'],
    [new HttpError(413), 'validation'],
    [new HttpError(422), 'validation'],
    [new HttpError(404), 'client'],
    [new HttpError(599), 'server'],
    [new TransferError('throttle', 'Slow down'), 'throttle'],
    [new Error('plain'), 'client'],
    ['thrown text', 'unknown'],
    [7, 'unknown'],
  ])('%s → %s', (error, kind) => {
    expect(classifyFailure(error)).toBe(kind)
  })

  it('carries the kind on every transfer failure, but a cancellation is none', () => {
    expect(new HttpError(429)).toBeInstanceOf(TransferError)
    expect(new HttpError(429).kind).toBe('throttle')
    expect(new HttpNetworkError('cut').kind).toBe('network')
    expect(new RequestCancelledError()).not.toBeInstanceOf(TransferError)
  })

  it.each([
    [new RequestCancelledError(), true],
    [new DOMException('aborted', 'AbortError'), true],
    [Object.assign(new Error('x'), { name: 'CanceledError' }), true],
    [new Error('Transfer cancelled'), true],
    [new Error('Request cancelled.'), false],
    ['Transfer cancelled', false],
    [new HttpNetworkError(), false],
  ])('isCancellation %#', (error, expected) => {
    expect(isCancellation(error)).toBe(expected)
  })
})

describe('names and addresses', () => {
  it.each([
    ['backup.TAR.GZ', 'application/gzip'],
    ['README', 'application/octet-stream'],
    ['txt', 'text/plain'],
    ['clip.MOV', 'video/quicktime'],
    ['photo.jpeg', 'image/jpeg'],
    ['notes.', 'application/octet-stream'],
    ['x.constructor', 'application/octet-stream'],
  ])('guessMimeType(%s)', (name, type) => {
    expect(guessMimeType(name)).toBe(type)
  })

  it.each([
    ['https://bucket.s3.eu-central-1.amazonaws.com/key', true],
    ['https://f003.backblazeb2.com/file', true],
    ['http://cdn.localhost:4000/bucket/key', true],
    ['https://files.cdn.example.org/a', true],
    ['https://vantory.app/api/client/v1/drive/upload', false],
    ['http://localhost:4000/a', false],
    ['/api/client/v1/drive/upload/chunked/chunk', false],
    ['ftp://cdn.example.org/a', false],
    ['https://', false],
    ['', false],
  ])('isObjectStorageUrl(%s)', (url, expected) => {
    expect(isObjectStorageUrl(url)).toBe(expected)
  })
})
