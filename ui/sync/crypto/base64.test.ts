import { describe, expect, it } from 'vitest'
import { base64ToBytes, bytesToBase64, isCanonicalBase64 } from './base64'

describe('base64', () => {
  it.each<[string, boolean]>([
    ['', true],
    ['QUJD', true],
    ['QUI=', true],
    ['QQ==', true],
    ['QUJDQQ==', true],
    ['QR==', false], // spare bits set
    ['QUK=', false],
    ['QUJ', false], // not a multiple of 4
    ['Q===', false],
    ['====', false],
    ['QQ==QUJD', false], // padding before the end
    ['QUJDQQ=A', false],
    ['=QUJ', false],
    ['QUJD\n', false],
    ['QU D', false],
    ['-_-_', false], // the URL alphabet
  ])('reads %j as canonical: %s', (text, canonical) => {
    expect(isCanonicalBase64(text)).toBe(canonical)
    if (!canonical) expect(() => base64ToBytes(text)).toThrow()
  })

  it('gives back every byte value, in a text of several slices', () => {
    const bytes = Uint8Array.from({ length: 3 * 0x8000 + 2 }, (_, i) => (i * 7) % 256)
    const text = bytesToBase64(bytes)
    expect(text).toBe(btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join('')))
    // Compared as text: toEqual walks a typed array value by value, for seconds.
    expect(base64ToBytes(text).join()).toBe(bytes.join())
  })
})
