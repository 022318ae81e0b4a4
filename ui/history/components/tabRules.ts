// The pinboard tabs' rules, apart from the page: sizes, digit badges, which
// tab Tab and Shift+Tab reach, the highlighted drop zone, the custom colour,
// the item ids a drop may carry, popover and menu placement, and the text
// that asks before a pinboard is deleted.
import { isValidHexColor } from '../icons/pinboardIcons'
import type { Pinboard } from '../stores/types'

export interface TabSizeVars {
  [variable: `--${string}`]: string
  '--tab-padding': string
  '--tab-font-size': string
  '--tab-icon-size': string
  '--tab-gap': string
}

const TAB_SIZES: Record<string, TabSizeVars> = {
  small: { '--tab-padding': '4px 8px', '--tab-font-size': '11px', '--tab-icon-size': '12px', '--tab-gap': '4px' },
  medium: { '--tab-padding': '6px 12px', '--tab-font-size': '13px', '--tab-icon-size': '14px', '--tab-gap': '6px' },
  large: { '--tab-padding': '8px 16px', '--tab-font-size': '15px', '--tab-icon-size': '16px', '--tab-gap': '8px' },
}

// Any other value gets the medium sizes.
export function tabSizeVars(tabSize: string | null | undefined): TabSizeVars {
  return TAB_SIZES[tabSize ?? ''] ?? TAB_SIZES.medium
}

// Digits 1 to 9 for the first nine pinboards in position order.
export function digitBadges(sorted: readonly Pinboard[]): Map<string, number> {
  const badges = new Map<string, number>()
  sorted.slice(0, 9).forEach((p, i) => badges.set(p.id, i + 1))
  return badges
}

// The tab after the active one: history → first pinboard → … → last → history.
// An active id missing from the list counts as before the first pinboard.
// `undefined` means nothing changes.
export function nextTab(sorted: readonly Pinboard[], active: string | null): string | null | undefined {
  if (sorted.length === 0) return undefined
  if (active === null) return sorted[0].id
  const i = sorted.findIndex((p) => p.id === active)
  if (i < 0) return sorted[0].id
  return i + 1 < sorted.length ? sorted[i + 1].id : null
}

export function prevTab(sorted: readonly Pinboard[], active: string | null): string | null | undefined {
  if (active === null) return sorted.length === 0 ? undefined : sorted[sorted.length - 1].id
  const i = sorted.findIndex((p) => p.id === active)
  if (i <= 0) return null
  return sorted[i - 1].id
}

// Ctrl with a digit: 0 is the history, 1 to 9 a listed pinboard; otherwise nothing.
export function tabByIndex(sorted: readonly Pinboard[], n: number): string | null | undefined {
  if (n === 0) return null
  if (n >= 1 && n <= 9 && n <= sorted.length) return sorted[n - 1].id
  return undefined
}

// The zone drawn as the drop target: a native drag's zone first, else the
// card drag's zone with the "pinboard-" prefix taken off.
export function highlightedZone(nativeTarget: string | null, hovered: string | null): string | null {
  if (nativeTarget) return nativeTarget
  if (!hovered) return null
  return hovered.startsWith('pinboard-') ? hovered.slice('pinboard-'.length) : hovered
}

// The custom colour field: the text with a "#" put in front when missing.
export function parseCustomColor(text: string): string | null {
  const candidate = text.startsWith('#') ? text : `#${text}`
  return isValidHexColor(candidate) ? candidate : null
}

// Only a text of 36 hexadecimal digits and hyphens counts as an item id.
export function droppedItemId(types: readonly string[], read: (type: string) => string): string | null {
  const text = types.includes('application/x-clipboard-item')
    ? read('application/x-clipboard-item')
    : types.includes('text/plain')
      ? read('text/plain')
      : ''
  return /^[0-9a-fA-F-]{36}$/.test(text) ? text : null
}

export function acceptsDrag(types: readonly string[]): boolean {
  return types.includes('text/plain') || types.includes('application/x-clipboard-item')
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi))

export const POPOVER_WIDTH = 340
export const POPOVER_HEIGHT = 350
const MARGIN = 8

export interface Point {
  x: number
  y: number
}

export interface Viewport {
  width: number
  height: number
}

// The create popover under the "+" button, its right edge at the button's.
export function createPopoverPosition(button: DOMRect, view: Viewport): Point {
  return {
    x: clamp(button.right - POPOVER_WIDTH, MARGIN, view.width - POPOVER_WIDTH - MARGIN),
    y: clamp(button.bottom + MARGIN, MARGIN, view.height - POPOVER_HEIGHT - MARGIN),
  }
}

// The context menu at the pointer, taken as 120 by 80 pixels.
export function menuPosition(pointer: Point, view: Viewport): Point {
  return {
    x: clamp(pointer.x, MARGIN, view.width - 120 - MARGIN),
    y: clamp(pointer.y, MARGIN, view.height - 80 - MARGIN),
  }
}

// The edit popover, centred on x (it is drawn shifted left by half its width).
export function editPopoverPosition(menu: Point, view: Viewport): Point {
  const half = POPOVER_WIDTH / 2 + MARGIN
  return {
    x: clamp(menu.x, half, view.width - half),
    y: clamp(menu.y, MARGIN, view.height - POPOVER_HEIGHT - MARGIN),
  }
}

// The count asked for before a deletion: one more than is reported, so that
// "more than 1000" can be told apart from exactly 1000.
export const DELETE_COUNT_LIMIT = 1000

// The question before a deletion; null when there is nothing to ask (the
// pinboard is empty). A count that could not be read still asks.
export function deleteConfirmText(count: number | null): string | null {
  if (count === null) return 'The clips of this pinboard could not be counted. They will be moved back to history.'
  if (count <= 0) return null
  if (count > DELETE_COUNT_LIMIT) {
    return `This pinboard contains more than ${DELETE_COUNT_LIMIT} clips. They will be moved back to history.`
  }
  return `This pinboard contains ${count} clip${count > 1 ? 's' : ''}. They will be moved back to history.`
}
