// Joining a device to an account (`fullSync`): into an empty account the
// device uploads its pinboards and items; into an account in use it sends
// what it has not sent yet and then takes the account's data in place of
// its own.
//
// Taking the account's data never removes what exists only on this device:
// items that never travel (several files in one, a record too large), items
// whose file did not reach the account (over the upload size limit, or an
// upload that keeps failing) and their files stay, and so do the pictures
// and files copied here that the account holds. Pinboards stay through
// the pull: those the account deleted go with it, and those the account
// never received (a creation waiting in the outbox) are sent. When neither
// an item nor a pinboard is kept, all that was looked at goes at once; a
// clip copied meanwhile stays and is sent.
//
// Errors: a failed status request, a stop for unsent items and a failed
// wipe reject; the sync store shows the message.
import { uiLogger } from '../../platform/logger'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { isMultiFileItem } from './records'
import { dropSyncedCopy, itemsOverTheLimit, listLocalItems, overTheLimit, type ItemOrigin } from './localCopy'
import type { SyncEngineDeps } from './types'

// What a full sync says when it keeps this device's data: taking the
// account's data would lose items the account does not hold yet.
export function fullSyncStoppedMessage(count: number): string {
  return (
    `Sync stopped before replacing this device's data: ${count} item(s) could not be sent to your account. ` +
    'Nothing was deleted; sync will try again.'
  )
}

// What a join into an empty account says when part of this device's data
// did not reach it.
export function uploadStoppedMessage(count: number): string {
  return `Sync could not send ${count} item(s) to your account. Nothing was deleted; sync will try again.`
}

// What the join needs of the engine.
export interface JoinHost {
  readonly pushQueue: Set<string>
  readonly dirtyItemIds: Set<string>
  readonly localOnlyItemIds: Set<string>
  readonly uploadRetries: Map<string, unknown>
  readonly pullReachedEnd: boolean
  saveLastSyncTimestamp(cursor: number): Promise<void>
  pushNow(): Promise<void>
  pullFully(): Promise<void>
  pushPinboard(pinboard: Pinboard): Promise<void>
  updateItemPinboardRemote(itemId: string, pinboardId: string | null): Promise<void>
  forgetPending(listed: Iterable<string>, kept: Iterable<string>): void
  keepDropped(items: ClipboardItem[], origins: Map<string, ItemOrigin>): Promise<void>
  notifyPending(): void
  fillingAccount(): Promise<void>
  holdsRemotePinboard(id: string): boolean
  pulledIntoFilling(id: string): boolean
  watchAccountItems(): void
  accountHolds(id: string): boolean
  sendWithFile(id: string): Promise<void>
  dropOwnCopies(ids: string[]): Promise<void>
  keepOnlyHere(ids: Iterable<string>): Promise<void>
}

export class JoinAccount {
  constructor(
    private readonly engine: JoinHost,
    private readonly deps: SyncEngineDeps,
  ) {}

  // `resend`: the account's key was replaced since this device last joined,
  // and the replacement deleted its copy from the account: what it holds
  // goes up again before any pull, which would apply those deletions to it.
  // `another`: this device last joined another account. What it keeps of
  // that account's data (pictures and files over the upload limit, whose
  // file only it holds) is its own, and goes up to this one as a clip
  // copied here would; into an empty account everything goes up anyway.
  // `filling`: an earlier try of this join found the account empty and
  // began sending this device's data: this one goes on with that.
  async run(resend = false, another = false, filling = false): Promise<void> {
    const status = await this.deps.api.apiSyncStatus()
    const hasData = !filling && ((status?.item_count ?? 0) > 0 || (status?.pinboard_count ?? 0) > 0)
    // What this join will not send stays here, whatever its pull deletes.
    if (resend || !hasData) await this.keepLeftOut()

    if (hasData) {
      if (another && !resend) {
        for (const item of await itemsOverTheLimit(this.deps.core, this.deps.uploadSizeLimit)) {
          this.engine.pushQueue.add(item.id)
          this.engine.dirtyItemIds.add(item.id)
        }
      }
      const sent = await this.pushEverythingPending(resend)
      // The cursor goes back before anything local goes: a stop at any later
      // step still pulls everything at the next pull.
      await this.engine.saveLastSyncTimestamp(0)
      const { ownFiles, heldThrough } = another
        ? { ownFiles: await this.replaceLocalData(sent), heldThrough: new Set<string>() }
        : await this.holdThroughPull(sent)
      this.engine.watchAccountItems()
      let pulled = false
      try {
        await this.engine.pullFully()
        pulled = true
      } finally {
        if (another) await this.settleOwnFiles(ownFiles, sent, pulled)
      }
      if (this.engine.pullReachedEnd) await this.dropWhatTheAccountLacks(heldThrough)
      await this.sendPinboardsOnlyHere()
      return
    }
    await this.engine.fillingAccount()
    await this.engine.saveLastSyncTimestamp(0)
    if (resend) await this.uploadEverything()
    await this.engine.pullFully()
    if (!resend) await this.uploadEverything()
  }

