// Dropping this device's copy of the account's data without dropping what
// exists only here: items the account never confirmed (pending, including
// those that never travel) and items whose file is over the upload limit,
// which the account holds without their file. Both a full sync into an
// account in use and the removal of local data after a key mismatch use it.
// A module of its own so the sign-in store can use it without the engine.
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { isUuid } from '../api/apiClient'
import type { CoreInvoke } from './types'

// Local items are listed in pages of this many.
const LIST_PAGE = 500

// What only this device knows of an item: where it was copied (the source
// application and its icon, and whether on this device: no device id) never
// travels.
// Where a dropped item was copied and, when the user changed it here, its
// title, favourite and pinboard with their change times: the pull that
// brings it back keeps those changes newer than the account's.
export type ItemOrigin = Pick<ClipboardItem, 'source_app' | 'source_app_icon' | 'device_id'> & { changes?: UserChanges }
export type UserChanges = Pick<
  ClipboardItem,
  'title' | 'title_changed_at' | 'is_favorite' | 'favorite_changed_at' | 'pinboard_id' | 'pinboard_changed_at'
>

export function originsOf(items: ClipboardItem[]): Map<string, ItemOrigin> {
  const origins = new Map<string, ItemOrigin>()
  for (const item of items) {
    const { id, source_app, source_app_icon, device_id } = item
    origins.set(id, { source_app, source_app_icon, device_id, ...changesOf(item) })
  }
  return origins
}

function changesOf(item: ClipboardItem): { changes?: UserChanges } {
  const { title, title_changed_at, is_favorite, favorite_changed_at, pinboard_id, pinboard_changed_at } = item
  if (!title_changed_at && !favorite_changed_at && !pinboard_changed_at) return {}
  return { changes: { title, title_changed_at, is_favorite, favorite_changed_at, pinboard_id, pinboard_changed_at } }
}

export interface DroppedCopy {
  // Every item looked at: the others came after the look (a copy made
  // meanwhile) and are left alone.
  listed: Set<string>
  // The items that stay: those only on this device, and those `stay` names.
  kept: Set<string>
  // Of those, the ones the account never confirmed.
  pending: Set<string>
  // Of those, the pictures and files copied here that stay for that alone
  // (see `keepOwnFiles`).
  ownFiles: Set<string>
  // True when nothing looked at stayed, and all of it went at once.
  wiped: boolean
}

// `keepPinboards`: the pinboards stay (the full sync settles them against
// the account's); otherwise only those holding a kept item stay.
// `keepOwnFiles`: the pictures and files copied here stay too, file and
// all, for a pull to take as they are: dropped, each would wait for its
// file to come down from an account that may never get it (this device
// may leave before it does, and a device that took the item into another
// account may have left before its upload), and this device would be left
// without the file it copied.
// `beforeDrop` is given the items that go and their origins, by id, before
// any of them goes: a crash during the drop must not take them with it.
// `stay`: items that stay as they are: those the account does not hold (a
// join left them out), and those the account holds as this device has them
// (a join just sent them).
export async function dropSyncedCopy(
  core: CoreInvoke,
  uploadSizeLimit: number,
  keepPinboards: boolean,
  beforeDrop?: (dropped: ClipboardItem[], origins: Map<string, ItemOrigin>) => Promise<void>,
  keepOwnFiles = false,
  stay: ReadonlySet<string> = new Set(),
): Promise<DroppedCopy> {
  const all = await listLocalItems(core)
  const pending = new Set(((await core<ClipboardItem[]>('get_pending_sync_items')) ?? []).map((i) => i.id))
  const kept = new Set<string>()
  const ownFiles = new Set<string>()
  for (const item of all) {
    if (pending.has(item.id) || stay.has(item.id) || (await overTheLimit(core, item, uploadSizeLimit))) kept.add(item.id)
    else if (keepOwnFiles && !!item.image_path && !item.device_id) {
      kept.add(item.id)
      ownFiles.add(item.id)
    }
  }
  const dropped = all.filter((item) => !kept.has(item.id))
  await beforeDrop?.(dropped, originsOf(dropped))
  const boards = (await core<Pinboard[]>('get_pinboards')) ?? []
  const listed = new Set(all.map((i) => i.id))
  if (kept.size === 0 && (!keepPinboards || boards.length === 0)) {
    // Only what was looked at goes: a copy made meanwhile is no copy of the
    // account's data.
    await core('wipe_all_data', { itemIds: [...listed], pinboardIds: boards.map((b) => b.id) })
    return { listed, kept, pending: new Set(), ownFiles, wiped: true }
  }
  const boardsKept = new Set<string>()
  for (const item of all) {
    if (!kept.has(item.id)) await core('delete_synced_item', { id: item.id })
    else if (item.pinboard_id) boardsKept.add(item.pinboard_id)
  }
  if (!keepPinboards) {
    for (const board of boards) {
      if (!boardsKept.has(board.id)) await core('delete_synced_pinboard', { id: board.id })
    }
  }
  return { listed, kept, pending: new Set([...kept].filter((id) => pending.has(id))), ownFiles, wiped: false }
}

