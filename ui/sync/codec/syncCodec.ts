// Local records to the cloud service's encrypted wire records and back. Every
// text the user sees travels inside the encrypted part; only what the service
// needs to order, deduplicate and store stays plain.
//
// A pulled record is another device's data and is checked field by field
// before anything of it reaches the core: a record whose plain fields are
// malformed (ids that are not UUIDs, unknown kinds, non-canonical base64,
// sizes past the bounds below) is refused with a MalformedRecordError, which
// the engine logs and skips like any record that fails to decrypt; optional
// extras of the payload that are malformed are dropped. File paths of other
// devices never come through: a file item arrives with bare file names.
import type { ClipboardItem, ContentType, Pinboard } from '../../history/stores/types'
import { invoke } from '../../platform/bridge'
import { isUuid } from '../api/apiClient'
import type { EncryptedItem, EncryptedPinboard, ItemContentPayload, PinboardNamePayload } from '../api/types'
import { base64DecodedLength, isCanonicalBase64 } from '../crypto/base64'
import { ENCRYPTION_OVERHEAD, keyManager } from '../crypto'
import { CHANGED_FIELDS } from '../engine/records'
import { RTF_MAX_CHARS } from '../engine/limits'

export { RTF_MAX_CHARS }

export interface DecodedItem {
  item: ClipboardItem
  fileExt: string | null
}

// Larger values travel as null.
export const THUMBNAIL_MAX_CHARS = 50_000
export const MARKDOWN_MAX_CHARS = 1_000_000
// Bounds on what a pulled record may make us decrypt and parse. An item's
// payload is its whole text plus a thumbnail and rich text within the limits
// above; a pinboard's is a name.
export const ITEM_PAYLOAD_MAX_BYTES = 16 * 1024 * 1024
export const PINBOARD_NAME_PAYLOAD_MAX_BYTES = 64 * 1024
// A pinboard icon is a short JSON object or an emoji; anything longer is noise.
export const PINBOARD_ICON_MAX_CHARS = 1024

const CONTENT_TYPES: readonly ContentType[] = ['text', 'image', 'files', 'link', 'audio', 'documents']
const FILE_KINDS: readonly ContentType[] = ['files', 'documents', 'audio']
// A content hash as records carry it: SHA-256 in lower-case hex.
export const HASH = /^[0-9a-f]{64}$/
// The extension names the stored file in this device's images folder.
const FILE_EXT = /^[a-z0-9]{1,16}$/
// Record times are whole seconds from 1970 to 2262-04-11T23:47:16Z, the span
// the core holds (kLatestTime in src/common/time.h, the last second of its
// 64-bit nanoseconds): what a peer sends is what this device's core can keep,
// and what the core keeps goes out in a form every peer takes.
export const LAST_SECOND = 9_223_372_036

export class MalformedRecordError extends Error {
  constructor(kind: 'item' | 'pinboard', field: string) {
    // Names the field only: the value is another device's and may be huge.
    super(`Malformed ${kind} record: ${field}`)
    this.name = 'MalformedRecordError'
  }
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')
}

function unixSeconds(rfc3339: string): number {
  const ms = Date.parse(rfc3339)
  if (!Number.isFinite(ms)) throw new Error(`Invalid created_at: ${rfc3339}`)
  return Math.floor(ms / 1000)
}

function fromUnixSeconds(seconds: number): string {
  return new Date(seconds * 1000).toISOString()
}

