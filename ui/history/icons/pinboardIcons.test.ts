import { describe, expect, it } from 'vitest'
import {
  ICON_CATEGORIES,
  LEGACY_EMOJI_ICONS,
  PINBOARD_ICONS,
  isValidHexColor,
  parsePinboardIcon,
  pinboardGlyph,
  serializePinboardIcon,
} from './pinboardIcons'

const bluePin = { icon: 'pin', color: '#3B82F6' }

describe('catalogue', () => {
  it('holds 70 drawable names, each in exactly one category, in category order', () => {
    const all = Object.values(ICON_CATEGORIES).flatMap((c) => c.icons)
    expect(all).toHaveLength(70)
    expect(new Set(all).size).toBe(70)
    expect([...PINBOARD_ICONS.keys()]).toEqual(all)
    for (const glyph of PINBOARD_ICONS.values()) expect(glyph).toBeTruthy()
    expect(Object.values(LEGACY_EMOJI_ICONS).every((e) => PINBOARD_ICONS.has(e.icon))).toBe(true)
    expect(pinboardGlyph('download')).toBe(PINBOARD_ICONS.get('pin'))
  })
})

describe('stored form', () => {
  it('writes compact JSON with icon first', () => {
    expect(serializePinboardIcon('folder', '#F97316')).toBe('{"icon":"folder","color":"#F97316"}')
  })

  it.each([
    ['no text', undefined, bluePin],
    ['empty text', '', bluePin],
    ['null', null, bluePin],
    ['the stored form', '{"icon":"folder","color":"#F97316"}', { icon: 'folder', color: '#F97316' }],
    ['keys in the other order', '{"color":"#EF4444","icon":"star"}', { icon: 'star', color: '#EF4444' }],
    ['a name outside the catalogue', '{"icon":"download","color":"#000000"}', bluePin],
    ['a colour that is no hex', '{"icon":"star","color":"red"}', { icon: 'star', color: 'red' }],
    ['a colour that is no text', '{"icon":"star","color":5}', bluePin],
    ['a JSON number', '42', bluePin],
    ['a JSON array', '["pin"]', bluePin],
    ['JSON null', 'null', bluePin],
    ['the pin emoji', '\u{1F4CC}', { icon: 'pin', color: '#EF4444' }],
    ['the tools emoji with its selector', '\u{1F6E0}\u{FE0F}', { icon: 'settings', color: '#6B7280' }],
    ['the tools emoji without its selector', '\u{1F6E0}', bluePin],
    ['an inherited property name', 'constructor', bluePin],
  ])('reads %s', (_name, text, expected) => {
    expect(parsePinboardIcon(text)).toEqual(expected)
  })

  it('hands out copies, so a caller cannot change the legacy table', () => {
    const parsed = parsePinboardIcon('\u{1F4CC}')
    parsed.color = '#000000'
    expect(parsePinboardIcon('\u{1F4CC}').color).toBe('#EF4444')
  })

  it.each([
    ['#3b82f6', true],
    ['#3B82F6', true],
    ['3B82F6', false],
    ['#3B82F', false],
    ['#3B82F60', false],
    ['#GGGGGG', false],
  ])('hex colour %s is %s', (text, ok) => {
    expect(isValidHexColor(text)).toBe(ok)
  })
})
