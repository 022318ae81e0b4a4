// Small readings of item records that pull and push share.
import type { ClipboardItem } from '../../history/stores/types'
import type { Bytes } from './types'
import { RTF_MAX_CHARS } from './limits'

const FILE_KINDS = new Set(['files', 'documents', 'audio'])

export function isFileItem(item: Pick<ClipboardItem, 'content_type'>): boolean {
  return FILE_KINDS.has(item.content_type)
}

// A file item's text: a JSON array of paths. Null when it is not one.
export function parsePathList(text: string | null | undefined): unknown[] | null {
  if (!text) return null
  try {
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) ? parsed : null
  } catch {
    return null
  }
}

export function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] ?? ''
}

// A file item that lists several files never travels (one attachment per item).
export function isMultiFileItem(item: ClipboardItem): boolean {
  if (!isFileItem(item)) return false
  const list = parsePathList(item.content_text)
  return list !== null && list.length > 1
}

// The fields a pushed record is made of: when any of them differs between
// what a push took and what the core holds now, the user changed the item
// meanwhile.
const SYNCED_FIELDS = [
  'content_type',
  'content_text',
  'title',
  'pinboard_id',
  'is_favorite',
  'image_path',
  'file_size',
  'rtf_data',
  'thumbnail_base64',
  'created_at',
  'title_changed_at',
  'favorite_changed_at',
  'pinboard_changed_at',
] as const

// What the user edits on a card; a preview picture that arrives meanwhile is
// not an edit.
export const USER_FIELDS = ['content_text', 'title', 'pinboard_id', 'is_favorite'] as const

// The fields each change time belongs to.
export const CHANGED_FIELDS = [
  ['title', 'title_changed_at'],
  ['is_favorite', 'favorite_changed_at'],
  ['pinboard_id', 'pinboard_changed_at'],
] as const

// Whether the core kept a change of this device over a pulled record's
// value: one made after the change the record carries, or a later copy
// (the newest copy decides the item's place in the history).
export function keptLocalChange(pulled: ClipboardItem, stored: ClipboardItem): boolean {
  if (wholeSeconds(stored.created_at) > wholeSeconds(pulled.created_at)) return true
  return CHANGED_FIELDS.some(([field, at]) => {
    const theirs = pulled[at]
    return typeof theirs === 'number' && (stored[at] ?? 0) > theirs && (stored[field] ?? null) !== (pulled[field] ?? null)
  })
}

// `held` with each of the user's fields `other` changed later than it, with
// its change time; `held` itself when there is none.
export function laterChanges(held: ClipboardItem, other: ClipboardItem): ClipboardItem {
  let merged = held
  for (const [field, at] of CHANGED_FIELDS) {
    const theirs = other[at]
    if (typeof theirs !== 'number' || theirs <= (held[at] ?? 0) || (other[field] ?? null) === (held[field] ?? null)) continue
    merged = { ...merged, [field]: other[field], [at]: theirs }
  }
  return merged
}

export function sameForSync(
  a: ClipboardItem,
  b: ClipboardItem,
  fields: readonly (keyof ClipboardItem)[] = SYNCED_FIELDS,
): boolean {
  return fields.every((key) => (a[key] ?? null) === (b[key] ?? null))
}

export function toBytes(data: Bytes | number[]): Uint8Array {
  if (data instanceof Uint8Array) return data
  if (data instanceof ArrayBuffer) return new Uint8Array(data)
  return Uint8Array.from(data)
}

// The HTTP status of a failed service call, when it carries one.
export function statusOf(err: unknown): number | undefined {
  const status = (err as { status?: unknown } | null)?.status
  return typeof status === 'number' ? status : undefined
}

// A time as records carry it: whole seconds.
function wholeSeconds(rfc3339: string): number {
  const ms = Date.parse(rfc3339)
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : 0
}

// Rich text whose formatting travels with its record (larger RTF goes without).
export function carriesFormatting(item: Pick<ClipboardItem, 'rtf_data'>): boolean {
  return typeof item.rtf_data === 'string' && item.rtf_data !== '' && item.rtf_data.length <= RTF_MAX_CHARS
}
