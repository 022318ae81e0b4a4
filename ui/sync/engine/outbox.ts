// Replaying the outbox: pinboard changes, pinboard deletions, moves and item
// deletions that failed at once and wait in the core's sync_dirty_queue.
// A pinboard change goes as an update, or as a create when the service does
// not have the pinboard; a deletion the service answers 404 is done.
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { isUuid } from '../api/apiClient'
import type { EncryptedPinboard } from '../api/types'
import { statusOf } from './records'
import { StateList } from './stateRows'
import type { CoreInvoke, DirtyOp, DirtyOpKind, SyncApi, SyncEngineDeps } from './types'

// The wait after a failed attempt, in seconds: 120, 240, 480, then 600 for
// good. The same schedule as the core's dirty_queue_bump_attempt, which
// spaces the outbox's replays; the engine spaces failed uploads with it.
export function outboxBackoffSeconds(attemptsBefore: number): number {
  const shift = Math.min(Math.max(attemptsBefore + 1, 0), 4)
  return Math.min(60 * 2 ** shift, 600)
}

// An item deletion the service has yet to hear of, kept until a replay
// succeeds. Also used while sync is off, so it needs nothing but the core.
// `account`: the account it was made in, which alone may hear of it.
export function recordItemDeletion(core: CoreInvoke, itemId: string, account: string | null): Promise<string> {
  return core<string>('dirty_queue_enqueue', { kind: 'item_delete', payload: rowPayload({ item_id: itemId }, account) })
}

// The loose copies a capture replaced under a new id, by the copy that took
// their place (the engine's `replacedBy`): one row each new copy, holding
// the ids it replaced, and the most new copies kept.
const REPLACED_LIST = 'replaced_copies'
// Where an earlier version kept them all in one setting.
const REPLACED_SETTING = 'sync_replaced_copies'
const REPLACED_KEPT = 1_000

export function replacedRows(core: CoreInvoke): StateList {
  return new StateList(core, REPLACED_LIST, REPLACED_KEPT)
}

// `id` took the place of `replaced`, and of the copies that one had replaced.
export function noteReplaced(lists: Map<string, Set<string>>, id: string, replaced: string): void {
  const older = lists.get(replaced)
  lists.delete(replaced)
  lists.set(id, new Set([...(lists.get(id) ?? []), replaced, ...(older ?? [])]))
  while (lists.size > REPLACED_KEPT) lists.delete(lists.keys().next().value!)
}

// The rows after `noteReplaced`: the replaced copy's row goes into the new one's.
export function storeReplaced(rows: StateList, lists: Map<string, Set<string>>, id: string, replaced: string): Promise<void> {
  const removed = rows.remove([replaced])
  const stored = rows.put(id, JSON.stringify([...(lists.get(id) ?? [])]))
  return Promise.all([removed, stored]).then(() => {})
}

// Unreadable, they are lost: a deletion of a copy reaches only it.
export async function readReplaced(core: CoreInvoke): Promise<Map<string, Set<string>>> {
  const rows = replacedRows(core)
  await rows.adopt(REPLACED_SETTING, (value) => {
    const held = readIdListsValue(value)
    return held.map(([id, old]): [string, string] => [id, JSON.stringify(old)])
  })
  const lists = new Map<string, Set<string>>()
  for (const [id, value] of await rows.read()) {
    let old: unknown = null
    try {
      old = JSON.parse(value)
    } catch {
      continue
    }
    if (!Array.isArray(old)) continue
    const valid = old.filter((o): o is string => isUuid(o) && o !== id)
    if (isUuid(id) && valid.length > 0) lists.set(id, new Set(valid))
  }
  while (lists.size > REPLACED_KEPT) lists.delete(lists.keys().next().value!)
  return lists
}

// While sync is off the engine keeps no list of replaced copies: the core's
// rows are changed in its place, one change at a time for each core, and
// read at the engine's next start. Without them a copy made again and
// deleted while sync is off would leave the account its first copy, which
// would come back.
const replacedWrites = new WeakMap<CoreInvoke, Promise<void>>()

function changeReplaced(core: CoreInvoke, change: (lists: Map<string, Set<string>>) => Promise<void>): Promise<void> {
  const run = (replacedWrites.get(core) ?? Promise.resolve()).then(async () => change(await readReplaced(core)))
  replacedWrites.set(core, run.catch(() => {}))
  return run
}

export function recordReplacedCopy(core: CoreInvoke, id: string, replaced: string): Promise<void> {
  return changeReplaced(core, async (lists) => {
    if (replaced === id) return
    noteReplaced(lists, id, replaced)
    await storeReplaced(replacedRows(core), lists, id, replaced)
  })
}

