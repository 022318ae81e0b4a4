// @vitest-environment node
// The model's checks, each shown failing on a hand-made state of the world:
// a check that can never fail finds nothing.
import { describe, expect, it } from 'vitest'
import { deletedShown, duplicatesIn, markdownHolds, onlyHereHolds, orderHolds, pinboardFieldsHold } from './check'
import { ExpectedPinboard, type Shown, type ShownPinboard } from './expected'

const clip = (key: string, extra: Partial<Shown> = {}): Shown => ({
  key,
  id: key,
  title: null,
  favorite: false,
  pinboard: null,
  sourceApp: null,
  sha: null,
  pending: false,
  rich: null,
  markdown: null,
  createdAt: 0,
  saysOnlyHere: false,
  ...extra,
})

describe('the checks find', () => {
  it('a clip a device shows again after deleting it', () => {
    const deleted = new Map([['a', new Set(['text x'])]])
    expect(deletedShown(deleted, new Map([['a', new Map([['text y', 1]])]]))).toEqual([])
    expect(deletedShown(deleted, new Map([['a', new Map([['text x', 1]])]]))).toEqual([
      'a shows text x again, which it deleted and nobody copied since',
    ])
  })

  it('one clip held twice', () => {
    expect(duplicatesIn('a', [clip('text x'), clip('picture 1')])).toEqual([])
    expect(duplicatesIn('a', [clip('text x'), clip('text x', { pinboard: 'p' })])).toEqual(['a holds text x 2 times'])
  })

  it('formatting shown as other markdown, or markdown without formatting', () => {
    const markdownOf = new Map([['r1', '**x**']])
    expect(markdownHolds('a', [clip('text x', { rich: 'r1', markdown: '**x**' }), clip('text y')], markdownOf)).toEqual([])
    expect(markdownHolds('a', [clip('text x', { rich: 'r1', markdown: null })], markdownOf)).toHaveLength(1)
    expect(markdownHolds('a', [clip('text y', { markdown: '**y**' })], markdownOf)).toHaveLength(1)
  })

  it('a clip listed above one copied after it, where the copies decide', () => {
    const at = (from: number, to = from) => ({ from, to })
    const copiedAt = new Map([
      ['text old', at(0)],
      ['text new', at(10_000)],
      ['text close', at(11_000)],
      // Copied again at 20 s on a device that left before sending it: the
      // account may hold its copy of 5 s instead.
      ['text left', at(5_000, 20_000)],
    ])
    expect(orderHolds('a', ['text close', 'text new', 'text old'], copiedAt, 2_000)).toEqual([])
    // A second apart is within the margin: either order.
    expect(orderHolds('a', ['text new', 'text close', 'text old'], copiedAt, 2_000)).toEqual([])
    expect(orderHolds('a', ['text old', 'text new'], copiedAt, 2_000)).toEqual([
      'a lists text old above text new, which was copied 10 s later',
    ])
    expect(orderHolds('a', ['text new', 'text left', 'text old'], copiedAt, 2_000)).toEqual([])
    expect(orderHolds('a', ['text left', 'text new'], copiedAt, 2_000)).toEqual([])
    expect(orderHolds('a', ['text old', 'text left'], copiedAt, 2_000)).toEqual([
      'a lists text old above text left, which was copied 5 s later',
    ])
  })

  it('a card saying "only on this device" for a clip the account holds, or not saying it for one it lacks', () => {
    const held = new Set(['picture 1'])
    expect(onlyHereHolds('a', [clip('picture 1'), clip('files 2', { saysOnlyHere: true })], held)).toEqual([])
    expect(onlyHereHolds('a', [clip('picture 1', { saysOnlyHere: true })], held)).toHaveLength(1)
    expect(onlyHereHolds('a', [clip('files 2')], held)).toHaveLength(1)
  })

  it("each field of a pinboard that no user's change allows", () => {
    const board = new ExpectedPinboard('p', 'board 1', 'pin #3B82F6', 0)
    board.name.write('a', 'board 2', 'board 1')
    board.icon.write('b', 'star #EF4444')
    board.position.write('b', 3)
    const sent = () => true
    const there = (fields: Partial<ShownPinboard>): ShownPinboard => ({ id: 'p', name: 'board 2', icon: 'star #EF4444', position: 3, ...fields })
    expect(pinboardFieldsHold('u', board, there({}), sent)).toEqual([])
    expect(pinboardFieldsHold('u', board, there({ name: 'board 1' }), sent)).toHaveLength(1)
    expect(pinboardFieldsHold('u', board, there({ icon: 'pin #3B82F6' }), sent)).toHaveLength(1)
    expect(pinboardFieldsHold('u', board, there({ position: 0 }), sent)).toHaveLength(1)
  })
})
