import { describe, expect, it } from 'vitest'
import type { ClipboardItem } from '../stores/types'
import {
  availability,
  defaultDeviceIcon,
  displayTitle,
  folderOf,
  footerTooltip,
  hasCustomTitle,
  labelColor,
  linkDomain,
  pictureUrl,
  typeLabel,
  warningLine,
} from './cardFields'

const item = (fields: Partial<ClipboardItem>): ClipboardItem => ({
  id: 'id-1',
  content_type: 'text',
  created_at: '2026-03-10T12:00:00Z',
  is_favorite: false,
  ...fields,
})
const paths = (...p: string[]) => JSON.stringify(p)
const UUID = '0f8fad5b-d9cb-469f-a165-70867728950e'

describe('titles', () => {
  it('treats the generic type words as no custom title', () => {
    expect(hasCustomTitle(item({ title: 'Files' }))).toBe(false)
    expect(hasCustomTitle(item({ title: 'Budget' }))).toBe(true)
    expect(displayTitle(item({ content_type: 'files', title: 'Files' }))).toBe('Files')
  })

  it.each([
    [item({ content_type: 'files', content_text: paths(`/tmp/${UUID}_report.pdf`) }), 'report.pdf'],
    [item({ content_type: 'files', content_text: paths(`C:\\x\\${UUID}_${UUID}_a.txt`, '/b') }), 'a.txt +1'],
    [item({ content_type: 'audio', content_text: 'not json' }), 'Audio'],
    [item({ content_type: 'documents', content_text: '[]' }), 'Document'],
    [item({ content_type: 'link' }), 'Link'],
    [item({ content_type: 'video' as ClipboardItem['content_type'] }), 'Unknown'],
  ])('display title %#', (it_, title) => {
    expect(displayTitle(it_)).toBe(title)
  })
})

describe('typeLabel', () => {
  it.each([
    [item({ content_subtype: 'color:#fff' }), 'COLOR'],
    [item({ content_subtype: 'rust' }), 'CODE'],
    [item({ content_subtype: 'plain' }), 'TXT'],
    [item({}), 'TXT'],
    [item({ content_type: 'link' }), 'URL'],
    [item({ content_type: 'image', image_path: '/i/a.webp' }), 'WEBP'],
    [item({ content_type: 'image', image_path: 'noext' }), 'NOEXT'],
    [item({ content_type: 'image', image_path: '/i/a.' }), 'IMG'],
    [item({ content_type: 'image' }), 'IMG'],
    [item({ content_type: 'audio', content_text: paths('/m/a.flac') }), 'FLAC'],
    [item({ content_type: 'audio', content_text: 'x' }), 'MP3'],
    [item({ content_type: 'documents', content_text: '[]' }), 'PDF'],
  ])('%#: %s', (it_, label) => {
    expect(typeLabel(it_)).toBe(label)
  })
})

describe('link domain', () => {
  it.each([
    ['https://www.example.com/path?q=1', 'example.com'],
    ['www.example.org/a', 'example.org'],
    ['http://sub.www.test/', 'sub.test'],
    ['short words', 'short words'],
    ['x'.repeat(50), 'x'.repeat(40) + '...'],
  ])('%s', (text, domain) => {
    expect(linkDomain(item({ content_type: 'link', content_text: text }))).toBe(domain)
  })
})

describe('folder and picture', () => {
  it.each([
    [paths('file:///home/a/report.pdf'), '/home/a'],
    [paths('C:\\Users\\a\\x.doc'), 'C:\\Users\\a'],
    [paths('/top.txt'), ''],
    [paths('plain'), ''],
    ['broken', ''],
  ])('folder of %s', (text, folder) => {
    expect(folderOf(item({ content_type: 'files', content_text: text }))).toBe(folder)
  })

  it.each([
    ['/9j/AAA', 'data:image/jpeg;base64,/9j/AAA'],
    ['R0lGODlh', 'data:image/gif;base64,R0lGODlh'],
    ['icon:iVBOR', 'data:image/png;base64,iVBOR'],
  ])('picture of %s', (thumb, url) => {
    expect(pictureUrl(item({ thumbnail_base64: thumb }))).toBe(url)
  })

  it('draws a label on white in black', () => {
    expect(labelColor(item({ content_subtype: 'color:#fff' }))).toBe('#000000')
    expect(labelColor(item({}))).toBe('#FFFFFF')
  })
})

