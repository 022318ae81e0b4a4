// The push side of the sync engine: local changes collected in the push
// queue and sent two seconds after the last one, attachments after their
// records, duplicates adopted under the service's id; pinboard changes,
// moves and deletions sent at once, into the core's outbox when that fails,
// and the outbox replayed with its back-off. `SyncEngine` adds the pull, the
// devices and the lifecycle on the same state.
//
// What the push keeps per item, so that nothing the user does is lost or
// undone by sync: how often an id was queued (an edit made while its push
// ran is sent again, not confirmed), which ids a push carries (a deletion
// that overtook the push deletes again once the service stored it), local
// deletions not yet confirmed and those confirmed, the copies a capture
// replaced before the service took the new one, items that never travel,
// uploads waiting for their next try, and the pinboards the service holds.
import { uiLogger } from '../../platform/logger'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { sendAttachment } from './attachments'
import type { ItemOrigin } from './localCopy'
import {
  changedPinboardOf,
  deletedItemOf,
  gone,
  noteReplaced,
  outboxBackoffSeconds,
  Outbox,
  type OutboxEntry,
  readIdListsValue,
  snapshotOf,
  readReplaced,
  replacedRows,
  replayDirtyOp,
  sendPinboardUpdate,
  storeReplaced,
} from './outbox'
import { isFileItem, laterChanges, parsePathList, sameForSync, statusOf } from './records'
import type { DirtyOp, PushSummary, SyncEngineCallbacks, SyncEngineDeps } from './types'
import { isUuid } from '../api/apiClient'
import type { EncryptedItem, KeyVerifyResult, PushResult } from '../api/types'
import { HASH, ITEM_PAYLOAD_MAX_BYTES, contentHash, itemPayloadFits } from '../codec/syncCodec'
import { StateList } from './stateRows'

export const PUSH_DEBOUNCE_MS = 2_000
// A push sends its queue in requests of at most 100 items and, past a
// request's first record, at most `requestBytes` of records, so neither a
// long backlog (a first sync, a device that was offline) nor a few long
// texts build a body the service refuses; a larger record goes alone. Tests
// shrink the bytes.
export const PUSH_CHUNK_ITEMS = 100
export const pushLimits = { requestBytes: 16 * 1024 * 1024 }
// What a record's fields besides its encrypted content take at most.
const RECORD_FIELDS_BYTES = 1024

export const zeroPushSummary = (): PushSummary => ({ itemsPushed: 0, itemsFailed: 0, deduplicated: 0 })

type Timer = ReturnType<typeof setTimeout>

// One queued item as a push took it, to tell when it settles whether the
// user changed it while the request ran.
interface TakenItem {
  record: EncryptedItem
  taken: ClipboardItem
  edits: number
}

// One push, from the ids it took from the queue to its end.
interface PushRun {
  summary: PushSummary
  // Pinboards this push made sure the service holds.
  ensured: Set<string>
  // Ids this push still carries (see `inFlight`).
  carried: Set<string>
  // Ids settled by the service's answer; the others go back to the queue
  // when a request fails.
  answered: Set<string>
}

export const nowSeconds = () => Math.floor(Date.now() / 1000)

// Confirmed deletions (see `settledDeletions`): one row each, the most kept,
// and the setting an earlier version kept them all in.
const SETTLED_DELETIONS_LIST = 'settled_deletions'
const SETTLED_DELETIONS_SETTING = 'sync_settled_deletions'
const SETTLED_DELETIONS_KEPT = 10_000
// The copies a join dropped (see `droppedCopies`): one row each, holding its
// content's hash, until they come back; the most kept, and the older setting.
const DROPPED_COPIES_LIST = 'dropped_copies'
const DROPPED_COPIES_SETTING = 'sync_join_copies'
const DROPPED_COPIES_KEPT = 10_000
// Items only on this device (see `localOnlyItemIds`), one row each, and the most kept.
const LOCAL_ONLY_LIST = 'local_only'
const LOCAL_ONLY_KEPT = 1_000_000
// A replay writes the deletions it settled this many at a time.
const SETTLED_BATCH = 200
// Renames kept for card actions still on their way to the core.
const MOVED_IDS_KEPT = 256

// The account's key is no longer the one held here: nothing more is sent or
// pulled with it.
export class KeyChangedError extends Error {
  constructor() {
    super('The encryption key was changed on another device')
  }
}

export class KeyReplacedHereError extends Error {
  constructor() {
    super('The encryption key was replaced on this device')
  }
}

export class KeyResetMeanwhileError extends Error {
  constructor() {
    super("The account's encryption key was reset since the run began")
  }
}

// What a key check found: the key check value held here, and whether the
// account has one (null: not known).
export interface KeyCheck {
  held: string | null
  registered: boolean | null
}

