// The push side of the sync engine: local changes collected in the push
// queue and sent two seconds after the last one, attachments after their
// records, duplicates adopted under the service's id; pinboard changes,
// moves and deletions sent at once, into the core's outbox when that fails,
// and the outbox replayed with its back-off. `SyncEngine` adds the pull, the
// devices and the lifecycle on the same state.
//
// What the push keeps per item, so that nothing the user does is lost or
// undone by sync: how often an id was queued (an edit made while its push
// ran is sent again, not confirmed), which ids are inside a request (a
// deletion that overtook the push deletes again once the service stored
// it), local deletions not yet confirmed, items that never travel, uploads
// waiting for their next try, and the pinboards the service holds.
import { uiLogger } from '../../platform/logger'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { sendAttachment } from './attachments'
import { outboxBackoffSeconds, replayDirtyOp, sendPinboardUpdate } from './outbox'
import { isFileItem, parsePathList, sameForSync, statusOf } from './records'
import type { DirtyOp, DirtyOpKind, PushSummary, SyncEngineCallbacks, SyncEngineDeps } from './types'
import { isUuid } from '../api/apiClient'
import type { EncryptedItem, KeyVerifyResult, PushResult } from '../api/types'
import { ITEM_PAYLOAD_MAX_BYTES, itemPayloadFits } from '../codec/syncCodec'

export const PUSH_DEBOUNCE_MS = 2_000
// A push sends its queue in requests of this many items, so a long backlog
// (a first sync, a device that was offline) never builds one unbounded body.
export const PUSH_CHUNK_ITEMS = 100

export const zeroPushSummary = (): PushSummary => ({ itemsPushed: 0, itemsFailed: 0, deduplicated: 0 })

type Timer = ReturnType<typeof setTimeout>

// One queued item as a push took it, to tell when it settles whether the
// user changed it while the request ran.
interface TakenItem {
  record: EncryptedItem
  taken: ClipboardItem
  edits: number
}

const nowSeconds = () => Math.floor(Date.now() / 1000)

// The account's key is no longer the one held here: nothing more is sent or
// pulled with it.
export class KeyChangedError extends Error {
  constructor() {
    super('The encryption key was changed on another device')
  }
}

export abstract class PushEngine {
  protected deviceId: string | null = null
  // Ids waiting for the next push, in the order they were queued.
  readonly pushQueue = new Set<string>()
  // Ids with local changes the service has not confirmed: pulls skip them.
  readonly dirtyItemIds = new Set<string>()
  // Items deleted here whose deletion the service has not confirmed: pulls
  // do not bring them back, and a push that stored one meanwhile deletes it
  // again.
  readonly deletedItemIds = new Set<string>()
  // Items that never travel (several files in one, a record peers would
  // refuse): they stay on this device, shown as local only.
  readonly localOnlyItemIds = new Set<string>()
  // Items whose file failed to go up: their next try waits as the outbox's
  // replays do, instead of following every pull.
  readonly uploadRetries = new Map<string, { attempts: number; dueAt: number }>()
  // How often each id was queued: a push confirms an item only when it was
  // not queued again while its request ran.
  protected readonly edits = new Map<string, number>()
  // Ids inside a push request now, with the number of pushes carrying them.
  protected readonly inFlight = new Map<string, number>()
  // Pinboards the service is known to hold: a push creates only the others.
  protected readonly remotePinboards = new Set<string>()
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

  constructor(protected readonly deps: SyncEngineDeps) {}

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
  // request go, to meet the same trouble there.
  protected async checkKey(): Promise<void> {
    if (this.keyChanged) throw new KeyChangedError()
    const held = await this.deps.keyCheckValue?.()
    if (!held) return
    let answer: KeyVerifyResult
    try {
      answer = await this.deps.api.apiVerifyKeyHash(held)
    } catch {
      return
    }
    // An account without a key check value says nothing against this key:
    // accounts set up before keys were registered have none.
    if (answer.valid) return
    this.keyChanged = true
    uiLogger.error('[Sync] The encryption key was changed on another device: sync stops until it is entered here')
    this.cb.onKeyChanged?.()
    throw new KeyChangedError()
  }

  // ---- push ---------------------------------------------------------------

