import { describe, expect, it } from 'vitest'
import { formatFileSize, formatRelativeTime, getContrastColor, parseColor } from './display'

describe('formatRelativeTime', () => {
  const now = Date.parse('2026-03-10T12:00:00Z')
  const ago = (ms: number) => new Date(now - ms).toISOString()

  it.each([
    [59_000, 'Just now'],
    [60_000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [61 * 60_000, '1h ago'],
    [23 * 3_600_000 + 3_599_000, '23h ago'],
    [6 * 86_400_000, '6d ago'],
    [-5 * 60_000, 'Just now'],
  ])('%i ms old reads %s', (ms, text) => {
    expect(formatRelativeTime(ago(ms), now)).toBe(text)
  })

  it('shows each old card its own locale date from seven days on', () => {
    // One formatter serves every card: a second, older date must not get the first one's text.
    for (const days of [8, 40, 400]) {
      const created = ago(days * 86_400_000)
      expect(formatRelativeTime(created, now)).toBe(new Date(created).toLocaleDateString())
    }
  })

  it('reads an unparsable date as new instead of NaN text', () => {
    expect(formatRelativeTime('not a date', now)).toBe('Just now')
  })
})

describe('parseColor', () => {
  it.each([
    ['#abc', { r: 170, g: 187, b: 204 }],
    ['#abcd', { r: 170, g: 187, b: 204 }],
    ['#AABBCC80', { r: 170, g: 187, b: 204 }],
    ['#abcde', null],
    ['#ggg', null],
    ['rgb(1, 2, 3)', { r: 1, g: 2, b: 3 }],
    ['rgba (10 20 30 / 0.5)', { r: 10, g: 20, b: 30 }],
    ['hsl(0, 100%, 50%)', { r: 255, g: 0, b: 0 }],
    ['hsl(120, 100%, 25%)', { r: 0, g: 128, b: 0 }],
    ['hsla(240, 100%, 50%, 0.3)', { r: 0, g: 0, b: 255 }],
    ['blue', null],
  ])('%s', (text, rgb) => {
    expect(parseColor(text)).toEqual(rgb)
  })
})

describe('getContrastColor', () => {
  it.each([
    ['#fff', '#000000'],
    ['rgb(128, 128, 128)', '#000000'],
    ['rgb(127, 127, 127)', '#FFFFFF'],
    ['#1e1e2e', '#FFFFFF'],
    ['nonsense', '#FFFFFF'],
  ])('%s gets %s', (colour, text) => {
    expect(getContrastColor(colour)).toBe(text)
  })
})

describe('formatFileSize', () => {
  it.each([
    [null, null],
    [undefined, null],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
    [5 * 1_073_741_824, '5.0 GB'],
  ])('%s bytes', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text)
  })
})