export abstract class PushEngine {
  protected deviceId: string | null = null
  // Ids waiting for the next push, in the order they were queued.
  readonly pushQueue = new Set<string>()
  // Ids with local changes the service has not confirmed: pulls skip them.
  readonly dirtyItemIds = new Set<string>()
  // What this device did that the service has not confirmed: deletions,
  // pinboard changes and moves, as the core's outbox holds them. Pulls ask
  // it: they never bring back what was deleted here, and a push that stored
  // an item deleted meanwhile deletes it again.
  readonly outbox: Outbox
  // Items whose deletion this device sent and the service confirmed, the
  // newest of them. The service stores a pushed item whatever it deleted
  // before, so the push of an edit made on another device before that
  // device learnt of the deletion brings the item back: a pulled record of
  // one of these is deleted again. Kept in the core too, so a restart
  // before that pull keeps them.
  readonly settledDeletions = new Set<string>()
  private readonly settledRows: StateList
  // The loose copies a capture of the same content replaced under a new id,
  // by the copy that took their place, until the service has taken that
  // copy (as the item it already holds of the content). The service may
  // still hold them: a deletion of the copy goes for them too, or the
  // account would keep the clip the user deleted here. Kept in the core
  // too, so a restart before that push keeps them.
  protected readonly replacedBy = new Map<string, Set<string>>()
  private readonly replacedList: StateList
  // The loose copies a join took off this device before its pull, by their
  // content's hash, until a pull has brought the account's data back. A clip
  // copied again meanwhile is new to the capture, which no longer holds
  // them, while the account still does: they count as the copies it
  // replaced. Kept in the core too, from before the drop, so a restart
  // before that pull keeps them. Captures being matched against them wait
  // in `copyMatches`.
  protected readonly droppedCopies = new Map<string, Set<string>>()
  private readonly droppedRows: StateList
  private readonly copyMatches = new Map<string, Promise<void>>()
  // Items that stay on this device, shown as only here: they never travel
  // (several files in one, a record peers would refuse), or a join left them
  // out of what it sent (past the sync limits), and the account does not
  // hold them. A pulled deletion never takes one: the account never got it
  // from this device. One row each in the core, so a restart keeps them.
  readonly localOnlyItemIds = new Set<string>()
  private readonly localOnlyRows: StateList
  // Items whose file failed to go up: their next try waits as the outbox's
  // replays do, instead of following every pull.
  readonly uploadRetries = new Map<string, { attempts: number; dueAt: number }>()
  // How often each id was queued: a push confirms an item only when it was
  // not queued again while its request ran.
  protected readonly edits = new Map<string, number>()
  // Ids a push has taken and not yet settled, with the number of pushes
  // carrying them.
  protected readonly inFlight = new Map<string, number>()
  // Pinboards the service is known to hold: a push creates only the others.
  protected readonly remotePinboards = new Set<string>()
  // Items the service took as another item it held (the same content), by
  // the id they were pushed under. Until the core renames the item
  // (`open`), a deletion of it is the deletion of that item in the account;
  // from the rename's start, a card action that reaches the core after it
  // finds no item under the old id, and asks here for the rename's end.
  private readonly takenAs = new Map<string, { as: string; open: boolean; renamed: Promise<string | null> | null }>()
  // Item deletions whose request is out, by item, with how many.
  private readonly deletionsOut = new Map<string, number>()
  // The signed-in account: outbox rows carry it, and wait for it.
  protected account: string | null = null
  // The account's key was found replaced: set until the next start.
  protected keyChanged = false
  protected cb: SyncEngineCallbacks = {}
  protected pushTimer: Timer | null = null
  // Pulls and pushes now running. A push ending must not end a running pull's
  // guard, so the guard is this count, not a flag each of them clears.
  protected runs = 0
  protected readonly running = new Set<Promise<unknown>>()

  constructor(protected readonly deps: SyncEngineDeps) {
    this.outbox = new Outbox(deps.core)
    this.settledRows = new StateList(deps.core, SETTLED_DELETIONS_LIST, SETTLED_DELETIONS_KEPT)
    this.replacedList = replacedRows(deps.core)
    this.droppedRows = new StateList(deps.core, DROPPED_COPIES_LIST, DROPPED_COPIES_KEPT)
    this.localOnlyRows = new StateList(deps.core, LOCAL_ONLY_LIST, LOCAL_ONLY_KEPT)
  }

  protected beginRun(): void {
    this.runs++
    this.cb.onSyncStateChange?.(true)
  }

  protected endRun(): void {
    this.runs--
    if (this.runs === 0) this.cb.onSyncStateChange?.(false)
  }

  protected track<T>(work: Promise<T>): Promise<T> {
    this.running.add(work)
    void work.finally(() => this.running.delete(work)).catch(() => {})
    return work
  }

  // Resolves once no pull or push runs (also those started meanwhile).
  async idle(): Promise<void> {
    while (this.running.size > 0) await Promise.allSettled([...this.running])
  }

  // Asked before anything encrypted with the key held here goes to the
  // service, and before a pull: records sent under a replaced key can be
  // read by no device, and a pull would apply the replacement's deletions to
  // what this device keeps. A check that cannot reach the service lets the
  // request go, to meet the same trouble there. Resolves to what it found.
  // `since`: what a run's check found at its start. The run stops where the
  // key was replaced since, here or at the service, as what it read may be
  // the replacement's deletions: also where the account had a key check
  // value then and has none now (a forced reset whose new key is not set).
  protected async checkKey(since?: KeyCheck): Promise<KeyCheck> {
    if (this.keyChanged) throw new KeyChangedError()
    const held = (await this.deps.keyCheckValue?.()) ?? null
    if (since && held !== since.held) throw new KeyReplacedHereError()
    if (!held) return { held, registered: null }
    let answer: KeyVerifyResult
    try {
      answer = await this.deps.api.apiVerifyKeyHash(held)
    } catch {
      return { held, registered: null }
    }
    const registered = !answer.is_first_setup
    if (answer.valid && !registered && since?.registered) throw new KeyResetMeanwhileError()
    // An account without a key check value says nothing against this key:
    // accounts set up before keys were registered have none.
    if (answer.valid) return { held, registered }
    // The user replaced the key here while the check was on its way: the
    // answer is about the old one, and the new one is not to be dropped.
    // This run stops; the next checks the key held then.
    if ((await this.deps.keyCheckValue?.()) !== held) throw new KeyReplacedHereError()
    this.keyChanged = true
    uiLogger.error('[Sync] The encryption key was changed on another device: sync stops until it is entered here')
    this.cb.onKeyChanged?.()
    throw new KeyChangedError()
  }

  // ---- push ---------------------------------------------------------------

  // `replaced`: the loose copy of the same content this copy took the place of.
  queueItemForPush(id: string, replaced?: string): void {
    if (replaced && replaced !== id) {
      noteReplaced(this.replacedBy, id, replaced)
      storeReplaced(this.replacedList, this.replacedBy, id, replaced).catch((err) =>
        console.error('[Sync] Failed to keep the copies a capture replaced:', err),
      )
    }
    if (this.droppedCopies.size > 0 && !this.copyMatches.has(id)) {
      const match = this.matchDroppedCopy(id)
        .catch((err) => console.error('[Sync] Could not compare a copy with the ones the join took off:', id, err))
        .finally(() => this.copyMatches.delete(id))
      this.copyMatches.set(id, match)
    }
    this.edits.set(id, (this.edits.get(id) ?? 0) + 1)
    this.pushQueue.add(id)
    this.dirtyItemIds.add(id)
    this.cb.onPendingCountChange?.(this.pushQueue.size)
    this.restartPushTimer((err) => console.error('[Sync] Debounced push failed:', err))
  }

