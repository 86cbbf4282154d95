import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import { formatDuration, thumbnailKind, type ThumbnailKind } from './fileKind'

describe('thumbnailKind', () => {
  it.each<[DriveEntry, ThumbnailKind]>([
    [{ name: 'PHOTO.JPG' }, 'image'],
    [{ name: 'scan', mime: 'image/heic' }, 'image'],
    [{ name: 'x', type: 'image' }, 'image'],
    [{ name: 'x', extension: 'AVIF' }, 'image'],
    [{ name: 'clip.MOV' }, 'video'],
    [{ name: 'clip.txt', mime: 'video/mp4' }, 'video'],
    [{ name: 'x.3gp' }, 'video'],
    [{ name: 'song.ogg' }, 'audio'],
    [{ name: 'x', mime: 'audio/flac' }, 'audio'],
    [{ name: 'report.pdf' }, 'document'],
    [{ name: 'x', mime: 'application/pdf' }, 'document'],
    [{ name: 'x', type: 'pdf' }, 'document'],
    [{ name: 'x', type: 'document' }, 'document'],
    [{ name: 'slides.pptx' }, 'document'],
    [{ name: 'notes.txt', mime: 'text/plain' }, 'document'],
    [{ name: 'App.vue' }, 'code'],
    [{ name: 'README.md' }, 'code'],
    [{ name: 'x', type: 'code' }, 'code'],
    [{ name: 'backup.tar.gz' }, 'archive'],
    [{ name: 'disk.iso' }, 'archive'],
    [{ name: 'data.bin' }, 'other'],
    [{ name: 'Makefile' }, 'other'],
    [{}, 'other'],
    // The given extension wins over the name's.
    [{ name: 'photo.png', extension: 'zip' }, 'archive'],
  ])('%o is %s', (entry, kind) => {
    expect(thumbnailKind(entry)).toBe(kind)
  })
})

describe('formatDuration', () => {
  it.each<[unknown, string | undefined]>([
    [0, '0:00'],
    [75, '1:15'],
    [3725, '1:02:05'],
    ['02:10', '02:10'],
    [-1, undefined],
    [undefined, undefined],
    [NaN, undefined],
  ])('%o gives %s', (value, text) => {
    expect(formatDuration(value)).toBe(text)
  })
})