describe('availability', () => {
  const noSync = { uploadLimit: 0, oversizedIds: [], currentDeviceId: null }

  it('marks nothing while sync knows nothing', () => {
    const a = availability(item({ content_type: 'files', content_text: paths('/a'), device_id: 'other' }), noSync)
    expect(a).toEqual({
      tooLargeToSync: false,
      oversized: false,
      tooLargeToDownload: false,
      fileMissing: false,
      unavailable: false,
    })
  })

  it('shows a file from another device without its file as unavailable', () => {
    const a = availability(item({ content_type: 'files', content_text: paths('/a'), device_id: 'other' }), {
      ...noSync,
      currentDeviceId: 'me',
    })
    expect(a.fileMissing && a.unavailable).toBe(true)
  })

  it('tells too large to sync apart from too large to download', () => {
    const sync = { uploadLimit: 10 * 1_048_576, oversizedIds: ['kept'], currentDeviceId: 'me' }
    // Copied here, over the limit: its record travels, only its file stays.
    const local = item({ content_type: 'image', image_path: '/i/a.png', file_size: 20 * 1_048_576 })
    expect(availability(local, sync).oversized).toBe(false)
    // One the account does not hold at all.
    const kept = { ...local, id: 'kept' }
    const a = availability(kept, sync)
    expect([a.oversized, a.tooLargeToDownload, a.unavailable]).toEqual([true, false, false])
    expect(warningLine(a)).toBe('Too large to sync — only on this device')
    expect(footerTooltip(kept, a, sync.uploadLimit)).toBe('Not synced to cloud — too large (20.0 MB / 10 MB limit)')

    const remote = item({ content_type: 'files', file_size: 20 * 1_048_576, device_id: 'other' })
    const b = availability(remote, sync)
    expect(b.unavailable).toBe(true)
    expect(warningLine(b)).toBe('Too large to download')
    expect(footerTooltip(remote, b, sync.uploadLimit)).toBe('Not available on this device (20.0 MB)')
  })

  it('shows an item that never travels as only on this device, not as missing here', () => {
    const sync = { uploadLimit: 10 * 1_048_576, oversizedIds: ['songs'], currentDeviceId: 'me' }
    const songs = item({ id: 'songs', content_type: 'audio', content_text: paths('/m/a.mp3', '/m/b.mp3') })
    const a = availability(songs, sync)
    expect([a.oversized, a.tooLargeToDownload, a.unavailable]).toEqual([true, false, false])
    expect(warningLine(a)).toBe('Not synced to cloud — only on this device')
  })

  it('reads the oversized ids of the sync store', () => {
    const a = availability(item({ id: 'big', image_path: '/p' }), { ...noSync, oversizedIds: ['big'] })
    expect(a.oversized).toBe(true)
    expect(warningLine(a)).toBe('Not synced to cloud — only on this device')
    expect(footerTooltip(item({ id: 'big' }), a, 0)).toBe('Not synced to cloud — binary unavailable')
  })
})

describe('defaultDeviceIcon', () => {
  it.each([
    ['ios', 'iphone'],
    ['macos', 'laptopcomputer'],
    ['windows', 'desktopcomputer'],
    ['linux', 'desktopcomputer'],
    [null, 'desktopcomputer'],
  ])('a device on %s without an icon shows %s', (platform, icon) => {
    expect(defaultDeviceIcon(platform)).toBe(icon)
  })
})