// The part of the stored file's name after its last ".", lower case.
function extensionOf(path: string): string | null {
  const name = path.split(/[/\\]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot < 0 ? null : name.slice(dot + 1).toLowerCase()
}

async function thumbnailFor(item: ClipboardItem): Promise<string | null> {
  const thumb = item.thumbnail_base64
  if (!thumb) return null
  if (thumb.length <= THUMBNAIL_MAX_CHARS) return thumb
  if (!item.image_path) return null
  try {
    const made = await invoke<string | null>('generate_thumbnail_for_file', { path: item.image_path })
    return typeof made === 'string' && made !== '' && made.length <= THUMBNAIL_MAX_CHARS ? made : null
  } catch {
    return null
  }
}

// Sent always, 0 for a field never changed: a record without them comes
// from an older version.
const CHANGE_TIMES = CHANGED_FIELDS.map(([, at]) => at)

// What the service tells copies of one content apart by: it answers a push
// of a second copy with the item it holds.
export function contentHash(item: Pick<ClipboardItem, 'content_text' | 'image_path'>): Promise<string> {
  return sha256Hex(item.content_text ?? item.image_path ?? '')
}

export async function encodeItem(item: ClipboardItem, deviceId: string): Promise<EncryptedItem> {
  let fileExt: string | null = null
  if (item.image_path) fileExt = extensionOf(item.image_path)
  else if (item.content_type === 'image') fileExt = 'png'

  const payload: ItemContentPayload = {
    text: item.content_text ?? undefined,
    title: item.title,
    thumbnail: await thumbnailFor(item),
    file_ext: fileExt,
    file_size: item.file_size ?? null,
    rtf_data: typeof item.rtf_data === 'string' && item.rtf_data.length <= RTF_MAX_CHARS ? item.rtf_data : null,
  }
  for (const field of CHANGE_TIMES) payload[field] = item[field] ?? 0
  // Where rich text travels the receiver makes the markdown form from it; an
  // item without (such as the welcome card) has its markdown only here.
  if (payload.rtf_data === null && item.content_type === 'text') {
    const markdown = item.markdown_cache
    if (typeof markdown === 'string' && markdown !== '' && markdown.length <= MARKDOWN_MAX_CHARS) {
      payload.markdown_cache = markdown
    }
  }
  const record: EncryptedItem = {
    id: item.id,
    device_id: deviceId,
    content_type: item.content_type,
    // Absent fields are left out of the payload's JSON by JSON.stringify.
    encrypted_content: await keyManager.encryptJson(payload),
    content_hash: await contentHash(item),
    has_image: item.content_type === 'image' || !!item.image_path,
    created_at: unixSeconds(item.created_at),
    is_favorite: item.is_favorite === true,
  }
  if (item.pinboard_id) record.pinboard_id = item.pinboard_id
  return record
}

// ---- checks of pulled records ----------------------------------------------

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function isTime(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= LAST_SECOND
}

function checkEncryptedText(value: unknown, maxPlainBytes: number): value is string {
  return (
    typeof value === 'string' &&
    // Checked on the length before decoding, so an oversized value costs nothing.
    value.length <= Math.ceil((maxPlainBytes + ENCRYPTION_OVERHEAD) / 3) * 4 &&
    isCanonicalBase64(value) &&
    base64DecodedLength(value) >= ENCRYPTION_OVERHEAD
  )
}

// Whether an item's encrypted payload is one that peers accept: what is
// larger is never pushed, so that both sides hold one limit.
export function itemPayloadFits(encryptedContent: string): boolean {
  return encryptedContent.length <= Math.ceil((ITEM_PAYLOAD_MAX_BYTES + ENCRYPTION_OVERHEAD) / 3) * 4
}

function checkItemRecord(r: unknown): asserts r is EncryptedItem {
  const bad = (field: string): never => {
    throw new MalformedRecordError('item', field)
  }
  if (!isPlainObject(r)) bad('not an object')
  const rec = r as Record<string, unknown>
  if (!isUuid(rec.id)) bad('id')
  if (rec.device_id != null && typeof rec.device_id !== 'string') bad('device_id')
  if (!CONTENT_TYPES.includes(rec.content_type as ContentType)) bad('content_type')
  if (!checkEncryptedText(rec.encrypted_content, ITEM_PAYLOAD_MAX_BYTES)) bad('encrypted_content')
  if (rec.content_hash != null && !(typeof rec.content_hash === 'string' && HASH.test(rec.content_hash))) {
    bad('content_hash')
  }
  if (rec.has_image != null && typeof rec.has_image !== 'boolean') bad('has_image')
  if (!isTime(rec.created_at)) bad('created_at')
  if (rec.pinboard_id != null && !isUuid(rec.pinboard_id)) bad('pinboard_id')
  if (rec.is_favorite != null && typeof rec.is_favorite !== 'boolean') bad('is_favorite')
}

function optionalText(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

function base64Within(value: unknown, maxChars: number): string | null {
  const ok = typeof value === 'string' && value !== '' && value.length <= maxChars && isCanonicalBase64(value)
  return ok ? value : null
}

// A link's small preview picture is marked "icon:" in front of its base64.
const ICON_MARK = 'icon:'

function thumbnailWithin(value: unknown): string | null {
  if (typeof value === 'string' && value.startsWith(ICON_MARK)) {
    const picture = value.slice(ICON_MARK.length)
    return value.length <= THUMBNAIL_MAX_CHARS && base64Within(picture, THUMBNAIL_MAX_CHARS) ? value : null
  }
  return base64Within(value, THUMBNAIL_MAX_CHARS)
}

// A file list from another device names files on that device. Only the names
// are kept, so no path of theirs can ever be offered, read or revealed here,
// whether or not the file itself travels with the record. Anything but a list
// of texts is refused whole: keeping it as it came would keep its paths.
function bareFileNames(text: string): string {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    throw new MalformedRecordError('item', 'text')
  }
  if (!Array.isArray(parsed) || !parsed.every((p) => typeof p === 'string')) {
    throw new MalformedRecordError('item', 'text')
  }
  return JSON.stringify(parsed.map((p: string) => p.split(/[/\\]/).pop() ?? ''))
}

export async function decodeItem(record: EncryptedItem): Promise<DecodedItem> {
  checkItemRecord(record)
  const payload = await keyManager.decryptJson<unknown>(record.encrypted_content)
  if (!isPlainObject(payload)) throw new MalformedRecordError('item', 'encrypted_content')
  if (payload.text != null && typeof payload.text !== 'string') throw new MalformedRecordError('item', 'text')

  let text = optionalText(payload.text)
  if (text && FILE_KINDS.includes(record.content_type)) text = bareFileNames(text)
  const fileSize = payload.file_size
  const fileExt = payload.file_ext

  const item: ClipboardItem = {
    id: record.id,
    device_id: isUuid(record.device_id) ? record.device_id : null,
    content_type: record.content_type,
    content_text: text,
    thumbnail_base64: thumbnailWithin(payload.thumbnail),
    image_path: null,
    source_app: null,
    source_app_icon: null,
    created_at: fromUnixSeconds(record.created_at),
    pinboard_id: record.pinboard_id ?? null,
    is_favorite: record.is_favorite === true,
    title: optionalText(payload.title),
    file_size: typeof fileSize === 'number' && Number.isSafeInteger(fileSize) && fileSize >= 0 ? fileSize : null,
    rtf_data: base64Within(payload.rtf_data, RTF_MAX_CHARS),
  }
  for (const field of CHANGE_TIMES) {
    const at = payload[field]
    if (typeof at === 'number' && Number.isSafeInteger(at) && at >= 0) item[field] = at
  }
  // Another device's markdown is shown like our own: sanitised by the card.
  const markdown = payload.markdown_cache
  if (record.content_type === 'text' && typeof markdown === 'string' && markdown !== '' && markdown.length <= MARKDOWN_MAX_CHARS) {
    item.markdown_cache = markdown
  }
  return { item, fileExt: typeof fileExt === 'string' && FILE_EXT.test(fileExt) ? fileExt : null }
}

// ---- pinboards ---------------------------------------------------------------

// The fields of a pinboard that carry their own change time, as items' do.
export const PINBOARD_CHANGE_TIMES = ['name_changed_at', 'icon_changed_at', 'position_changed_at'] as const

export async function encodePinboard(pinboard: Pinboard): Promise<EncryptedPinboard> {
  const name: PinboardNamePayload = { name: pinboard.name }
  for (const field of PINBOARD_CHANGE_TIMES) name[field] = pinboard[field] ?? 0
  return {
    id: pinboard.id,
    encrypted_name: await keyManager.encryptJson(name),
    icon: pinboard.icon ?? null,
    position: pinboard.position,
    created_at: unixSeconds(pinboard.created_at),
  }
}

function checkPinboardRecord(r: unknown): asserts r is EncryptedPinboard {
  const bad = (field: string): never => {
    throw new MalformedRecordError('pinboard', field)
  }
  if (!isPlainObject(r)) bad('not an object')
  const rec = r as Record<string, unknown>
  if (!isUuid(rec.id)) bad('id')
  if (!checkEncryptedText(rec.encrypted_name, PINBOARD_NAME_PAYLOAD_MAX_BYTES)) bad('encrypted_name')
  if (rec.icon != null && !(typeof rec.icon === 'string' && rec.icon.length <= PINBOARD_ICON_MAX_CHARS)) bad('icon')
  // The core keeps positions as 32-bit integers.
  const pos = rec.position
  if (pos != null && !(typeof pos === 'number' && Number.isInteger(pos) && pos >= -(2 ** 31) && pos < 2 ** 31)) {
    bad('position')
  }
  if (!isTime(rec.created_at)) bad('created_at')
}

export async function decodePinboard(record: EncryptedPinboard): Promise<Pinboard> {
  checkPinboardRecord(record)
  const payload = await keyManager.decryptJson<unknown>(record.encrypted_name)
  if (!isPlainObject(payload) || typeof payload.name !== 'string') throw new MalformedRecordError('pinboard', 'name')
  const board: Pinboard = {
    id: record.id,
    name: payload.name,
    icon: record.icon ?? null,
    position: record.position ?? 0,
    created_at: fromUnixSeconds(record.created_at),
  }
  for (const field of PINBOARD_CHANGE_TIMES) {
    const at = payload[field]
    if (typeof at === 'number' && Number.isSafeInteger(at) && at >= 0) board[field] = at
  }
  return board
}
