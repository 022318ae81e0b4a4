import { afterEach, describe, expect, it } from 'vitest'
import { MACHINE_ID_KEY, crc32, getMachineId, isInRollout, rolloutPercent } from './rollout'

// crc32 of this id is 1956745424, which is 24 modulo 100.
const ID_24 = '00000000-0000-4000-8000-000000000070'

afterEach(() => localStorage.clear())

describe('crc32', () => {
  it.each([
    ['', 0],
    ['a', 3904355907],
    ['abc', 891568578],
    ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 1095738169],
    [ID_24, 1956745424],
    // Only the low eight bits of each UTF-16 unit count.
    ['A\u00e9\u0100', 27620928],
  ])('%j → %i', (text, want) => {
    expect(crc32(text)).toBe(want)
  })
})

describe('rolloutPercent', () => {
  it.each([
    [null, 100],
    [undefined, 100],
    ['', 100],
    ['Bug fixes', 100],
    ['rollout:', 100],
    ['rollout:-5', 100],
    ['rollout:0', 0],
    ['rollout:25', 25],
    ['rollout:100', 100],
    ['rollout:150', 100],
    ['rollout:99999999999999999999999', 100],
    ['Faster search.\nrollout:007 and later rollout:90', 7],
    ['see rollout:40%', 40],
  ])('%j → %i', (notes, want) => {
    expect(rolloutPercent(notes)).toBe(want)
  })
})

describe('machine id and roll-out decision', () => {
  it('makes a lower-case UUID once and keeps it', () => {
    const id = getMachineId()
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(getMachineId()).toBe(id)
    expect(localStorage.getItem(MACHINE_ID_KEY)).toBe(id)
    localStorage.removeItem(MACHINE_ID_KEY)
    expect(getMachineId()).not.toBe(id)
  })

  it.each([
    ['no tag', true],
    ['rollout:100', true],
    ['rollout:150', true],
    ['rollout:0', false],
    ['rollout:25', true],
    ['rollout:24', false],
  ])('a machine whose hash is 24 (mod 100) with %j → %s', (notes, want) => {
    localStorage.setItem(MACHINE_ID_KEY, ID_24)
    expect(isInRollout(notes)).toBe(want)
  })
})
