// The kind of preview quick look picks, its neighbours in the list and the text it shows.
import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import {
  isHeicFile,
  neighboursOf,
  previewKind,
  previewText,
  TEXT_PREVIEW_LIMIT,
} from './previewKind'

describe('previewKind', () => {
  const CASES: [string, Partial<DriveEntry>, string][] = [
    ['a jpg', { name: 'Beach.jpg' }, 'image'],
    ['an svg (an image, never markup)', { name: 'logo.svg', mime: 'image/svg+xml' }, 'image'],
    ['HEIC by extension', { name: 'IMG_1.HEIC' }, 'image'],
    ['HEIF by MIME type alone', { name: 'photo', mime: 'image/HEIF' }, 'image'],
    ['type image without extension', { name: 'scan', type: 'image' }, 'image'],
    ['the entry extension before the name', { name: 'a.txt', extension: 'PNG' }, 'image'],
    ['an mp4', { name: 'clip.mp4', mime: 'video/mp4' }, 'video'],
    ['ogg, a video', { name: 'song.ogg', mime: 'audio/ogg' }, 'video'],
    ['type video', { name: 'x', type: 'video' }, 'video'],
    ['an mp3', { name: 'a.mp3' }, 'audio'],
    ['aiff', { name: 'a.aiff' }, 'audio'],
    ['PDF by extension', { name: 'Report.pdf' }, 'pdf'],
    ['PDF by MIME type', { name: 'report', mime: 'application/pdf' }, 'pdf'],
    ['HTML, as text', { name: 'index.html', mime: 'text/html' }, 'text'],
    ['XML, as text', { name: 'feed.xml', mime: 'application/xml' }, 'text'],
    ['TypeScript', { name: 'sync.ts' }, 'text'],
    ['a dotfile env', { name: '.env' }, 'text'],
    ['a log', { name: 'big.log' }, 'text'],
    ['a zip', { name: 'a.zip', mime: 'application/zip' }, 'other'],
    ['an image MIME type alone is not enough', { name: 'blob', mime: 'image/png' }, 'other'],
    ['no name at all', {}, 'other'],
  ]
  it.each(CASES)('%s', (_, entry, kind) => {
    expect(previewKind(entry as DriveEntry)).toBe(kind)
  })

  it('knows a HEIC file by MIME type or extension only', () => {
    expect(isHeicFile({ name: 'a.heif' })).toBe(true)
    expect(isHeicFile({ name: 'a', mime: 'image/heic' })).toBe(true)
    expect(isHeicFile({ name: 'a.jpg', mime: 'image/jpeg' })).toBe(false)
  })
})

describe('neighboursOf', () => {
  const files = [{ id: 1 }, { id: 2 }, { id: 3 }] as DriveEntry[]
  it.each([
    ['the first', { id: 1 }, 0, null, 2],
    ['a middle one, by id as text', { id: '2' }, 1, 1, 3],
    ['the last', { id: 3 }, 2, 2, null],
    ['one not in the list', { id: 9 }, -1, null, null],
    ['one without id', { name: 'x' }, -1, null, null],
  ] as const)('%s', (_, file, index, previous, next) => {
    const n = neighboursOf(file as DriveEntry, files)
    expect(n.index).toBe(index)
    expect(n.previous?.id ?? null).toBe(previous)
    expect(n.next?.id ?? null).toBe(next)
  })

  it('has no neighbours in an empty list', () => {
    expect(neighboursOf({ id: 1 }, [])).toEqual({ index: -1, previous: null, next: null })
  })
})

describe('previewText', () => {
  it('cuts a long text and marks it', () => {
    const shown = previewText('x'.repeat(200_000))
    expect(shown.text).toHaveLength(TEXT_PREVIEW_LIMIT)
    expect(shown.truncated).toBe(true)
  })
  it('keeps markup as the text it is', () => {
    expect(previewText('<b>hi</b>')).toEqual({ text: '<b>hi</b>', truncated: false })
  })
  it('shows a parsed answer as JSON with two-space indentation', () => {
    expect(previewText({ a: [1] }).text).toBe('{\n  "a": [\n    1\n  ]\n}')
  })
})
