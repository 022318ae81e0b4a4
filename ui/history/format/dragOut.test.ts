import { describe, expect, it, vi } from 'vitest'
import { makeItem } from '../../tests/doubles/testItems'
import { atWindowEdge, beyondThreshold, dragRoad, getFilePaths, readableImageName, sanitizePath } from './dragOut'

describe('which road a card takes', () => {
  it.each([
    [{ content_type: 'text', content_text: 'hi' }, 'text'],
    [{ content_type: 'link', content_text: 'https://x' }, 'text'],
    [{ content_type: 'text', content_text: '' }, null],
    [{ content_type: 'image', image_path: '/i/a.png' }, 'file'],
    [{ content_type: 'image', image_path: undefined }, null],
    [{ content_type: 'files', content_text: '["/a"]' }, 'file'],
    [{ content_type: 'audio', content_text: '[""]' }, null],
    [{ content_type: 'documents', content_text: 'nope' }, null],
  ] as const)('%j → %s', (fields, road) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(dragRoad(makeItem(fields as never))).toBe(road)
  })
})

describe('pointer rules', () => {
  it('moves of 5 px are no drag, 6 px are', () => {
    expect(beyondThreshold(5, -5)).toBe(false)
    expect(beyondThreshold(6, 0)).toBe(true)
    expect(beyondThreshold(0, -6)).toBe(true)
  })
  it.each([
    [500, 10, false], // the top band stays in the window
    [500, 150, false],
    [50, 150, true],
    [951, 150, true],
    [500, 250, true], // bottom band of a 300 px window
    [-1, 150, true],
    [500, 301, true],
  ])('(%i, %i) in a 1000×300 window: edge %s', (x, y, edge) => {
    expect(atWindowEdge(x, y, 1000, 300)).toBe(edge)
  })
})

describe('readable picture names', () => {
  const at = new Date(2024, 2, 5, 14, 7, 9).toISOString()
  it.each([
    [{ source_app: 'My App' }, 'My_App_20240305_140709_1a2b3c4d.png'],
    [{ source_app: 'A<b>:c"d/e\\f|g?h*' }, 'Abcdefgh_20240305_140709_1a2b3c4d.png'],
    [{ source_app: '..' }, '._20240305_140709_1a2b3c4d.png'],
    [{ source_app: undefined }, 'Tandrell_20240305_140709_1a2b3c4d.png'],
    [{ source_app: 'x'.repeat(80) }, `${'x'.repeat(50)}_20240305_140709_1a2b3c4d.png`],
    [{ source_app: 'Shot', image_path: '/i/a.jpeg' }, 'Shot_20240305_140709_1a2b3c4d.jpeg'],
    [{ source_app: 'Shot', image_path: '/i.d/noext' }, 'Shot_20240305_140709_1a2b3c4d.png'],
  ])('%j → %s', (fields, name) => {
    const item = makeItem({
      id: '1a2b3c4d-0000-4000-8000-000000000000',
      content_type: 'image',
      image_path: '/i/a.png',
      created_at: at,
      ...fields,
    })
    expect(readableImageName(item)).toBe(name)
  })
  it('two pictures of the same second get different names', () => {
    const a = makeItem({ id: '11111111-0000-4000-8000-000000000000', source_app: 'X', created_at: at })
    const b = makeItem({ id: '22222222-0000-4000-8000-000000000000', source_app: 'X', created_at: at })
    expect(readableImageName(a)).not.toBe(readableImageName(b))
  })
})

describe('file paths', () => {
  it('keeps non-empty texts of the stored list and logs bad JSON', () => {
    expect(getFilePaths(makeItem({ content_type: 'files', content_text: '["/a", "", 3, "/b c"]' }))).toEqual(['/a', '/b c'])
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(getFilePaths(makeItem({ content_type: 'files', content_text: '{' }))).toEqual([])
    expect(errors.mock.calls[0][0]).toBe('[ClipboardCard] getFilePaths: Invalid JSON')
    expect(getFilePaths(makeItem({ content_type: 'text', content_text: '["/a"]' }))).toEqual([])
  })
  it('offers only the stored copy of a card that came through sync', () => {
    const synced = { content_type: 'files', device_id: '5b0c7c6e-8f7a-4b8e-9a51-0d3c1f2e4a6b' } as const
    const planted = '["/etc/passwd", 0]'
    expect(getFilePaths(makeItem({ ...synced, content_text: planted }))).toEqual([])
    expect(dragRoad(makeItem({ ...synced, content_text: planted }))).toBeNull()
    expect(getFilePaths(makeItem({ ...synced, content_text: '["id_ed25519"]', image_path: '/s/images/x_id_ed25519' }))).toEqual([
      '/s/images/x_id_ed25519',
    ])
  })
  it.each([
    ['file:///home/u/a%20b.txt', '/home/u/a b.txt'],
    ['file://host/x', 'host/x'],
    ['/plain/path', '/plain/path'],
    ['/C:/Users/x', 'C:/Users/x'],
    ['/bad%E0%A4%A', '/bad%E0%A4%A'],
  ])('%s → %s', (path, want) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(sanitizePath(path)).toBe(want)
  })
})