  // Before local data is replaced, every item that can travel must have
  // reached the account, or nothing is replaced. Items that stay on this
  // device by design, and items whose file waits for its next upload try
  // (their record is in the account), are not waited for.
  // Returns the ids it queued.
  private async pushEverythingPending(resend: boolean): Promise<Set<string>> {
    const { core } = this.deps
    const again = resend ? ((await core<ClipboardItem[]>('get_sync_eligible_items')) ?? []) : []
    const queued = [...((await core<ClipboardItem[]>('get_pending_sync_items')) ?? []), ...again]
    for (const item of queued) {
      this.engine.pushQueue.add(item.id)
      this.engine.dirtyItemIds.add(item.id)
    }
    if (this.engine.pushQueue.size > 0) {
      console.log(`[Sync] Pushing ${this.engine.pushQueue.size} pending items before reconnection wipe`)
    }
    await this.engine.pushNow()
    const pending = (await core<ClipboardItem[]>('get_pending_sync_items')) ?? []
    const held = new Set(pending.map((i) => i.id))
    const left = pending.filter((i) => this.waitedFor(i)).length + (await this.unsent(again, held)).length
    if (left > 0) {
      const message = fullSyncStoppedMessage(left)
      uiLogger.error(`[Sync] ${message}`)
      throw new Error(message)
    }
    return new Set(queued.map((i) => i.id))
  }

  // The sync limits bound what a join sends; they never decide what is
  // deleted. Items it leaves out that no later push sends (those that are
  // not pending: sent before, under another key or to another account) stay
  // on this device, shown as only here, and no pull takes them.
  private async keepLeftOut(): Promise<void> {
    const { core } = this.deps
    const sent = new Set(((await core<ClipboardItem[]>('get_sync_eligible_items')) ?? []).map((i) => i.id))
    for (const item of (await core<ClipboardItem[]>('get_pending_sync_items')) ?? []) sent.add(item.id)
    const leftOut = (await listLocalItems(core)).filter((item) => !sent.has(item.id)).map((item) => item.id)
    await this.engine.keepOnlyHere(leftOut)
  }

  private waitedFor(item: ClipboardItem): boolean {
    return !isMultiFileItem(item) && !this.engine.localOnlyItemIds.has(item.id) && !this.engine.uploadRetries.has(item.id)
  }

  // Of the items this join queued, those its push did not get to the
  // account that the core counts as sent (to an account this device left,
  // or under a key replaced since): no later start would send them again.
  // `pending`: the ids the core still counts as unsent, where already read.
  private async unsent(queued: ClipboardItem[], pending?: Set<string>): Promise<ClipboardItem[]> {
    const waiting = queued.filter((i) => this.engine.pushQueue.has(i.id) && this.waitedFor(i))
    if (waiting.length === 0) return []
    const held = pending ?? new Set(((await this.deps.core<ClipboardItem[]>('get_pending_sync_items')) ?? []).map((i) => i.id))
    return waiting.filter((i) => !held.has(i.id))
  }

  // The pictures and files copied here stay through the pull (see
  // `dropSyncedCopy`); they are returned. So does what this join sent
  // (`sent`): the account holds it as this device has it, and the pull
  // settles it field by field. Dropped, it would be lost on every device
  // when the key is replaced before the pull, whose deletions took the
  // account's copy, and whose key check then stops the pull.
  private async replaceLocalData(sent: Set<string>): Promise<Set<string>> {
    const { listed, kept, pending, ownFiles, wiped } = await dropSyncedCopy(
      this.deps.core,
      this.deps.uploadSizeLimit,
      true,
      (dropped, origins) => this.engine.keepDropped(dropped, origins),
      true,
      new Set([...this.engine.localOnlyItemIds, ...sent]),
    )
    if (wiped) {
      console.log('[Sync] Reconnection detected, wiping local data before pull')
    } else {
      console.log(
        `[Sync] Reconnection detected, replacing local data before pull; ` +
          `${kept.size} item(s) exist only on this device and stay`,
      )
    }
    // What was never confirmed stays out of reach of pulls; a file over the
    // limit is kept by the pull itself, which leaves a file it holds alone.
    this.engine.forgetPending(listed, pending)
    return ownFiles
  }