// A deletion made while sync is off goes, once sync is on, for the copies
// the item replaced too, as the engine's own deletion does.
export async function recordDeletionWhileOff(core: CoreInvoke, itemId: string, account: string | null): Promise<void> {
  await recordItemDeletion(core, itemId, account)
  await changeReplaced(core, async (lists) => {
    const replaced = lists.get(itemId)
    if (!replaced) return
    for (const old of replaced) await recordItemDeletion(core, old, account)
    await replacedRows(core).remove([itemId])
  })
}

// Clear history while sync is off: the deletions of all it cleared (and of
// the copies those replaced) are written together, once.
export async function recordClearedWhileOff(core: CoreInvoke, itemIds: string[], account: string | null): Promise<void> {
  await changeReplaced(core, async (lists) => {
    const all = [...itemIds]
    const rows: string[] = []
    for (const id of itemIds) {
      const replaced = lists.get(id)
      if (!replaced) continue
      all.push(...replaced)
      rows.push(id)
    }
    await core('dirty_queue_enqueue_ops', {
      kind: 'item_delete',
      payloads: all.map((id) => rowPayload({ item_id: id }, account)),
    })
    await replacedRows(core).remove(rows)
  })
}

// A pinboard made, renamed or deleted while sync is off: unlike an item,
// nothing in the core marks it as waiting, so the outbox keeps it.
export function recordPinboardChange(
  core: CoreInvoke,
  kind: 'pinboard_upsert' | 'pinboard_delete',
  pinboardId: string,
  account: string | null,
): Promise<string> {
  return core<string>('dirty_queue_enqueue', { kind, payload: rowPayload({ pinboard_id: pinboardId }, account) })
}

// A row without an account goes to whichever account is signed in.
export function rowPayload(payload: Record<string, unknown>, account: string | null): string {
  return JSON.stringify(account === null ? payload : { ...payload, account })
}

// ---- the outbox as the engine reads it ---------------------------------------

// What this device did that the service has not confirmed: item deletions,
// pinboard creations, changes and deletions, moves. The core's rows are the
// one record of it; this index of the signed-in account's rows is read from
// the core when sync starts (or another account signs in) and changes only
// with the rows this engine writes and removes, so a pull asks it and never
// a list kept beside it. A change whose row is being written counts from the
// moment it is made; one whose row could not be written counts for the rest
// of the run, until the service confirms it.
type Subject = `${DirtyOpKind} ${string}`

interface SubjectRows {
  rows: Set<string>
  writing: number
  unwritten: number
  // A pinboard change this device made in the account, as it left that
  // account (see `snapshotPinboards`), by row.
  snapshots: Map<string, Pinboard>
}

export interface OutboxEntry {
  readonly kind: DirtyOpKind
  readonly subject: string
  // The core's row, or null when it could not be written.
  readonly rowId: string | null
}

export class Outbox {
  private readonly index = new Map<Subject, SubjectRows>()
  private account: string | null = null

  constructor(private readonly core: CoreInvoke) {}

  // Reads the account's rows, due or waiting; a row naming no account
  // (written before rows named theirs) belongs to whichever signs in.
  async load(account: string | null): Promise<void> {
    this.account = account
    const ops = (await this.core<DirtyOp[]>('dirty_queue_ops')) ?? []
    this.index.clear()
    for (const op of ops) {
      if (!this.belongs(op)) continue
      const subject = subjectOf(op)
      if (subject === null) continue
      const e = this.entry(op.kind, subject)
      e.rows.add(op.id)
      const snapshot = snapshotOf(op)
      if (snapshot) e.snapshots.set(op.id, snapshot)
    }
  }

  // The pinboard as this device left the account with changes of it still
  // to send; the newest when several.
  pinboardSnapshot(id: string): Pinboard | null {
    const e = this.index.get(`pinboard_upsert ${id}`)
    if (!e || e.snapshots.size === 0) return null
    return [...e.snapshots.values()].pop()!
  }

  // Before another account signs in (or the user signs out): a change of a
  // pinboard still to send to this account is kept as the pinboard is now,
  // here, in this account. The device's pinboard then takes the next
  // account's version, and a replay into this one must not send that.
  async snapshotPinboards(): Promise<void> {
    for (const id of this.subjects('pinboard_upsert')) {
      const e = this.index.get(`pinboard_upsert ${id}`)!
      const pointers = [...e.rows].filter((row) => !e.snapshots.has(row))
      if (pointers.length === 0) continue
      const board = await this.core<Pinboard | null>('get_pinboard', { id })
      if (!board) continue
      await this.add('pinboard_upsert', { pinboard_id: id, board }, '[Sync] Failed to enqueue pinboard retry:')
      for (const row of pointers) {
        await this.core('dirty_queue_remove', { id: row })
        e.rows.delete(row)
      }
    }
  }