// The items whose file stays on this device because it is over the upload
// limit: an account holds their record alone and cannot give the file back.
export async function itemsOverTheLimit(core: CoreInvoke, uploadSizeLimit: number): Promise<ClipboardItem[]> {
  const over: ClipboardItem[] = []
  for (const item of await listLocalItems(core)) {
    if (await overTheLimit(core, item, uploadSizeLimit)) over.push(item)
  }
  return over
}

// Every local item: the history in pages, then each pinboard's items.
export async function listLocalItems(core: CoreInvoke): Promise<ClipboardItem[]> {
  const all: ClipboardItem[] = []
  for (let offset = 0; ; offset += LIST_PAGE) {
    const page = (await core<ClipboardItem[]>('get_clipboard_history', { limit: LIST_PAGE, offset })) ?? []
    all.push(...page)
    if (page.length < LIST_PAGE) break
  }
  for (const board of (await core<Pinboard[]>('get_pinboards')) ?? []) {
    all.push(...((await core<ClipboardItem[]>('get_pinboard_items', { pinboardId: board.id, limit: 2 ** 31 })) ?? []))
  }
  return all
}

export async function overTheLimit(core: CoreInvoke, item: ClipboardItem, uploadSizeLimit: number): Promise<boolean> {
  return !!item.image_path && (await fileSize(core, item)) > uploadSizeLimit
}

async function fileSize(core: CoreInvoke, item: ClipboardItem): Promise<number> {
  if (typeof item.file_size === 'number') return item.file_size
  try {
    return await core<number>('get_file_size', { path: item.image_path })
  } catch {
    return 0
  }
}

// An earlier version kept origins in one setting: each item as [source
// application, index of its icon, device id] and, when the user changed it,
// the changes entry after them, with the icons in a list of their own.
// Reading one back takes at most `kept` items and skips what is not of that form.
type ChangesEntry = [string | null, number | null, boolean, number | null, string | null, number | null]

function changesEntry(c: UserChanges): ChangesEntry {
  return [
    c.title ?? null,
    c.title_changed_at ?? null,
    c.is_favorite,
    c.favorite_changed_at ?? null,
    c.pinboard_id ?? null,
    c.pinboard_changed_at ?? null,
  ]
}