  // Into the account this device joined last, its copy of the account's
  // data stays through the pull, which settles each item field by field:
  // dropped before it, a key replaced on another device meanwhile (its
  // reset deleted the account's copy, and the pull's key check then stops
  // the join) would leave the clips on no device, and the join under the
  // new key nothing to send again. Returns the items that go once a pull
  // has read the whole account without them; the others stay as the
  // drop keeps them (see `dropSyncedCopy`).
  private async holdThroughPull(sent: Set<string>): Promise<{ ownFiles: Set<string>; heldThrough: Set<string> }> {
    const { core } = this.deps
    const all = await listLocalItems(core)
    const pending = new Set(((await core<ClipboardItem[]>('get_pending_sync_items')) ?? []).map((i) => i.id))
    const heldThrough = new Set<string>()
    for (const item of all) {
      if (pending.has(item.id) || sent.has(item.id) || this.engine.localOnlyItemIds.has(item.id)) continue
      if (!!item.image_path && (!item.device_id || (await overTheLimit(core, item, this.deps.uploadSizeLimit)))) continue
      heldThrough.add(item.id)
    }
    console.log(`[Sync] Reconnection detected, settling ${all.length} local item(s) with the account's`)
    this.engine.forgetPending(
      all.map((i) => i.id),
      all.filter((i) => pending.has(i.id)).map((i) => i.id),
    )
    return { ownFiles: new Set(), heldThrough }
  }

  // After a pull that read the whole account: what it held through the
  // pull and the account did not send is no longer the account's (deleted
  // there), and goes as the drop would have taken it.
  private async dropWhatTheAccountLacks(heldThrough: Set<string>): Promise<void> {
    const going = [...heldThrough].filter((id) => !this.engine.accountHolds(id))
    if (going.length > 0) await this.engine.dropOwnCopies(going)
  }

  // Joined from another account, the pictures and files copied here that
  // stayed through the pull are that account's data, but for those this
  // account holds under the same id: another device took them here, or
  // this one sent them (`sent`: what this join sent). The file copied here
  // is theirs, and goes up with those another device took, as it may have
  // left before its upload; the others go. A pull that stopped (`pulled`
  // false) leaves none of the others for the user to change meanwhile and
  // send here: those it did not reach go too, and those it reached stay
  // until the join runs again. So does a crash before this.
  private async settleOwnFiles(ownFiles: Set<string>, sent: Set<string>, pulled: boolean): Promise<void> {
    const going: string[] = []
    for (const id of ownFiles) {
      if (!this.engine.accountHolds(id)) going.push(id)
      else if (pulled && !sent.has(id)) await this.engine.sendWithFile(id)
    }
    if (going.length > 0) await this.engine.dropOwnCopies(going)
  }

  // After the pull from the start, a local pinboard the account did not send
  // is one it never received: the account's deletions took the others.
  private async sendPinboardsOnlyHere(): Promise<void> {
    for (const board of (await this.deps.core<Pinboard[]>('get_pinboards')) ?? []) {
      if (!this.engine.holdsRemotePinboard(board.id)) await this.engine.pushPinboard(board)
    }
  }

  // First-time setup of an empty account: pinboards first, then the items,
  // then the items' pinboards one by one. A pinboard the account sent since
  // it was found empty is there already: sent again, it would come back
  // after another device deleted it meanwhile.
  private async uploadEverything(): Promise<void> {
    const { core } = this.deps
    console.log('[Sync] First-time setup, pushing local data to server')
    for (const board of (await core<Pinboard[]>('get_pinboards')) ?? []) {
      if (!this.engine.holdsRemotePinboard(board.id)) await this.engine.pushPinboard(board)
    }
    // A picture or file copied here goes even when the pull brought the
    // account's record of it: the device that sent that record may have
    // left before its file went up, and only this one holds it. The record
    // goes as the core settled it, field by field, so nothing changed
    // elsewhere since is undone.
    const eligible = ((await core<ClipboardItem[]>('get_sync_eligible_items')) ?? []).filter(
      (item) => !this.engine.pulledIntoFilling(item.id) || (!!item.image_path && !item.device_id),
    )
    for (const item of eligible) this.engine.pushQueue.add(item.id)
    this.engine.notifyPending()
    if (this.engine.pushQueue.size > 0) await this.engine.pushNow()
    for (const item of eligible) {
      if (item.pinboard_id) await this.engine.updateItemPinboardRemote(item.id, item.pinboard_id)
    }
    // The join is not done until they are there: it runs again at the next
    // start, and goes on filling the account.
    const left = (await this.unsent(eligible)).length
    if (left > 0) {
      const message = uploadStoppedMessage(left)
      uiLogger.error(`[Sync] ${message}`)
      throw new Error(message)
    }
  }
}
