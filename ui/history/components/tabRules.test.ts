import { describe, expect, it } from 'vitest'
import type { Pinboard } from '../stores/types'
import {
  createPopoverPosition,
  deleteConfirmText,
  digitBadges,
  droppedItemId,
  editPopoverPosition,
  highlightedZone,
  menuPosition,
  nextTab,
  parseCustomColor,
  prevTab,
  tabByIndex,
  tabSizeVars,
} from './tabRules'

const boards = (n: number): Pinboard[] =>
  Array.from({ length: n }, (_, i) => ({ id: `p${i + 1}`, name: `B${i + 1}`, position: i, created_at: '' }))

describe('digit badges', () => {
  it('gives 1 to 9 to the first nine pinboards only', () => {
    const badges = digitBadges(boards(12))
    expect([...badges.entries()]).toEqual(boards(9).map((b, i) => [b.id, i + 1]))
    expect(badges.has('p10')).toBe(false)
  })
})

describe('Tab, Shift+Tab and Ctrl+digit', () => {
  const three = boards(3)
  it.each([
    // [active, next, prev]
    [null, 'p1', 'p3'],
    ['p1', 'p2', null],
    ['p2', 'p3', 'p1'],
    ['p3', null, 'p2'],
    ['gone', 'p1', null], // an id no longer listed counts as before the first
  ] as const)('from %s: next %s, previous %s', (active, next, prev) => {
    expect(nextTab(three, active)).toBe(next)
    expect(prevTab(three, active)).toBe(prev)
  })

  it('changes nothing without pinboards', () => {
    expect(nextTab([], null)).toBeUndefined()
    expect(prevTab([], null)).toBeUndefined()
  })

  it.each([
    [0, null],
    [1, 'p1'],
    [3, 'p3'],
    [4, undefined],
    [9, undefined],
  ])('Ctrl+%i shows %s', (n, want) => {
    expect(tabByIndex(three, n)).toBe(want)
  })
  it('Ctrl+9 reaches the ninth of twelve', () => expect(tabByIndex(boards(12), 9)).toBe('p9'))
})

describe('sizes', () => {
  it.each([
    ['small', '4px 8px', '12px'],
    ['medium', '6px 12px', '14px'],
    ['large', '8px 16px', '16px'],
    ['huge', '6px 12px', '14px'],
    [null, '6px 12px', '14px'],
  ])('%s', (size, padding, icon) => {
    const vars = tabSizeVars(size)
    expect(vars['--tab-padding']).toBe(padding)
    expect(vars['--tab-icon-size']).toBe(icon)
  })
})

describe('custom colour', () => {
  it.each([
    ['ef4444', '#ef4444'],
    ['#3B82F6', '#3B82F6'],
    ['AbCdEf', '#AbCdEf'],
    ['ef444g', null],
    ['ef444', null],
    ['#ef44444', null],
    ['', null],
  ])('%j → %s', (text, want) => expect(parseCustomColor(text)).toBe(want))
})

describe('drops', () => {
  const id = '0f8fad5b-d9cb-469f-a165-70867728950e'
  const read = (data: Record<string, string>) => (t: string) => data[t] ?? ''
  it.each([
    [{ 'application/x-clipboard-item': id, 'text/plain': 'hello' }, id],
    [{ 'text/plain': id.toUpperCase() }, id.toUpperCase()],
    [{ 'text/plain': 'hello world' }, null],
    [{ 'text/plain': `${id} ` }, null],
    [{ 'text/plain': id.slice(1) }, null],
    [{ 'text/uri-list': id }, null],
  ])('%j gives %s', (data, want) => {
    expect(droppedItemId(Object.keys(data), read(data))).toBe(want)
  })

  it('highlights the native target first, then the card drag zone without its prefix', () => {
    expect(highlightedZone('p1', 'pinboard-p2')).toBe('p1')
    expect(highlightedZone(null, 'pinboard-p2')).toBe('p2')
    expect(highlightedZone(null, 'history')).toBe('history')
    expect(highlightedZone(null, 'other')).toBe('other')
    expect(highlightedZone(null, null)).toBeNull()
  })
})

describe('placement', () => {
  const view = { width: 1000, height: 400 }
  it('keeps the popovers and the menu inside the window', () => {
    expect(createPopoverPosition({ right: 200, bottom: 40 } as DOMRect, view)).toEqual({ x: 8, y: 42 })
    expect(createPopoverPosition({ right: 900, bottom: 300 } as DOMRect, view)).toEqual({ x: 560, y: 42 })
    expect(menuPosition({ x: 990, y: 390 }, view)).toEqual({ x: 872, y: 312 })
    expect(editPopoverPosition({ x: 20, y: 10 }, view)).toEqual({ x: 178, y: 10 })
    expect(editPopoverPosition({ x: 990, y: 10 }, view)).toEqual({ x: 822, y: 10 })
  })
})

describe('asking before a deletion', () => {
  it.each([
    [0, null],
    [1, 'This pinboard contains 1 clip. They will be moved back to history.'],
    [2, 'This pinboard contains 2 clips. They will be moved back to history.'],
    [1000, 'This pinboard contains 1000 clips. They will be moved back to history.'],
    [1001, 'This pinboard contains more than 1000 clips. They will be moved back to history.'],
    [null, 'The clips of this pinboard could not be counted. They will be moved back to history.'],
  ])('%s clips', (count, text) => expect(deleteConfirmText(count)).toBe(text))
})