function readChanges(entry: unknown): UserChanges | undefined | null {
  if (entry === undefined) return undefined
  if (!Array.isArray(entry) || entry.length !== 6) return null
  const [title, titleAt, favorite, favoriteAt, board, boardAt] = entry as unknown[]
  const time = (t: unknown) => t === null || (typeof t === 'number' && Number.isSafeInteger(t) && t >= 0)
  if ((title !== null && typeof title !== 'string') || typeof favorite !== 'boolean') return null
  if ((board !== null && !isUuid(board)) || !time(titleAt) || !time(favoriteAt) || !time(boardAt)) return null
  return {
    title: title as string | null,
    title_changed_at: titleAt as number | null,
    is_favorite: favorite,
    favorite_changed_at: favoriteAt as number | null,
    pinboard_id: board as string | null,
    pinboard_changed_at: boardAt as number | null,
  }
}

export function readOriginsSetting(value: string | null, kept: number): Map<string, ItemOrigin> {
  const origins = new Map<string, ItemOrigin>()
  let held: unknown = null
  try {
    held = JSON.parse(value || 'null')
  } catch {
    return origins
  }
  if (!held || typeof held !== 'object') return origins
  const { icons, items } = held as { icons?: unknown; items?: unknown }
  if (!Array.isArray(icons) || !items || typeof items !== 'object' || Array.isArray(items)) return origins
  for (const [id, entry] of Object.entries(items)) {
    if (origins.size >= kept) break
    const origin = originEntry(id, entry, (icon) => (Number.isInteger(icon) ? icons[icon as number] : undefined))
    if (origin) origins.set(id, origin)
  }
  return origins
}

// One item's [source application, icon, device id, changes?] entry, the
// icon as `iconOf` finds it from what the entry holds; null when it is not
// of that form.
function originEntry(id: string, entry: unknown, iconOf: (icon: unknown) => unknown): ItemOrigin | null {
  if (!isUuid(id) || !Array.isArray(entry) || (entry.length !== 3 && entry.length !== 4)) return null
  const [app, icon, device, changed] = entry as unknown[]
  const iconText = icon === null ? null : iconOf(icon)
  if (app !== null && typeof app !== 'string') return null
  if (iconText !== null && typeof iconText !== 'string') return null
  if (device !== null && !isUuid(device)) return null
  const changes = readChanges(changed)
  if (changes === null) return null
  return { source_app: app, source_app_icon: iconText, device_id: device, ...(changes ? { changes } : {}) }
}

// Origins as rows keep them: one row an item, [source application, the key
// of its icon, device id] and, when the user changed it, the changes entry
// after them; each icon once, in a list of its own by a digest of it, as
// many items of one application share it.
export async function originRows(
  origins: Map<string, ItemOrigin>,
): Promise<{ rows: Array<[string, string]>; icons: Array<[string, string]> }> {
  const rows: Array<[string, string]> = []
  const icons = new Map<string, string>()
  const keyOf = new Map<string, string>()
  for (const [id, { source_app, source_app_icon, device_id, changes }] of origins) {
    let icon: string | null = null
    if (typeof source_app_icon === 'string') {
      icon = keyOf.get(source_app_icon) ?? (await iconKey(source_app_icon))
      keyOf.set(source_app_icon, icon)
      icons.set(icon, source_app_icon)
    }
    const where = [source_app ?? null, icon, device_id ?? null]
    rows.push([id, JSON.stringify(changes ? [...where, changesEntry(changes)] : where)])
  }
  return { rows, icons: [...icons] }
}

async function iconKey(icon: string): Promise<string> {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(icon)))
  return Array.from(digest.subarray(0, 16), (b) => b.toString(16).padStart(2, '0')).join('')
}

// Reads them back; a row not of that form is skipped.
export function readOriginRows(rows: Array<[string, string]>, icons: Array<[string, string]>): Map<string, ItemOrigin> {
  const iconOf = new Map(icons)
  const origins = new Map<string, ItemOrigin>()
  for (const [id, value] of rows) {
    let entry: unknown
    try {
      entry = JSON.parse(value)
    } catch {
      continue
    }
    const origin = originEntry(id, entry, (icon) => (typeof icon === 'string' ? iconOf.get(icon) : undefined))
    if (origin) origins.set(id, origin)
  }
  return origins
}