  // What the join will take, by content. A pinned copy is left out, as the
  // capture leaves it in place.
  protected async noteDroppedCopies(items: ClipboardItem[]): Promise<void> {
    let kept = [...this.droppedCopies.values()].reduce((n, ids) => n + ids.size, 0)
    const rows: Array<[string, string]> = []
    for (const listed of items) {
      if (listed.pinboard_id || kept >= DROPPED_COPIES_KEPT) continue
      const item = listed.content_truncated
        ? await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id: listed.id })
        : listed
      if (!item) continue
      const hash = await contentHash(item)
      const ids = this.droppedCopies.get(hash) ?? new Set<string>()
      if (!ids.has(item.id)) kept++
      this.droppedCopies.set(hash, ids.add(item.id))
      rows.push([item.id, hash])
    }
    await this.droppedRows.putMany(rows)
  }

  // Unreadable, they are lost: a deletion of a copy made again reaches only
  // that copy.
  protected async loadDroppedCopies(): Promise<void> {
    this.droppedCopies.clear()
    await this.droppedRows.adopt(DROPPED_COPIES_SETTING, (value) =>
      readIdListsValue(value).flatMap(([hash, ids]) => ids.map((id): [string, string] => [id, hash])),
    )
    for (const [id, hash] of (await this.droppedRows.read()).slice(-DROPPED_COPIES_KEPT)) {
      if (!isUuid(id) || !HASH.test(hash)) continue
      this.droppedCopies.set(hash, (this.droppedCopies.get(hash) ?? new Set()).add(id))
    }
  }

  protected async forgetDroppedCopies(): Promise<void> {
    this.droppedCopies.clear()
    try {
      await this.droppedRows.clear()
    } catch (err) {
      console.error('[Sync] Failed to forget the copies a join dropped:', err)
    }
  }

  private dropReplaced(id: string): void {
    if (!this.replacedBy.delete(id)) return
    this.replacedList.remove([id]).catch((err) => console.error('[Sync] Failed to keep the copies a capture replaced:', err))
  }

  // Unreadable, they are lost: a deletion of a copy reaches only it.
  protected async loadReplaced(): Promise<void> {
    this.replacedBy.clear()
    for (const [id, old] of await readReplaced(this.deps.core)) this.replacedBy.set(id, old)
  }

  // Where a loose copy this device replaced was copied: where the copy that
  // took its place was. The account holds the replaced one until the push
  // of that copy is matched to it, and a pull may bring it back meanwhile.
  protected async replacingOrigin(id: string): Promise<ItemOrigin | null> {
    for (const [copyId, replaced] of this.replacedBy) {
      if (!replaced.has(id)) continue
      const copy = await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id: copyId })
      if (!copy?.source_app) return null
      return { source_app: copy.source_app, source_app_icon: copy.source_app_icon ?? null, device_id: copy.device_id ?? null }
    }
    return null
  }

  private async matchDroppedCopy(id: string): Promise<void> {
    const item = await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id })
    if (!item || item.pinboard_id) return
    const hash = await contentHash(item)
    const dropped = [...(this.droppedCopies.get(hash) ?? [])].filter((old) => old !== id)
    if (dropped.length === 0) return
    this.droppedCopies.delete(hash)
    this.replacedBy.set(id, new Set([...(this.replacedBy.get(id) ?? []), ...dropped]))
    await this.replacedList.put(id, JSON.stringify([...this.replacedBy.get(id)!]))
    await this.droppedRows.remove(dropped)
  }

  protected async fileExists(path: string): Promise<boolean> {
    try {
      await this.deps.core<number>('get_file_size', { path })
      return true
    } catch {
      return false
    }
  }

  // A failed upload waits 120, 240, 480, then every 600 seconds; the item
  // stays pending and dirty meanwhile, so it is neither lost nor overwritten.
  protected scheduleUploadRetry(id: string): void {
    const attempts = this.uploadRetries.get(id)?.attempts ?? 0
    const wait = outboxBackoffSeconds(attempts)
    this.uploadRetries.set(id, { attempts: attempts + 1, dueAt: nowSeconds() + wait })
    this.dirtyItemIds.add(id)
    console.warn(`[Sync] Upload of ${id} failed; the item stays pending, next try in ${wait} s`)
  }

  protected queueDueUploadRetries(): void {
    const now = nowSeconds()
    for (const [id, retry] of this.uploadRetries) if (retry.dueAt <= now) this.pushQueue.add(id)
  }

  protected enterFlight(id: string): void {
    this.inFlight.set(id, (this.inFlight.get(id) ?? 0) + 1)
  }

  protected leaveFlight(id: string): void {
    const n = (this.inFlight.get(id) ?? 0) - 1
    if (n > 0) this.inFlight.set(id, n)
    else this.inFlight.delete(id)
  }

  // A pulled deletion: the service no longer holds the item, unless a push
  // still carries it. That push deletes it again once the service has
  // stored it, from an outbox row written now, so a quit before it ends
  // deletes it too. False then.
  protected deletionConfirmed(id: string): boolean {
    if (this.inFlight.has(id)) {
      void this.outbox.add('item_delete', { item_id: id }, '[Sync] Failed to enqueue item delete retry:')
      return false
    }
    this.dirtyItemIds.delete(id)
    this.edits.delete(id)
    return true
  }

  // A deletion this device sent is done: it is remembered, and its outbox
  // row goes, unless a push still carries the item (see deletionConfirmed).
  protected async deletionSettled(id: string, row: OutboxEntry | null): Promise<void> {
    await this.deletionsSettled([{ id, row }])
  }

  // Several at once (a replay of many deletions): their rows are written
  // together, once.
  protected async deletionsSettled(settled: Array<{ id: string; row: OutboxEntry | null }>): Promise<void> {
    const done = settled.filter(({ id }) => !this.inFlight.has(id))
    for (const { id } of done) {
      this.dirtyItemIds.delete(id)
      this.edits.delete(id)
      this.settledDeletions.delete(id)
      this.settledDeletions.add(id)
    }
    while (this.settledDeletions.size > SETTLED_DELETIONS_KEPT) {
      this.settledDeletions.delete(this.settledDeletions.values().next().value!)
    }
    // Kept before the row goes: a crash in between replays the deletion.
    await this.settledRows.putMany(done.map(({ id }): [string, string] => [id, '']))
    // Nothing awaited between this check and the removal: a deletion of the
    // item begun since (a push stored it again) keeps the row, one per item.
    const rows = done.filter(({ id, row }) => row && !this.deletionsOut.has(id)).map(({ row }) => row!)
    await this.outbox.doneMany(rows)
  }

  // The user copied again an item whose deletion the service confirmed.
  private forgetSettled(id: string): boolean {
    if (!this.settledDeletions.delete(id)) return false
    this.settledRows.remove([id]).catch((err) => console.error('[Sync] Failed to keep the deletions the service confirmed:', err))
    return true
  }

  // Unreadable, they are lost: an edit another device sent before it
  // learnt of one of them brings the item back.
  protected async loadSettled(): Promise<void> {
    this.settledDeletions.clear()
    await this.settledRows.adopt(SETTLED_DELETIONS_SETTING, (value) => {
      const held: unknown = JSON.parse(value)
      return Array.isArray(held) ? held.filter(isUuid).map((id): [string, string] => [id, '']) : []
    })
    for (const [id] of (await this.settledRows.read()).slice(-SETTLED_DELETIONS_KEPT)) {
      if (isUuid(id)) this.settledDeletions.add(id)
    }
  }

  protected restartPushTimer(onFailure: (err: unknown) => void): void {
    if (this.pushTimer) clearTimeout(this.pushTimer)
    this.pushTimer = setTimeout(() => {
      this.pushTimer = null
      this.pushBatch().catch(onFailure)
    }, PUSH_DEBOUNCE_MS)
  }

  async reloadPendingItems(): Promise<void> {
    try {
      const pending = await this.deps.core<ClipboardItem[]>('get_pending_sync_items')
      if (!pending?.length) return
      for (const item of pending) {
        this.pushQueue.add(item.id)
        this.dirtyItemIds.add(item.id)
      }
      this.cb.onPendingCountChange?.(this.pushQueue.size)
      uiLogger.info(`[Sync] Reloaded ${pending.length} pending items from DB`)
      this.restartPushTimer((err) => uiLogger.error('[Sync] Backlog flush failed', err))
    } catch (err) {
      uiLogger.error('[Sync] Failed to reload pending items', err)
    }
  }

  pushBatch(): Promise<PushSummary> {
    if (this.pushQueue.size === 0 || !this.deviceId) return Promise.resolve(zeroPushSummary())
    const ids = [...this.pushQueue]
    this.pushQueue.clear()
    this.cb.onPendingCountChange?.(0)
    this.beginRun()
    return this.track(this.runPush(ids, this.deviceId))
  }

  protected async runPush(ids: string[], deviceId: string): Promise<PushSummary> {
    const run: PushRun = { summary: zeroPushSummary(), ensured: new Set(), carried: new Set(ids), answered: new Set() }
    // An id is carried from the moment the push takes it, not only while its
    // request is out: a deletion made before the request left is not done
    // when the service then stores the item.
    for (const id of ids) this.enterFlight(id)
    let settled = 0
    try {
      await this.checkKey()
      let request: TakenItem[] = []
      let bytes = 0
      for (let i = 0; i < ids.length; i++) {
        const taken = await this.prepareTaken(ids[i], deviceId, run)
        if (!taken) continue
        const size = taken.record.encrypted_content.length + RECORD_FIELDS_BYTES
        if (request.length >= PUSH_CHUNK_ITEMS || (request.length > 0 && bytes + size > pushLimits.requestBytes)) {
          await this.sendRequest(request, run)
          settled = i
          request = []
          bytes = 0
        }
        request.push(taken)
        bytes += size
      }
      if (request.length > 0) await this.sendRequest(request, run)
      settled = ids.length
      this.cb.onPendingCountChange?.(this.pushQueue.size)
      uiLogger.info(`[Sync] Push complete: ${run.summary.itemsPushed} pushed, ${run.summary.itemsFailed} failed`)
    } catch (err) {
      uiLogger.error('[Sync] Push batch failed', err)
      for (const id of ids.slice(settled)) {
        if (run.answered.has(id)) continue
        this.pushQueue.add(id)
        this.dirtyItemIds.add(id)
      }
      this.cb.onPendingCountChange?.(this.pushQueue.size)
    } finally {
      for (const id of run.carried) this.leaveFlight(id)
      this.endRun()
    }
    return run.summary
  }

  protected async prepareTaken(id: string, deviceId: string, run: PushRun): Promise<TakenItem | null> {
    try {
      const taken = await this.prepareForPush(id, deviceId)
      if (!taken) this.land(id, run)
      return taken
    } catch (err) {
      console.error('Failed to prepare item for push:', id, err)
      run.summary.itemsFailed++
      this.land(id, run)
      return null
    }
  }

  // The push no longer carries the id.
  protected land(id: string, run: PushRun): void {
    if (run.carried.delete(id)) this.leaveFlight(id)
  }

  // One request's worth of a push: its pinboards ensured, sent and settled.
  // Throws when the request fails; the caller puts the ids back.
  protected async sendRequest(batch: TakenItem[], run: PushRun): Promise<void> {
    const pinboardIds: string[] = []
    for (const { record } of batch) {
      const board = record.pinboard_id
      const known = typeof board !== 'string' || run.ensured.has(board) || this.remotePinboards.has(board)
      if (!known && !pinboardIds.includes(board)) pinboardIds.push(board)
    }
    for (const boardId of pinboardIds) {
      run.ensured.add(boardId)
      try {
        const board = await this.deps.core<Pinboard | null>('get_pinboard', { id: boardId })
        if (board) await this.pushPinboard(board)
      } catch (err) {
        console.warn('[Sync] Failed to ensure pinboard exists before push:', boardId, err)
      }
    }
    await this.sendRecords(batch, run)
  }

  // A body the service refuses as too large goes again in halves; a record
  // it refuses alone can never travel and stays on this device, as one too
  // large to sync does, without holding up the others.
  protected async sendRecords(batch: TakenItem[], run: PushRun): Promise<void> {
    let results: PushResult[]
    try {
      results = await this.deps.api.apiPushItems(batch.map((t) => t.record))
    } catch (err) {
      if (statusOf(err) !== 413) throw err
      if (batch.length === 1) {
        const id = batch[0].record.id
        console.warn(`[Sync] Too large for the service: ${id} — kept on this device`)
        this.keepLocalOnly(id)
        run.answered.add(id)
        this.land(id, run)
        return
      }
      const half = Math.ceil(batch.length / 2)
      await this.sendRecords(batch.slice(0, half), run)
      await this.sendRecords(batch.slice(half), run)
      return
    }
    if (!Array.isArray(results)) throw new Error('The push reply has no results')
    for (let i = 0; i < batch.length; i++) {
      this.land(batch[i].record.id, run)
      await this.settlePushed(batch[i], results[i], run.summary)
      run.answered.add(batch[i].record.id)
    }
  }

  // The wire record of one queued item, or null when it is not sent.
  protected async prepareForPush(id: string, deviceId: string): Promise<TakenItem | null> {
    const { core, codec } = this.deps
    const edits = this.edits.get(id) ?? 0
    const item = await core<ClipboardItem | null>('get_clipboard_item', { id })
    if (!item || this.outbox.deletesItem(id)) return null
    const fileItem = isFileItem(item)
    const paths = fileItem ? parsePathList(item.content_text) : null
    if (paths && paths.length > 1) {
      console.log(`[Sync] Skipping multi-file item ${id} (${paths.length} files)`)
      this.keepLocalOnly(id)
      return null
    }
    // Only a copy made on this device names a file of this device's disk; an
    // item that came through sync (its device id is set) carries paths of
    // another disk, or bare names, and is never read from here.
    if (fileItem && !item.image_path && item.content_text && !item.device_id) {
      const source = paths?.[0]
      if (typeof source === 'string' && isAbsolutePath(source)) {
        try {
          const stored = await core<[string, number] | null>('retry_store_file_for_item', {
            itemId: id,
            sourcePath: source,
          })
          if (stored) {
            item.image_path = stored[0]
            item.file_size = stored[1]
          }
        } catch (err) {
          console.warn('[Sync] Retry store failed (non-fatal):', id, err)
        }
      }
    }

    // A text longer than the payload limit cannot fit whatever its encoding:
    // it is not encrypted only to be measured.
    const tooLong = (item.content_text?.length ?? 0) > ITEM_PAYLOAD_MAX_BYTES
    // A pulled item still waiting for its pinboard is on it in the account:
    // it goes as it is there, or a change made here would take it off.
    const awaited = item.pinboard_id ? null : this.awaitedPinboard(id)
    const sent = awaited ? { ...item, pinboard_id: awaited.board, pinboard_changed_at: awaited.at } : item
    const record = tooLong ? null : await codec.encodeItem(sent, deviceId)
    if (!record || !itemPayloadFits(record.encrypted_content)) {
      console.warn(`[Sync] Too large to sync: ${id} — kept on this device`)
      this.keepLocalOnly(id)
      return null
    }
    this.notOnlyHere(id)
    if (record.has_image && item.image_path) {
      const size = item.file_size ?? (await core<number>('get_file_size', { path: item.image_path }))
      const limit = this.deps.uploadSizeLimit
      if (size > limit) {
        // The record travels, with the name and the preview; only the
        // file stays here, which the card tells from the item's size.
        record.has_image = false
        console.warn(
          `[Sync] Pre-flight oversized: ${id} (${size} bytes, limit ${limit}) — metadata pushed with has_image=false`,
        )
      }
    } else if (!record.has_image && fileItem && (item.device_id || this.awaitsFile(id))) {
      // A file item that came through sync without its file (the download
      // failed): the service may still hold the file, and a record saying
      // there is none would make it unreachable for every other device. A
      // copy made here that a join took off and a pull brought back counts:
      // its file is to be fetched again.
      record.has_image = true
    }
    return { record, taken: item, edits }
  }

  // Whether a pull failed to fetch the item's file and will try again.
  // The pinboard a pulled item waits for, as its record had it.
  protected awaitedPinboard(_id: string): { board: string; at: number | null } | null {
    return null
  }

  protected awaitsFile(_id: string): boolean {
    return false
  }

  protected keepLocalOnly(id: string): void {
    void this.keepOnlyHere([id])
  }

  // Written before anything that relies on it: a join keeps them out of
  // what its pull may delete.
  async keepOnlyHere(ids: Iterable<string>): Promise<void> {
    const added = [...ids].filter((id) => !this.localOnlyItemIds.has(id))
    if (added.length === 0) return
    for (const id of added) this.localOnlyItemIds.add(id)
    for (const id of added) this.cb.onOversizedItem?.(id)
    try {
      await this.localOnlyRows.putMany(added.map((id): [string, string] => [id, '']))
    } catch (err) {
      console.error('[Sync] Failed to keep the items that stay on this device:', err)
      throw err
    }
  }

  // The account holds the item now: it is no longer only here.
  protected notOnlyHere(id: string): void {
    if (!this.localOnlyItemIds.delete(id)) return
    this.cb.onItemAvailable?.(id)
    this.localOnlyRows.remove([id]).catch((err) => console.error('[Sync] Failed to keep the items that stay on this device:', err))
  }

  protected async loadLocalOnly(): Promise<void> {
    this.localOnlyItemIds.clear()
    for (const [id] of await this.localOnlyRows.read()) if (isUuid(id)) this.localOnlyItemIds.add(id)
  }

  // True when the user changed the item after the push took it: the queue
  // saw it again, or the core holds another version than the one sent.
  protected async changedSinceTaken(taken: TakenItem): Promise<boolean> {
    const id = taken.record.id
    if ((this.edits.get(id) ?? 0) !== taken.edits) return true
    const now = await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id })
    return now !== null && !sameForSync(taken.taken, now)
  }

  protected requeue(id: string): void {
    this.pushQueue.add(id)
    this.dirtyItemIds.add(id)
    this.cb.onPendingCountChange?.(this.pushQueue.size)
    this.restartPushTimer((err) => console.error('[Sync] Debounced push failed:', err))
  }

  protected async settlePushed(taken: TakenItem, result: PushResult | undefined, summary: PushSummary): Promise<void> {
    const { core } = this.deps
    const { record } = taken
    const id = record.id
    if (!result || result.ok !== true) {
      summary.itemsFailed++
      console.error('Failed to push item:', id, result?.error ?? 'no result for this item')
      if (!this.outbox.deletesItem(id)) this.pushQueue.add(id)
      return
    }
    const deduplicated = result.deduplicated === true
    console.log(`[Sync] Push result for ${id}: has_image=${record.has_image}, deduplicated=${deduplicated}`)

    const existing = result.existing_id
    const serverId = deduplicated && isUuid(existing) && existing !== id ? existing : null
    if (serverId) this.noteTakenAs(id, serverId)

    if (this.outbox.deletesItem(id)) {
      // Deleted here while the request ran: the service holds it again.
      await this.deleteItem(id)
      return
    }
    // A duplicate of another item is that item, file and all; a duplicate
    // of itself says nothing about whether its file ever arrived.
    if (record.has_image && !serverId) {
      // A file that cannot go up leaves the record in the account: the clip
      // is not only here, and its card says nothing of the kind.
      if (!(await sendAttachment(this.deps, id, () => {}))) {
        summary.itemsFailed++
        this.scheduleUploadRetry(id)
        return
      }
    }
    this.uploadRetries.delete(id)

    if (await this.changedSinceTaken(taken)) {
      // The version the user made during the request goes with the next
      // push; until then pulls leave the item (and its service twin) alone.
      if (serverId) this.dirtyItemIds.add(serverId)
      this.requeue(id)
      summary.itemsPushed++
      return
    }

    if (serverId && (await this.keepHeldDuplicate(id, serverId, summary))) return

    let finalId = id
    let deletedBefore = false
    if (serverId) {
      let moved: (to: string | null) => void = () => {}
      this.noteRenaming(id, serverId, new Promise((resolve) => (moved = resolve)))
      try {
        const renamed = await core<boolean>('adopt_server_id', { localId: id, serverId })
        moved(renamed ? serverId : null)
        if (renamed) {
          this.cb.onItemIdAdopted?.(id, serverId)
          this.closeTakenAs(id)
        } else if (this.outbox.deletesItem(id) || this.settledDeletions.has(id)) {
          // Nothing to rename: the user deleted the copy meanwhile. A
          // deletion still on its way here finds the item in `takenAs`.
          await this.deletionFollows(id)
        }
        this.pushQueue.delete(id)
        this.pushQueue.delete(serverId)
        this.dirtyItemIds.delete(serverId)
        this.edits.delete(serverId)
        // The user copied again an item deleted here before: a deletion still
        // waiting is stale now (the replay leaves an item held here alone),
        // and one the service took may have reached it after this push.
        deletedBefore = this.forgetSettled(serverId)
        if (this.outbox.deletesItem(serverId)) {
          deletedBefore = true
          await this.outbox.forget('item_delete', serverId)
        }
        finalId = serverId
        console.log(`[Sync] Adopted server id: ${id} -> ${serverId}`)
      } catch (err) {
        moved(null)
        console.error(`[Sync] adopt_server_id failed for ${id} -> ${serverId}:`, err)
      }
    } else if (deduplicated && existing && existing !== id) {
      console.error(`[Sync] adopt_server_id failed for ${id} -> ${String(existing)}:`, 'the service named no item id')
    }
    // Only while it carries the changes this push sent: a change made while
    // the mark was on its way keeps it pending in the core, through a quit.
    await core('mark_item_synced', {
      id: finalId,
      titleChangedAt: taken.taken.title_changed_at ?? 0,
      favoriteChangedAt: taken.taken.favorite_changed_at ?? 0,
      pinboardChangedAt: taken.taken.pinboard_changed_at ?? 0,
    })
    this.dropReplaced(id)
    summary.itemsPushed++
    if (deduplicated) summary.deduplicated++
    // Changed again while the mark was on its way (the core may hold it as
    // synced now): that version goes with the next push and stays
    // unconfirmed until then, or a pull would put the pushed one back over it.
    if ((this.edits.get(id) ?? 0) !== taken.edits || deletedBefore) {
      // An edit that reached the row before the rename travels under the new id.
      this.requeue(finalId)
      return
    }
    this.dirtyItemIds.delete(id)
    this.edits.delete(id)
  }

  // The user copied again an item whose deletion the service just took, and
  // a push took the copy under the item's id while the deletion was out: the
  // deletion is done, and the item goes up again.
  private async heldAgain(id: string): Promise<boolean> {
    if (!(await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id }))) return false
    this.queueItemForPush(id)
    return true
  }

  private noteTakenAs(id: string, serverId: string): void {
    this.takenAs.set(id, { as: serverId, open: true, renamed: null })
    // Only actions already on their way need a closed one: a card shown
    // since carries the new id.
    if (this.takenAs.size > MOVED_IDS_KEPT) this.takenAs.delete(this.takenAs.keys().next().value!)
  }

  private noteRenaming(id: string, serverId: string, renamed: Promise<string | null>): void {
    if (!this.takenAs.has(id)) this.noteTakenAs(id, serverId)
    this.takenAs.get(id)!.renamed = renamed
  }

  // The item is no longer taken as the other in the account's eyes (renamed,
  // settled as its duplicate, or the account left); a rename begun stays
  // for the card actions on their way.
  private closeTakenAs(id: string): void {
    const taken = this.takenAs.get(id)
    if (!taken) return
    if (taken.renamed) taken.open = false
    else this.takenAs.delete(id)
  }

  // A deleted copy the service took as another item: that item goes from the
  // account too, unless this device holds it (a pinned text copied again),
  // which then goes up again, as the service took the copy's fields in its
  // place.
  private async deletionFollows(id: string): Promise<void> {
    const taken = this.takenAs.get(id)
    if (!taken?.open) return
    const serverId = taken.as
    this.closeTakenAs(id)
    if (await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id: serverId })) {
      this.queueItemForPush(serverId)
      return
    }
    await this.deleteOne(serverId)
  }

  // The id a push renamed this item to, once the rename is done; null when
  // none did.
  movedTo(id: string): Promise<string | null> {
    return this.takenAs.get(id)?.renamed ?? Promise.resolve(null)
  }

  // The service matched the pushed copy to an item this device holds (a
  // pinned text copied again): the held item keeps its pinboard, title and
  // favourite but where the user changed the copy later (a title given to
  // the copy after a pull brought the pinned item beside it), and goes up
  // again, since the service took the copy's fields in its place; the copy,
  // the same content, goes. False when this device does not hold that item,
  // when the held one is on no pinboard (a pull brought it in after the
  // capture, the copy the capture replaced or another device's: the capture
  // keeps only a pinned copy, so the new copy is the user's latest) unless
  // the user changed it here since and the change is still to be sent, or
  // when it holds nothing the copy lacks: the copy then takes its id and
  // keeps where it was copied. A failure keeps both, the copy pending.
  private async keepHeldDuplicate(copyId: string, heldId: string, summary: PushSummary): Promise<boolean> {
    const { core } = this.deps
    try {
      const held = await core<ClipboardItem | null>('get_clipboard_item', { id: heldId })
      if (!held) return false
      const copy = await core<ClipboardItem | null>('get_clipboard_item', { id: copyId })
      if (copy && !held.pinboard_id && !this.dirtyItemIds.has(heldId)) return false
      let merged = copy ? laterChanges(held, copy) : held
      // The copy's formatting stays with the item it joins, as a pull keeps
      // it: the push just gave it to the account, and the held item goes
      // up again below.
      if (copy?.rtf_data && !held.rtf_data) merged = { ...merged, rtf_data: copy.rtf_data }
      const heldAdds =
        !copy ||
        merged.pinboard_id !== copy.pinboard_id ||
        (merged.is_favorite && !copy.is_favorite) ||
        (!!merged.title && merged.title !== copy.title)
      if (!heldAdds) return false
      if (merged !== held) {
        // The held item's own change times go with it, so only the copy's
        // later fields change.
        await core('update_synced_item', { item: merged })
        const placed = await core<ClipboardItem | null>('get_clipboard_item', { id: heldId })
        if (placed) this.cb.onItemUpdated?.(placed)
      }
      await core('delete_synced_item', { id: copyId })
    } catch (err) {
      console.error(`[Sync] Could not settle ${copyId} as a duplicate of ${heldId}:`, err)
      summary.itemsFailed++
      this.pushQueue.add(copyId)
      return true
    }
    summary.itemsPushed++
    summary.deduplicated++
    this.pushQueue.delete(copyId)
    this.dirtyItemIds.delete(copyId)
    this.edits.delete(copyId)
    this.closeTakenAs(copyId)
    this.dropReplaced(copyId)
    this.cb.onItemDeleted?.(copyId)
    console.log(`[Sync] Kept held item ${heldId} for its duplicate ${copyId}`)
    this.queueItemForPush(heldId)
    return true
  }

  // ---- remote operations with the outbox behind them ----------------------

  // The push side of what is kept for an account this device no longer
  // syncs with (see SyncEngine.resetAccountState, which runs it).
  protected forgetAccountState(): void {
    this.pushQueue.clear()
    this.dirtyItemIds.clear()
    this.localOnlyItemIds.clear()
    this.localOnlyRows.clear().catch((err) => console.error('[Sync] Failed to forget what was kept for the last account:', err))
    this.remotePinboards.clear()
    this.uploadRetries.clear()
    this.edits.clear()
    this.settledDeletions.clear()
    this.replacedBy.clear()
    this.droppedCopies.clear()
    for (const id of [...this.takenAs.keys()]) this.closeTakenAs(id)
    const failed = (err: unknown) => console.error('[Sync] Failed to forget what was kept for the last account:', err)
    this.settledRows.clear().catch(failed)
    this.replacedList.clear().catch(failed)
    this.droppedRows.clear().catch(failed)
  }

  async deleteItem(id: string): Promise<void> {
    await this.copyMatches.get(id)
    const replaced = this.replacedBy.get(id)
    this.dropReplaced(id)
    await this.deleteOne(id)
    for (const old of replaced ?? []) await this.deleteOne(old)
    await this.deletionFollows(id)
  }

  // Clear history: every row written at once, before anything is sent; the
  // replay then sends them, as it does deletions a refused request left.
  async clearedItems(ids: string[]): Promise<void> {
    const all: string[] = []
    for (const id of ids) {
      all.push(id, ...(this.replacedBy.get(id) ?? []))
      this.dropReplaced(id)
      this.uploadRetries.delete(id)
      this.pushQueue.delete(id)
    }
    this.cb.onPendingCountChange?.(this.pushQueue.size)
    await this.outbox.addMany(
      'item_delete',
      all.map((id) => ({ item_id: id })),
      '[Sync] Failed to enqueue item delete retry:',
    )
    for (const id of all) this.notOnlyHere(id)
  }

  private async deleteOne(id: string): Promise<void> {
    this.uploadRetries.delete(id)
    this.notOnlyHere(id)
    if (this.pushQueue.delete(id)) this.cb.onPendingCountChange?.(this.pushQueue.size)
    this.deletionsOut.set(id, (this.deletionsOut.get(id) ?? 0) + 1)
    // The outbox holds the deletion from now until the service has
    // confirmed it: pulls leave the item deleted, and a quit while the
    // request is out loses nothing.
    const written = this.outbox.add('item_delete', { item_id: id }, '[Sync] Failed to enqueue item delete retry:')
    let row: OutboxEntry
    try {
      row = await written
      try {
        await this.deps.api.apiDeleteItem(id)
      } catch (err) {
        // A 404 says there is nothing to delete there: done all the same.
        if (statusOf(err) !== 404) {
          console.error('[Sync] Failed to delete item remotely, enqueuing for retry:', id, err)
          return
        }
      }
    } finally {
      const left = (this.deletionsOut.get(id) ?? 1) - 1
      if (left > 0) this.deletionsOut.set(id, left)
      else this.deletionsOut.delete(id)
    }
    try {
      const held = await this.heldAgain(id)
      // Another deletion of the item is out (a push stored it again
      // meanwhile): the outbox row, one per item, is that one's to settle.
      if (this.deletionsOut.has(id)) return
      if (held) {
        await this.outbox.done(row)
        return
      }
      await this.deletionSettled(id, row)
    } catch (err) {
      // The row stays and is replayed: the service answers 404 then.
      console.error('[Sync] Failed to remove a sent item deletion from the outbox:', id, err)
    }
  }

  holdsRemotePinboard(id: string): boolean {
    return this.remotePinboards.has(id)
  }

  // A pinboard made here: created on the service (updated there when it
  // holds one of that id already).
  async pushPinboard(pinboard: Pinboard): Promise<void> {
    await this.sendPinboardChange(pinboard.id, true, '[Sync] Failed to push pinboard, enqueuing for retry:')
  }

  async updateRemotePinboard(pinboard: Pinboard): Promise<void> {
    await this.sendPinboardChange(pinboard.id, false, '[Sync] Failed to update pinboard, enqueuing for retry:')
  }

  // The row of the change first, then the pinboard as the core holds it: the
  // core keeps each field's newest change, so whichever send or replay runs
  // last sends the user's latest version. A failed request leaves the row.
  private async sendPinboardChange(id: string, create: boolean, failure: string): Promise<void> {
    const row = await this.outbox.add('pinboard_upsert', { pinboard_id: id }, '[Sync] Failed to enqueue pinboard retry:')
    try {
      await this.sendPinboard(id, row, create)
    } catch (err) {
      console.error(failure, id, err)
    }
  }

  // Sends the pinboard and settles its row: it goes once the service holds
  // the version the core still holds, and stays when the user changed the
  // pinboard while it was on its way (the replay sends the change). Throws
  // when the request fails.
  private async sendPinboard(id: string, row: OutboxEntry, create: boolean): Promise<void> {
    const { core, codec, api } = this.deps
    const board = await core<Pinboard | null>('get_pinboard', { id })
    // Deleted here: its deletion goes on its own.
    if (!board) return this.outbox.done(row)
    await this.checkKey()
    const record = await codec.encodePinboard(board)
    if (create) {
      try {
        await api.apiCreatePinboard(record)
      } catch (err) {
        // The service holds a pinboard of that id already: it takes ours.
        if (statusOf(err) !== 409) throw err
        await sendPinboardUpdate(api, record)
      }
    } else {
      try {
        await sendPinboardUpdate(api, record)
      } catch {
        await api.apiCreatePinboard(record)
      }
    }
    this.remotePinboards.add(id)
    const now = await core<Pinboard | null>('get_pinboard', { id })
    // Deleted here while the change was on its way: the deletion may have
    // reached the service first, and the change made the pinboard again.
    if (!now) {
      await this.outbox.done(row)
      await this.deleteRemotePinboard(id)
      return
    }
    if (samePinboard(now, board)) await this.outbox.done(row)
  }

  // A change kept as the pinboard was when the device left the account:
  // sent as it was, whatever the device holds now.
  private async sendSnapshot(board: Pinboard, row: OutboxEntry): Promise<void> {
    await this.checkKey()
    const record = await this.deps.codec.encodePinboard(board)
    try {
      await sendPinboardUpdate(this.deps.api, record)
    } catch {
      await this.deps.api.apiCreatePinboard(record)
    }
    this.remotePinboards.add(board.id)
    await this.outbox.done(row)
  }

  async deleteRemotePinboard(id: string): Promise<void> {
    this.remotePinboards.delete(id)
    // The row first: a pull from now on leaves the pinboard deleted.
    const written = this.outbox.add('pinboard_delete', { pinboard_id: id }, '[Sync] Failed to enqueue pinboard retry:')
    try {
      // The user deleted it before this device's sync heard of it: a pull
      // may have brought it back meanwhile.
      if (await this.deps.core<Pinboard | null>('get_pinboard', { id })) {
        await this.deps.core('delete_synced_pinboard', { id })
        this.cb.onPinboardDeleted?.(id)
      }
    } finally {
      const row = await written
      try {
        await gone(this.deps.api.apiDeletePinboard(id))
        await this.outbox.done(row)
      } catch (err) {
        console.error('[Sync] Failed to delete pinboard, enqueuing for retry:', id, err)
      }
    }
  }

  async updateItemPinboardRemote(itemId: string, pinboardId: string | null): Promise<void> {
    try {
      await this.deps.api.apiSetItemPinboard(itemId, pinboardId)
    } catch (err) {
      console.error('[Sync] PUT /items/:id/pinboard failed, falling back:', itemId, err)
      this.queueItemForPush(itemId)
      await this.outbox.add(
        'item_pinboard',
        { item_id: itemId, pinboard_id: pinboardId },
        '[Sync] Failed to enqueue item pinboard retry:',
      )
    }
  }

  // ---- outbox replay ------------------------------------------------------

  async drainDirtyQueue(): Promise<void> {
    if (!this.deviceId) return
    const { core } = this.deps
    let ops: DirtyOp[]
    try {
      ops = ((await core<DirtyOp[]>('dirty_queue_due_ops')) ?? []).filter((op) => this.outbox.belongs(op))
    } catch (err) {
      console.error('[Sync] Failed to fetch dirty queue:', err)
      return
    }
    if (ops.length === 0) return
    uiLogger.info(`[Sync] Draining ${ops.length} dirty ops`)
    // Deletions the service took, written SETTLED_BATCH at a time: a long
    // backlog must not rewrite the file for each.
    let settled: Array<{ id: string; row: OutboxEntry }> = []
    const flush = async () => {
      const batch = settled
      settled = []
      try {
        await this.deletionsSettled(batch)
      } catch (err) {
        // The rows stay and are replayed: the service answers 404 then.
        console.error('[Sync] Failed to remove sent item deletions from the outbox:', err)
      }
    }
    for (const op of ops) {
      // A deletion of an item that a push carries waits for that push, which
      // deletes the item again if the service stores it; the row stays.
      const deleted = deletedItemOf(op)
      if (deleted !== null && (this.inFlight.has(deleted) || this.deletionsOut.has(deleted))) continue
      try {
        // Copied again since, and taken by the service under its id: the
        // deletion is stale.
        if (deleted !== null && (await core<ClipboardItem | null>('get_clipboard_item', { id: deleted }))) {
          await this.outbox.forget('item_delete', deleted)
          continue
        }
        if (op.kind === 'pinboard_upsert') {
          const board = changedPinboardOf(op)
          if (board === null) throw new Error('payload pinboard_id is not a text')
          const row = { kind: op.kind, subject: board, rowId: op.id }
          const snapshot = snapshotOf(op)
          if (snapshot) await this.sendSnapshot(snapshot, row)
          else await this.sendPinboard(board, row, false)
          continue
        }
        const missing = await replayDirtyOp(this.deps, op)
        if (missing && (await core<ClipboardItem | null>('get_clipboard_item', { id: missing }))) {
          this.queueItemForPush(missing)
        }
        if (deleted !== null) {
          const held = await this.heldAgain(deleted)
          // A deletion of the item begun meanwhile settles the row.
          if (this.deletionsOut.has(deleted)) continue
          const row = { kind: op.kind, subject: deleted, rowId: op.id }
          if (held) await this.outbox.done(row)
          else settled.push({ id: deleted, row })
          if (settled.length >= SETTLED_BATCH) await flush()
          continue
        }
        await this.outbox.doneWith(op)
      } catch (err) {
        uiLogger.error(`[Sync] Dirty op ${op.kind} (${op.id}) failed, backing off`, err)
        try {
          await core('dirty_queue_bump_attempt', { id: op.id })
        } catch (bumpErr) {
          console.error('[Sync] Failed to bump attempt:', bumpErr)
        }
      }
    }
    await flush()
  }

  // For the join: runs a push of the whole queue to its end, after any push
  // already running.
  async pushNow(): Promise<void> {
    if (this.pushTimer) clearTimeout(this.pushTimer)
    this.pushTimer = null
    await this.idle()
    await this.pushBatch()
  }

}

function isAbsolutePath(path: string): boolean {
  return path.startsWith('/')
}

// Whether the core holds the same version of a pinboard as before: the same
// fields, changed at the same times.
function samePinboard(a: Pinboard, b: Pinboard): boolean {
  const fields = ['name', 'icon', 'position', 'name_changed_at', 'icon_changed_at', 'position_changed_at'] as const
  return fields.every((f) => (a[f] ?? null) === (b[f] ?? null))
}