  belongs(op: DirtyOp): boolean {
    try {
      const account = (JSON.parse(op.payload) as Record<string, unknown>)?.account
      return account === undefined || account === this.account
    } catch {
      return true
    }
  }

  holds(kind: DirtyOpKind, subject: string): boolean {
    const e = this.index.get(`${kind} ${subject}`)
    return !!e && e.rows.size + e.writing + e.unwritten > 0
  }

  deletesItem(id: string): boolean {
    return this.holds('item_delete', id)
  }

  deletesPinboard(id: string): boolean {
    return this.holds('pinboard_delete', id)
  }

  changesPinboard(id: string): boolean {
    return this.holds('pinboard_upsert', id)
  }

  // The subjects of one kind that have rows here.
  subjects(kind: DirtyOpKind): string[] {
    const out: string[] = []
    for (const [key, e] of this.index) {
      if (key.startsWith(`${kind} `) && e.rows.size + e.writing + e.unwritten > 0) out.push(key.slice(kind.length + 1))
    }
    return out
  }

  // Writes the row of a change before anything of it is sent. Rejects only
  // when the change could not be kept even in memory (never).
  async add(kind: DirtyOpKind, payload: Record<string, unknown>, failure: string): Promise<OutboxEntry> {
    const subject = subjectOfPayload(kind, payload)
    const e = this.entry(kind, subject)
    e.writing++
    try {
      const rowId = await this.core<string>('dirty_queue_enqueue', { kind, payload: rowPayload(payload, this.account) })
      e.rows.add(rowId)
      if (kind === 'pinboard_upsert' && payload.board) e.snapshots.set(rowId, payload.board as Pinboard)
      return { kind, subject, rowId }
    } catch (err) {
      console.error(failure, subject, err)
      e.unwritten++
      return { kind, subject, rowId: null }
    } finally {
      e.writing--
    }
  }

  // Several changes of one kind at once, their rows written together (a
  // cleared history's deletions).
  async addMany(kind: DirtyOpKind, payloads: Array<Record<string, unknown>>, failure: string): Promise<OutboxEntry[]> {
    const entries = payloads.map((p) => ({ subject: subjectOfPayload(kind, p), e: this.entry(kind, subjectOfPayload(kind, p)) }))
    for (const { e } of entries) e.writing++
    try {
      const ids = await this.core<string[]>('dirty_queue_enqueue_ops', {
        kind,
        payloads: payloads.map((p) => rowPayload(p, this.account)),
      })
      return entries.map(({ subject, e }, n) => {
        e.rows.add(ids[n])
        return { kind, subject, rowId: ids[n] }
      })
    } catch (err) {
      console.error(failure, err)
      for (const { e } of entries) e.unwritten++
      return entries.map(({ subject }) => ({ kind, subject, rowId: null }))
    } finally {
      for (const { e } of entries) e.writing--
    }
  }

  // The service confirmed the change: its row goes (a later change of the
  // same thing keeps its own row when it has one of its own payload).
  async done(entry: Pick<OutboxEntry, 'kind' | 'subject' | 'rowId'>): Promise<void> {
    const e = this.index.get(`${entry.kind} ${entry.subject}`)
    if (entry.rowId === null) {
      if (e) e.unwritten = 0
      return
    }
    await this.core('dirty_queue_remove', { id: entry.rowId })
    e?.rows.delete(entry.rowId)
    e?.snapshots.delete(entry.rowId)
  }

  // Every row of one thing goes: the change no longer stands (an item
  // deleted here was copied again, and the service took the copy under its id).
  async forget(kind: DirtyOpKind, subject: string): Promise<void> {
    const e = this.index.get(`${kind} ${subject}`)
    if (!e) return
    const rows = [...e.rows]
    e.rows.clear()
    e.unwritten = 0
    for (const id of rows) await this.core('dirty_queue_remove', { id })
  }

  async doneMany(entries: OutboxEntry[]): Promise<void> {
    const rows = entries.filter((e) => e.rowId !== null)
    for (const e of entries) if (e.rowId === null) await this.done(e)
    if (rows.length === 0) return
    await this.core('dirty_queue_remove_ops', { ids: rows.map((e) => e.rowId) })
    for (const e of rows) this.index.get(`${e.kind} ${e.subject}`)?.rows.delete(e.rowId!)
  }

  // A row the replay read from the core.
  async doneWith(op: DirtyOp): Promise<void> {
    const subject = subjectOf(op)
    if (subject === null) {
      await this.core('dirty_queue_remove', { id: op.id })
      return
    }
    await this.done({ kind: op.kind, subject, rowId: op.id })
  }

  private entry(kind: DirtyOpKind, subject: string): SubjectRows {
    const key: Subject = `${kind} ${subject}`
    let e = this.index.get(key)
    if (!e) this.index.set(key, (e = { rows: new Set(), writing: 0, unwritten: 0, snapshots: new Map() }))
    return e
  }
}