  queueItemForPush(id: string): void {
    this.edits.set(id, (this.edits.get(id) ?? 0) + 1)
    this.pushQueue.add(id)
    this.dirtyItemIds.add(id)
    this.cb.onPendingCountChange?.(this.pushQueue.size)
    this.restartPushTimer((err) => console.error('[Sync] Debounced push failed:', err))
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

  // The service no longer holds the item, unless a push still carries it.
  protected deletionConfirmed(id: string): void {
    if (this.inFlight.has(id)) return
    this.deletedItemIds.delete(id)
    this.dirtyItemIds.delete(id)
    this.edits.delete(id)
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
    const summary = zeroPushSummary()
    const ensured = new Set<string>()
    let settled = 0
    try {
      await this.checkKey()
      for (let start = 0; start < ids.length; start += PUSH_CHUNK_ITEMS) {
        const chunk = ids.slice(start, start + PUSH_CHUNK_ITEMS)
        await this.pushChunk(chunk, deviceId, summary, ensured)
        settled = start + chunk.length
      }
      this.cb.onPendingCountChange?.(this.pushQueue.size)
      uiLogger.info(`[Sync] Push complete: ${summary.itemsPushed} pushed, ${summary.itemsFailed} failed`)
    } catch (err) {
      uiLogger.error('[Sync] Push batch failed', err)
      for (const id of ids.slice(settled)) {
        this.pushQueue.add(id)
        this.dirtyItemIds.add(id)
      }
      this.cb.onPendingCountChange?.(this.pushQueue.size)
    } finally {
      this.endRun()
    }
    return summary
  }

  // One request's worth of a push: prepared, its pinboards ensured, sent and
  // settled. Throws when the request fails; the caller puts the ids back.
  protected async pushChunk(
    ids: string[],
    deviceId: string,
    summary: PushSummary,
    ensured: Set<string>,
  ): Promise<void> {
    const { core, api } = this.deps
    const batch: TakenItem[] = []
    const pinboardIds: string[] = []
    for (const id of ids) {
      try {
        const taken = await this.prepareForPush(id, deviceId)
        if (!taken) continue
        batch.push(taken)
        const board = taken.record.pinboard_id
        const known = typeof board !== 'string' || ensured.has(board) || this.remotePinboards.has(board)
        if (!known && !pinboardIds.includes(board)) pinboardIds.push(board)
      } catch (err) {
        console.error('Failed to prepare item for push:', id, err)
        summary.itemsFailed++
      }
    }
    if (batch.length === 0) return

    for (const boardId of pinboardIds) {
      ensured.add(boardId)
      try {
        const board = await core<Pinboard | null>('get_pinboard', { id: boardId })
        if (board) await this.pushPinboard(board)
      } catch (err) {
        console.warn('[Sync] Failed to ensure pinboard exists before push:', boardId, err)
      }
    }

    for (const { record } of batch) this.enterFlight(record.id)
    let settled = 0
    try {
      const results = await api.apiPushItems(batch.map((t) => t.record))
      if (!Array.isArray(results)) throw new Error('The push reply has no results')
      for (; settled < batch.length; settled++) {
        this.leaveFlight(batch[settled].record.id)
        await this.settlePushed(batch[settled], results[settled], summary)
      }
    } finally {
      for (const { record } of batch.slice(settled)) this.leaveFlight(record.id)
    }
  }

  // The wire record of one queued item, or null when it is not sent.
  protected async prepareForPush(id: string, deviceId: string): Promise<TakenItem | null> {
    const { core, codec } = this.deps
    const edits = this.edits.get(id) ?? 0
    const item = await core<ClipboardItem | null>('get_clipboard_item', { id })
    if (!item || this.deletedItemIds.has(id)) return null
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
    const record = tooLong ? null : await codec.encodeItem(item, deviceId)
    if (!record || !itemPayloadFits(record.encrypted_content)) {
      console.warn(`[Sync] Too large to sync: ${id} — kept on this device`)
      this.keepLocalOnly(id)
      return null
    }
    this.localOnlyItemIds.delete(id)
    if (record.has_image && item.image_path) {
      const size = item.file_size ?? (await core<number>('get_file_size', { path: item.image_path }))
      const limit = this.deps.uploadSizeLimit
      if (size > limit) {
        record.has_image = false
        this.cb.onOversizedItem?.(id)
        console.warn(
          `[Sync] Pre-flight oversized: ${id} (${size} bytes, limit ${limit}) — metadata pushed with has_image=false`,
        )
      }
    } else if (!record.has_image && fileItem && item.device_id) {
      // A file item that came through sync without its file (the download
      // failed): the service may still hold the file, and a record saying
      // there is none would make it unreachable for every other device.
      record.has_image = true
    } else if (!record.has_image && fileItem) {
      this.cb.onOversizedItem?.(id)
    }
    return { record, taken: item, edits }
  }

  protected keepLocalOnly(id: string): void {
    this.localOnlyItemIds.add(id)
    this.cb.onOversizedItem?.(id)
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
      if (!this.deletedItemIds.has(id)) this.pushQueue.add(id)
      return
    }
    const deduplicated = result.deduplicated === true
    console.log(`[Sync] Push result for ${id}: has_image=${record.has_image}, deduplicated=${deduplicated}`)

    if (this.deletedItemIds.has(id)) {
      // Deleted here while the request ran: the service holds it again.
      await this.deleteItem(id)
      return
    }

    const existing = result.existing_id
    const serverId = deduplicated && isUuid(existing) && existing !== id ? existing : null
    // A duplicate of another item is that item, file and all; a duplicate
    // of itself says nothing about whether its file ever arrived.
    if (record.has_image && !serverId) {
      if (!(await sendAttachment(this.deps, id, (oversized) => this.cb.onOversizedItem?.(oversized)))) {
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

    let finalId = id
    if (serverId) {
      try {
        await core('adopt_server_id', { localId: id, serverId })
        this.pushQueue.delete(id)
        this.pushQueue.delete(serverId)
        this.dirtyItemIds.delete(serverId)
        this.edits.delete(serverId)
        finalId = serverId
        console.log(`[Sync] Adopted server id: ${id} -> ${serverId}`)
      } catch (err) {
        console.error(`[Sync] adopt_server_id failed for ${id} -> ${serverId}:`, err)
      }
    } else if (deduplicated && existing && existing !== id) {
      console.error(`[Sync] adopt_server_id failed for ${id} -> ${String(existing)}:`, 'the service named no item id')
    }
    await core('mark_item_synced', { id: finalId })
    this.dirtyItemIds.delete(id)
    this.edits.delete(id)
    summary.itemsPushed++
    if (deduplicated) summary.deduplicated++
  }

  // ---- remote operations with the outbox behind them ----------------------

  protected async enqueueDirtyOp(kind: DirtyOpKind, payload: Record<string, unknown>): Promise<void> {
    const row = this.account === null ? payload : { ...payload, account: this.account }
    await this.deps.core('dirty_queue_enqueue', { kind, payload: JSON.stringify(row) })
  }

  // A row written while another account was signed in waits for that
  // account. A row naming none was written before rows named theirs, and
  // goes to the account signed in.
  private forThisAccount(op: DirtyOp): boolean {
    try {
      const account = (JSON.parse(op.payload) as Record<string, unknown>)?.account
      return account === undefined || account === this.account
    } catch {
      return true
    }
  }

  // What was kept for an account this device no longer syncs with. What
  // exists only here stays pending in the core and is queued again at start.
  protected forgetAccountState(): void {
    this.pushQueue.clear()
    this.dirtyItemIds.clear()
    this.deletedItemIds.clear()
    this.localOnlyItemIds.clear()
    this.remotePinboards.clear()
    this.uploadRetries.clear()
    this.edits.clear()
  }

  protected async toOutbox(
    kind: DirtyOpKind,
    payload: Record<string, unknown>,
    enqueueFailure: string,
    id: string,
  ): Promise<void> {
    try {
      await this.enqueueDirtyOp(kind, payload)
    } catch (err) {
      console.error(enqueueFailure, id, err)
    }
  }

  async deleteItem(id: string): Promise<void> {
    this.deletedItemIds.add(id)
    this.uploadRetries.delete(id)
    this.localOnlyItemIds.delete(id)
    if (this.pushQueue.delete(id)) this.cb.onPendingCountChange?.(this.pushQueue.size)
    try {
      await this.deps.api.apiDeleteItem(id)
      this.deletionConfirmed(id)
    } catch (err) {
      // Nothing to delete there: done, unless a push carrying the item is
      // on its way, which deletes it again once the service has stored it.
      if (statusOf(err) === 404) {
        this.deletionConfirmed(id)
        return
      }
      console.error('[Sync] Failed to delete item remotely, enqueuing for retry:', id, err)
      await this.toOutbox('item_delete', { item_id: id }, '[Sync] Failed to enqueue item delete retry:', id)
    }
  }

  holdsRemotePinboard(id: string): boolean {
    return this.remotePinboards.has(id)
  }

  async pushPinboard(pinboard: Pinboard): Promise<void> {
    try {
      await this.checkKey()
      await this.deps.api.apiCreatePinboard(await this.deps.codec.encodePinboard(pinboard))
      this.remotePinboards.add(pinboard.id)
    } catch (err) {
      // The service holds a pinboard of that id already: nothing to create.
      if (statusOf(err) === 409) {
        this.remotePinboards.add(pinboard.id)
        return
      }
      console.error('[Sync] Failed to push pinboard, enqueuing for retry:', pinboard.id, err)
      await this.toOutbox(
        'pinboard_upsert',
        { pinboard_id: pinboard.id },
        '[Sync] Failed to enqueue pinboard upsert retry:',
        pinboard.id,
      )
    }
  }

  async updateRemotePinboard(pinboard: Pinboard): Promise<void> {
    try {
      await this.checkKey()
      await sendPinboardUpdate(this.deps.api, await this.deps.codec.encodePinboard(pinboard))
      this.remotePinboards.add(pinboard.id)
    } catch (err) {
      console.error('[Sync] Failed to update pinboard, enqueuing for retry:', pinboard.id, err)
      await this.toOutbox(
        'pinboard_upsert',
        { pinboard_id: pinboard.id },
        '[Sync] Failed to enqueue pinboard update retry:',
        pinboard.id,
      )
    }
  }

  async deleteRemotePinboard(id: string): Promise<void> {
    this.remotePinboards.delete(id)
    try {
      await this.deps.api.apiDeletePinboard(id)
    } catch (err) {
      if (statusOf(err) === 404) return
      console.error('[Sync] Failed to delete pinboard, enqueuing for retry:', id, err)
      await this.toOutbox('pinboard_delete', { pinboard_id: id }, '[Sync] Failed to enqueue pinboard delete retry:', id)
    }
  }

  async updateItemPinboardRemote(itemId: string, pinboardId: string | null): Promise<void> {
    try {
      await this.deps.api.apiSetItemPinboard(itemId, pinboardId)
    } catch (err) {
      console.error('[Sync] PUT /items/:id/pinboard failed, falling back:', itemId, err)
      this.queueItemForPush(itemId)
      await this.toOutbox(
        'item_pinboard',
        { item_id: itemId, pinboard_id: pinboardId },
        '[Sync] Failed to enqueue item pinboard retry:',
        itemId,
      )
    }
  }

  // ---- outbox replay ------------------------------------------------------

  async drainDirtyQueue(): Promise<void> {
    if (!this.deviceId) return
    const { core } = this.deps
    let ops: DirtyOp[]
    try {
      ops = ((await core<DirtyOp[]>('dirty_queue_due_ops')) ?? []).filter((op) => this.forThisAccount(op))
    } catch (err) {
      console.error('[Sync] Failed to fetch dirty queue:', err)
      return
    }
    if (ops.length === 0) return
    uiLogger.info(`[Sync] Draining ${ops.length} dirty ops`)
    for (const op of ops) {
      try {
        const missing = await replayDirtyOp(this.deps, op)
        if (missing && (await core<ClipboardItem | null>('get_clipboard_item', { id: missing }))) {
          this.queueItemForPush(missing)
        }
        await core('dirty_queue_remove', { id: op.id })
        if (op.kind === 'item_delete') this.deletionConfirmed(String(JSON.parse(op.payload).item_id))
      } catch (err) {
        uiLogger.error(`[Sync] Dirty op ${op.kind} (${op.id}) failed, backing off`, err)
        try {
          await core('dirty_queue_bump_attempt', { id: op.id })
        } catch (bumpErr) {
          console.error('[Sync] Failed to bump attempt:', bumpErr)
        }
      }
    }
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