// What a row is about: the item of a deletion or a move, the pinboard of a
// pinboard change. Null for a row whose payload is not readable.
export function subjectOf(op: DirtyOp): string | null {
  return op.kind === 'item_delete' || op.kind === 'item_pinboard' ? payloadText(op, 'item_id') : payloadText(op, 'pinboard_id')
}

// The pinboard a `pinboard_upsert` row kept as it was (see
// `snapshotPinboards`); null for a row that sends the pinboard as it is.
export function snapshotOf(op: DirtyOp): Pinboard | null {
  if (op.kind !== 'pinboard_upsert') return null
  try {
    const board = (JSON.parse(op.payload) as { board?: unknown }).board as Pinboard | undefined
    if (!board || typeof board !== 'object' || !isUuid(board.id) || typeof board.name !== 'string') return null
    if (typeof board.position !== 'number' || typeof board.created_at !== 'string') return null
    return board
  } catch {
    return null
  }
}

function subjectOfPayload(kind: DirtyOpKind, payload: Record<string, unknown>): string {
  return String(kind === 'item_delete' || kind === 'item_pinboard' ? payload.item_id : payload.pinboard_id)
}

// The item an `item_delete` entry deletes; null for any other entry.
export function deletedItemOf(op: DirtyOp): string | null {
  return op.kind === 'item_delete' ? payloadText(op, 'item_id') : null
}

// The pinboard a `pinboard_upsert` or `pinboard_delete` entry changes; null
// for any other entry.
export function changedPinboardOf(op: DirtyOp): string | null {
  return op.kind === 'pinboard_upsert' || op.kind === 'pinboard_delete' ? payloadText(op, 'pinboard_id') : null
}

function payloadText(op: DirtyOp, key: string): string | null {
  try {
    const value = (JSON.parse(op.payload) as Record<string, unknown> | null)?.[key]
    return typeof value === 'string' ? value : null
  } catch {
    return null
  }
}

export async function sendPinboardUpdate(api: SyncApi, record: EncryptedPinboard): Promise<void> {
  await api.apiUpdatePinboard(record.id, record.encrypted_name, record.icon ?? null, record.position)
}

// Sends one outbox entry again (a pinboard change is the engine's to send,
// from the pinboard the core holds). Throws when it has to stay for a later try.
// A move of an item the service does not hold can never succeed: the entry
// is done, and the item's id comes back so that the item is pushed whole,
// its pinboard with it.
export async function replayDirtyOp(deps: SyncEngineDeps, op: DirtyOp): Promise<string | void> {
  const { core, api } = deps
  const payload = JSON.parse(op.payload) as Record<string, unknown>
  switch (op.kind) {
    case 'pinboard_delete':
      return gone(api.apiDeletePinboard(textField(payload, 'pinboard_id')))
    case 'item_pinboard': {
      const named = payload.pinboard_id
      if (named !== null && typeof named !== 'string') throw new Error('payload pinboard_id is not a text')
      const item = textField(payload, 'item_id')
      // The item goes where it is now: after a later move, or the deletion of
      // its pinboard here, the pinboard this row names is stale, and the
      // service would put the item back on it, existing or not.
      const held = await core<ClipboardItem | null>('get_clipboard_item', { id: item })
      const board = held ? (held.pinboard_id ?? null) : named
      try {
        await api.apiSetItemPinboard(item, board)
      } catch (err) {
        if (statusOf(err) !== 404) throw err
        return item
      }
      return
    }
    case 'item_delete':
      return gone(api.apiDeleteItem(textField(payload, 'item_id')))
    default:
      throw new Error(`unknown dirty op kind: ${String(op.kind)}`)
  }
}

function textField(payload: Record<string, unknown>, key: string): string {
  const value = payload[key]
  if (typeof value !== 'string') throw new Error(`payload ${key} is not a text`)
  return value
}

// A deletion the service answers 404 has nothing left to delete.
export async function gone(request: Promise<unknown>): Promise<void> {
  try {
    await request
  } catch (err) {
    if (statusOf(err) !== 404) throw err
  }
}

// What an earlier version kept in a setting: keys mapped to lists of item
// ids, as JSON. Each list is cut to its item ids; unreadable or of another
// form, it reads as empty.
export function readIdListsValue(value: string): Array<[string, string[]]> {
  let held: unknown = null
  try {
    held = JSON.parse(value || 'null')
  } catch {
    return []
  }
  if (!held || typeof held !== 'object' || Array.isArray(held)) return []
  return Object.entries(held)
    .filter((entry): entry is [string, unknown[]] => Array.isArray(entry[1]))
    .map(([k, ids]) => [k, ids.filter((id): id is string => isUuid(id))])
}
