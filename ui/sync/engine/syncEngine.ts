// The web UI's one sync engine: keeps this device registered with the cloud
// service, pulls the account's changes every minute into the local history,
// pushes local changes two seconds after the last one, sends pinboard changes,
// moves and deletions at once (into the core's outbox when that fails) and
// joins a device to an account (`fullSync`).
//
// Errors: per-record and per-operation failures are logged and skipped; a pull
// or a push never rejects (it reports through its summary and the log); the
// remote operations never reject; `initialize` and `fullSync` reject so the
// sync store can show why sync did not start.
//
// Everything runs on the page's one script thread: "at once" means between
// awaits. A pull starts only when no pull or push runs; a debounced push may
// start while a pull runs, and the busy state ends with the last of them.
import { uiLogger } from '../../platform/logger'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { receiveAttachment, type Received } from './attachments'
import { outboxBackoffSeconds } from './outbox'
import { carriesFormatting, CHANGED_FIELDS, isFileItem, keptLocalChange, laterChanges, sameForSync, USER_FIELDS } from './records'
import { nowSeconds, PushEngine } from './pushEngine'
import type { DeviceMap, PullSummary, SyncEngineCallbacks, SyncEngineDeps } from './types'
import { isUuid } from '../api/apiClient'
import type { EncryptedItem, SyncPage } from '../api/types'
import { pageRecordKey } from '../api/pageReader'
import { JoinAccount } from './joinAccount'
import { originRows, originsOf, readOriginRows, readOriginsSetting, type ItemOrigin } from './localCopy'
import { IndexedRows, StateList } from './stateRows'

export const PULL_INTERVAL_MS = 60_000
export const HEARTBEAT_INTERVAL_MS = 300_000
export const MAX_PULL_PAGES = 100
export { UPLOAD_SIZE_LIMIT_BYTES } from './limits'

const LAST_SYNC_SETTING = 'last_sync_timestamp'
// The account the cursor and the engine's state belong to.
const ACCOUNT_SETTING = 'sync_account'
// The account this device's data was last joined with. It outlives a
// sign-out: signing in to that account again then sends what the user did,
// rather than taking it for another account's data.
const JOINED_SETTING = 'sync_joined'
// The key check value of that join, kept beside the key's own check value
// in the page's web storage, never in the history (where it would let
// whoever holds the history test passphrase guesses): "<account> <value>".
// Gone with the key at a sign-out.
export const JOINED_KEY_STORAGE = 'tandrell_sync_joined_key'
// The account a join found empty and began filling: until the join ends,
// trying it again goes on filling it, whatever reached it meanwhile.
const JOIN_UPLOAD_SETTING = 'sync_join_upload'
// The account whose join under a replaced key let go of the pinboards its
// items waited for, until that join ends: a join tried again keeps those
// its own pull came to wait for.
const JOIN_PINS_SETTING = 'sync_join_pins'
// The key check value that join ran under, in web storage as the joined
// key's is: "<account> <value>". A join under another key follows another
// replacement, which deleted what was waited for since.
export const JOIN_PINS_KEY_STORAGE = 'tandrell_sync_join_pins_key'
// Pulled items still without their file: one row each, holding the file's
// extension; the setting an earlier version kept them all in.
const MISSING_FILES_LIST = 'missing_files'
const MISSING_FILES_SETTING = 'sync_missing_files'
// Of those, the most kept, and the most tried again at one pull.
const MISSING_FILES_KEPT = 10_000
const MISSING_FILES_PER_PULL = 20
// Pulled items waiting for their pinboard: one row each, and the most kept.
const AWAITING_PINBOARD_LIST = 'awaiting_pinboard'
const AWAITING_PINBOARD_KEPT = 10_000
// Where the items a join dropped were copied (see `origins`): one row an
// item, their icons in a list of their own; the most items kept, and the
// setting an earlier version kept them in.
const ORIGINS_LIST = 'origins'
const ORIGIN_ICONS_LIST = 'origin_icons'
const ORIGINS_SETTING = 'sync_join_origins'
const ORIGINS_KEPT = 10_000


interface DownloadRetry {
  ext: string | null
  attempts: number
  dueAt: number
}

export const zeroPullSummary = (): PullSummary => ({
  itemsAdded: 0,
  itemsUpdated: 0,
  itemsDeleted: 0,
  pinboardsAdded: 0,
  pinboardsDeleted: 0,
})

export { fullSyncStoppedMessage } from './joinAccount'
export { PUSH_CHUNK_ITEMS, PUSH_DEBOUNCE_MS, zeroPushSummary } from './pushEngine'

export class SyncEngine extends PushEngine {
  private lastSyncTimestamp = 0
  // How the last pull ended: the pull never rejects, so the store asks here
  // before it tells the user that sync ran.
  private pullError: unknown = null
  private pulledAt: number | null = null
  // A page read in parts: its cursor and the records applied from it.
  private pageWindow: { cursor: number; applied: Set<string> } | null = null
  // Counts the accounts this engine was told of. A pull still on its way
  // when another account signs in belongs to the first: it applies and
  // keeps nothing after that, neither its records nor its cursor.
  private accountsTold = 0
  // What a join dropped of items' origins, each given back when a pull
  // brings its item again: from this account, or for an item of another
  // account, when the device signs in to that one again. Kept in the core
  // from before the drop: a quit or a crash before that pull must not make
  // this device's clips look copied elsewhere. The newest ORIGINS_KEPT stay.
  private origins: Map<string, ItemOrigin> | null = null
  private readonly originsGiven = new Set<string>()
  private readonly originRows: StateList
  private readonly originIcons: StateList
  // Pulled items whose file could not be fetched (the service was busy or
  // out of reach): the cursor has moved past their records, so their files
  // are fetched again after a wait, as failed uploads are sent again, until
  // the file comes or the item goes. The ids outlive a restart.
  readonly downloadRetries: IndexedRows<DownloadRetry>
  // Pulled items on a pinboard this device did not hold yet: a page read in
  // parts, or a later page, brings the pinboard after them. The core keeps
  // them where they were (the history for a new one); they go onto the
  // pinboard, as of the record's change, when a pull stores it.
  private readonly awaitingPinboard: IndexedRows<{ board: string; at: number | null }>
  private readonly devices: DeviceMap = new Map()
  // Joins under way: while one replaces this device's data, no pull but its
  // own may run, or what that pull brings is deleted again and its cursor
  // keeps the join's pull from bringing it back.
  private joins = 0
  // Set when sync starts: this device's data must be joined with the
  // account's before pulls go on (another account, or the account under a
  // key replaced since), and whether its clips go up again first (the
  // replacement removed them from the account).
  private joinDue = false
  private keyReplaced = false
  // While a join fills an account it found empty: the items its pull
  // stored, which the account holds already.
  private pulledWhileFilling: Set<string> | null = null
  // While a join's pull takes an account's data in place of this device's:
  // the items the account holds, as its records came.
  private accountItems: Set<string> | null = null
  private readToEnd = false
  private pullTimer: ReturnType<typeof setInterval> | null = null
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null

  constructor(deps: SyncEngineDeps) {
    super(deps)
    this.downloadRetries = new IndexedRows(
      new StateList(deps.core, MISSING_FILES_LIST, MISSING_FILES_KEPT),
      MISSING_FILES_KEPT,
      (retry) => retry.ext ?? '',
    )
    this.awaitingPinboard = new IndexedRows(
      new StateList(deps.core, AWAITING_PINBOARD_LIST, AWAITING_PINBOARD_KEPT),
      AWAITING_PINBOARD_KEPT,
      (wait) => JSON.stringify(wait),
    )
    this.originRows = new StateList(deps.core, ORIGINS_LIST, ORIGINS_KEPT)
    this.originIcons = new StateList(deps.core, ORIGIN_ICONS_LIST, ORIGINS_KEPT)
  }

  // ---- read-only views for the store ------------------------------------

  get currentDeviceId(): string | null {
    return this.deviceId
  }
  get deviceCache(): DeviceMap {
    return this.devices
  }
  get isInProgress(): boolean {
    return this.runs > 0
  }
  get pendingCount(): number {
    return this.pushQueue.size
  }
  get lastSync(): number {
    return this.lastSyncTimestamp
  }
  // The error that ended the last pull, null when it went through.
  get lastPullError(): unknown {
    return this.pullError
  }
  // Whether the last pull read to the account's newest change (not
  // stopped at its page limit, by an error or by another account).
  get pullReachedEnd(): boolean {
    return this.readToEnd
  }
  // When a pull last went through to its end (Unix seconds), null before.
  get lastPulledAt(): number | null {
    return this.pulledAt
  }
  // The start must join the account (`fullSync`) rather than pull.
  get mustJoin(): boolean {
    return this.joinDue
  }

  // ---- lifecycle ----------------------------------------------------------

  async initialize(
    onItemReceived: SyncEngineCallbacks['onItemReceived'],
    onSyncStateChange: SyncEngineCallbacks['onSyncStateChange'],
    onPendingCountChange: SyncEngineCallbacks['onPendingCountChange'],
    onPinboardReceived: SyncEngineCallbacks['onPinboardReceived'],
    onPinboardDeleted: SyncEngineCallbacks['onPinboardDeleted'],
    onItemDeleted: SyncEngineCallbacks['onItemDeleted'],
    onDeviceCacheChange: SyncEngineCallbacks['onDeviceCacheChange'],
    onOversizedItem: SyncEngineCallbacks['onOversizedItem'],
    onItemUpdated?: SyncEngineCallbacks['onItemUpdated'],
    onKeyChanged?: SyncEngineCallbacks['onKeyChanged'],
    onItemIdAdopted?: SyncEngineCallbacks['onItemIdAdopted'],
    onItemAvailable?: SyncEngineCallbacks['onItemAvailable'],
  ): Promise<void> {
    this.cb = {
      onItemReceived,
      onSyncStateChange,
      onPendingCountChange,
      onPinboardReceived,
      onPinboardDeleted,
      onItemDeleted,
      onDeviceCacheChange,
      onOversizedItem,
      onItemUpdated,
      onKeyChanged,
      onItemIdAdopted,
      onItemAvailable,
    }
    this.keyChanged = false
    this.deviceId = await this.deps.identity.getDeviceId()
    await this.registerDevice()
    await this.fetchDevices()
    this.lastSyncTimestamp = await this.getLastSyncTimestamp()
    await this.outbox.load(this.account)
    await this.loadDownloadRetries()
    await this.loadAwaitingPinboard()
    await this.loadOrigins()
    await this.loadDroppedCopies()
    await this.loadReplaced()
    await this.loadSettled()
    await this.loadLocalOnly()
    this.stopTimers()
    this.pullTimer = setInterval(() => {
      this.pullChanges().catch((err) => console.error('[Sync] Periodic pull failed:', err))
    }, PULL_INTERVAL_MS)
    this.heartbeatTimer = setInterval(() => void this.sendHeartbeat(), HEARTBEAT_INTERVAL_MS)
    await this.reloadPendingItems()
    uiLogger.info('[Sync] Engine initialized successfully')
  }

  destroy(): void {
    this.stopTimers()
    if (this.pushTimer) clearTimeout(this.pushTimer)
    this.pushTimer = null
    if (this.pushQueue.size > 0) {
      this.pushBatch().catch((err) => console.error('[Sync] Final push failed:', err))
    }
  }

  private stopTimers(): void {
    if (this.pullTimer) clearInterval(this.pullTimer)
    if (this.heartbeatTimer) clearInterval(this.heartbeatTimer)
    this.pullTimer = null
    this.heartbeatTimer = null
  }

  // ---- devices ------------------------------------------------------------

  async registerDevice(): Promise<void> {
    if (!this.deviceId) return
    const { identity, api } = this.deps
    await api.apiRegisterDevice({
      id: this.deviceId,
      name: await identity.getDeviceName(),
      platform: identity.getDevicePlatform(),
      icon: await identity.getDeviceIcon(),
    })
  }

  async sendHeartbeat(): Promise<void> {
    if (!this.deviceId) return
    try {
      await this.deps.api.apiDeviceHeartbeat(this.deviceId)
      await this.fetchDevices()
    } catch (err) {
      console.error('Heartbeat failed:', err)
    }
  }

  async fetchDevices(): Promise<void> {
    try {
      const list = await this.deps.api.apiListDevices()
      if (!Array.isArray(list)) throw new Error('The device list is not a list')
      this.devices.clear()
      for (const d of list) {
        if (!d || typeof d.id !== 'string') continue
        this.devices.set(d.id, { id: d.id, name: d.name, platform: d.platform, icon: d.icon })
      }
      this.cb.onDeviceCacheChange?.(this.devices)
    } catch (err) {
      console.error('[Sync] Failed to fetch devices:', err)
    }
  }

  async updateDeviceInfo(name?: string | null, icon?: string | null): Promise<void> {
    if (!this.deviceId) return
    try {
      const changes: { name?: string; icon?: string } = {}
      if (name != null) changes.name = name
      if (icon != null) changes.icon = icon
      await this.deps.api.apiUpdateDevice(this.deviceId, changes)
      if (name != null) await this.deps.core('update_setting', { key: 'device_name', value: name })
      if (icon != null) await this.deps.core('update_setting', { key: 'device_icon', value: icon })
      await this.fetchDevices()
    } catch (err) {
      console.error('[Sync] Failed to update device:', err)
    }
  }

  // ---- cursor -------------------------------------------------------------

  async getLastSyncTimestamp(): Promise<number> {
    try {
      const raw = await this.deps.core<string | null>('get_setting', { key: LAST_SYNC_SETTING })
      if (!raw || !/^\d+$/.test(raw.trim())) return 0
      return Number.parseInt(raw.trim(), 10)
    } catch {
      return 0
    }
  }

  async saveLastSyncTimestamp(cursor: number): Promise<void> {
    this.pageWindow = null
    this.lastSyncTimestamp = cursor
    await this.deps.core('update_setting', { key: LAST_SYNC_SETTING, value: String(cursor) })
  }

  // ---- account ------------------------------------------------------------

  // The signed-in account, told before `initialize`. The cursor and what
  // the engine keeps belong to the account they were made with: a device
  // signed in to another account starts from nothing of the first, whose
  // outbox rows wait for it. Whether this start must join the account
  // (`mustJoin`) follows from the account and key of the last join.
  async useAccount(account: string): Promise<void> {
    const { core } = this.deps
    if (account !== this.account) this.accountsTold++
    const held = this.account ?? (await core<string | null>('get_setting', { key: ACCOUNT_SETTING }).catch(() => null))
    if (held && held !== account) {
      uiLogger.info('[Sync] Another account is signed in: its pulls start from the beginning')
      // A pull of the first account stops at its next step; what it did
      // until then is forgotten with the rest.
      await this.idle()
      await this.leaveAccount(held)
      await this.resetAccountState()
    }
    this.account = account
    if (held !== account) await core('update_setting', { key: ACCOUNT_SETTING, value: account })
    await this.outbox.load(account)

    let joined = (await core<string | null>('get_setting', { key: JOINED_SETTING }).catch(() => null)) || null
    if (joined?.includes(' ')) {
      // An earlier version kept the key check value in the history too.
      this.storeJoinedKey(joined)
      joined = joined.split(' ')[0]
      await core('update_setting', { key: JOINED_SETTING, value: joined })
    }
    if (held && held !== account && joined !== null && joined !== held) {
      // The device leaves an account whose join never ended, where its
      // pushes went meanwhile (the core counts those items as sent): it
      // joins the next one as coming from there, even the one it joined
      // last, which never received them.
      joined = held
      await core('update_setting', { key: JOINED_SETTING, value: joined })
    }
    const key = (await this.deps.keyCheckValue?.()) ?? null
    // A key not known to be the one of the last join (signed out since)
    // counts as replaced: the join then sends this device's clips again and
    // deletes nothing it did not send.
    this.keyReplaced = joined === account && key !== null && this.joinedKey(account) !== key
    this.joinDue = this.keyReplaced || (joined !== null && joined !== account)
    // Without a record of its last join (none was kept before this one),
    // the device takes the account as it finds it.
    if (joined === null) await this.joinedWith(key)
  }

  private async joinedWith(key: string | null): Promise<void> {
    if (this.account === null) return
    this.storeJoinedKey(key === null ? null : `${this.account} ${key}`)
    await this.deps.core('update_setting', { key: JOINED_SETTING, value: this.account })
    await this.deps.core('update_setting', { key: JOIN_UPLOAD_SETTING, value: '' })
    await this.deps.core('update_setting', { key: JOIN_PINS_SETTING, value: '' })
    this.storeKeyOf(JOIN_PINS_KEY_STORAGE, null)
    this.joinDue = false
    this.keyReplaced = false
  }

  // Everything kept for the account the device leaves, in memory and in
  // rows, in one place: what exists only here stays pending in the core and
  // is queued again at start, the outbox's rows wait for their account, and
  // where dropped items were copied stays for the device's items.
  private async resetAccountState(): Promise<void> {
    this.forgetAccountState()
    this.pageWindow = null
    await this.awaitingPinboard.discard()
    await this.downloadRetries.discard()
    await this.forgetDroppedCopies()
    await this.saveLastSyncTimestamp(0)
  }

  // What waits for the account this device leaves is kept as it is now:
  // the device's pinboards take the next account's versions.
  private async leaveAccount(account: string): Promise<void> {
    await this.outbox.load(account)
    await this.outbox.snapshotPinboards()
  }

  private readonly keptHere = new Map<string, string>()

  private storeJoinedKey(value: string | null): void {
    this.storeKeyOf(JOINED_KEY_STORAGE, value)
  }

  private joinedKey(account: string): string | null {
    return this.keyOf(JOINED_KEY_STORAGE, account)
  }

  // A key check value of `account`'s, kept in web storage under `name`.
  private storeKeyOf(name: string, value: string | null): void {
    if (value === null) this.keptHere.delete(name)
    else this.keptHere.set(name, value)
    try {
      const storage = this.deps.storage?.()
      if (value === null) storage?.removeItem(name)
      else storage?.setItem(name, value)
    } catch {
      // Web storage unavailable: the run keeps it; a start finds it unknown.
    }
  }

  private keyOf(name: string, account: string): string | null {
    let value = this.keptHere.get(name) ?? null
    try {
      const storage = this.deps.storage?.()
      if (storage) value = storage.getItem(name)
    } catch {
      // As above.
    }
    return value?.startsWith(`${account} `) ? value.slice(account.length + 1) : null
  }

  // Signed out: nothing of the account stays but what a later sign-in needs
  // to send what the user did (the outbox's rows, which name their account,
  // and the account the data was joined with). Sync is off by then.
  async forgetAccount(): Promise<void> {
    const { core } = this.deps
    await this.idle()
    const held = this.account ?? ((await core<string | null>('get_setting', { key: ACCOUNT_SETTING }).catch(() => null)) || null)
    if (held) await this.leaveAccount(held)
    this.accountsTold++
    await this.resetAccountState()
    this.account = null
    this.joinDue = false
    this.keyReplaced = false
    this.storeJoinedKey(null)
    this.storeKeyOf(JOIN_PINS_KEY_STORAGE, null)
    await core('update_setting', { key: ACCOUNT_SETTING, value: '' })
    await core('update_setting', { key: JOIN_UPLOAD_SETTING, value: '' })
    await core('update_setting', { key: JOIN_PINS_SETTING, value: '' })
    await this.outbox.load(null)
  }

  // ---- pull ---------------------------------------------------------------

  // None while the join after a key replacement is due: it has yet to send
  // again what this device holds, and the replacement's deletions would
  // take it from here first.
  pullChanges(): Promise<PullSummary> {
    return this.joins > 0 || this.pullWaitsForJoin ? Promise.resolve(zeroPullSummary()) : this.startPull()
  }

  get pullWaitsForJoin(): boolean {
    return this.keyReplaced
  }

  private startPull(): Promise<PullSummary> {
    if (this.runs > 0 || !this.deviceId) return Promise.resolve(zeroPullSummary())
    this.beginRun()
    return this.track(this.runPull())
  }

  private async runPull(): Promise<PullSummary> {
    const summary = zeroPullSummary()
    this.readToEnd = false
    const told = this.accountsTold
    const stillOurs = () => {
      if (this.accountsTold !== told) throw new AccountChangedError()
    }
    try {
      const key = await this.checkKey()
      await this.drainDirtyQueue()
      let cursor = this.lastSyncTimestamp
      let pages = 0
      let more = true
      while (more && pages < MAX_PULL_PAGES) {
        pages++
        const window = this.pageWindow?.cursor === cursor ? this.pageWindow : { cursor, applied: new Set<string>() }
        this.pageWindow = window
        const page = await this.deps.api.apiPull(cursor, '', window.applied)
        stillOurs()
        checkPage(page)
        uiLogger.info(
          `[Sync] Pull response: ${page.items.length} items, ${page.pinboards?.length ?? 0} pinboards, since=${cursor}`,
        )
        const deferred = page.deferred ?? 0
        for (const id of page.refused_item_ids ?? []) {
          console.error('Failed to process item:', id, 'the record is over the size limit')
        }
        // The key may have been replaced since the run's check, here or on
        // another device, whose reset deleted the account's data: its
        // deletions would take what this device holds before its join
        // under the new key sends it again. They go only while the key
        // is still the account's.
        if (deferred === 0 && ((page.deleted_item_ids?.length ?? 0) > 0 || (page.deleted_pinboard_ids?.length ?? 0) > 0)) {
          await this.checkKey(key)
        }
        await this.applyPage(page, summary, deferred === 0, stillOurs)
        if (deferred > 0) {
          // The page was over what a read keeps: the rest of it is read
          // again from the same cursor, without what was applied.
          for (const r of page.items) window.applied.add(pageRecordKey('item', r))
          for (const r of page.pinboards ?? []) window.applied.add(pageRecordKey('pinboard', r))
          uiLogger.info(`[Sync] Page over the reply bound: ${deferred} record(s) follow from since=${cursor}`)
          continue
        }
        this.pageWindow = null
        more = page.has_more === true
        cursor = page.sync_timestamp
      }
      // A page read in parts carries on at the next pull from where it
      // stopped; any other cursor set (a join) starts its pages anew.
      const unfinished = this.pageWindow
      stillOurs()
      // What the pages left to do later is kept before the cursor moves past them.
      await this.keepPullRows()
      await this.saveLastSyncTimestamp(cursor)
      this.pageWindow = unfinished
      this.pullError = null
      if (!more && !unfinished) {
        this.readToEnd = true
        if (this.droppedCopies.size > 0) await this.forgetDroppedCopies()
        if (this.originsGiven.size > 0) await this.saveOrigins()
      }
      await this.fetchMissingFiles()
      this.pulledAt = Math.floor(Date.now() / 1000)
      uiLogger.info(
        `[Sync] Pull complete: +${summary.itemsAdded} items, ${summary.itemsUpdated} updated, ` +
          `-${summary.itemsDeleted} deleted, +${summary.pinboardsAdded} pinboards, ` +
          `-${summary.pinboardsDeleted} pinboards deleted`,
      )
      this.queueDueUploadRetries()
      if (this.pushQueue.size > 0) {
        uiLogger.info(`[Sync] Pull-end drain: ${this.pushQueue.size} item(s) still pending — triggering push`)
        this.pushBatch().catch((err) => uiLogger.error('[Sync] Pull-end drain failed', err))
      }
    } catch (err) {
      if (err instanceof AccountChangedError) {
        uiLogger.info('[Sync] Another account signed in during a pull: the rest of it is dropped')
      } else {
        this.pullError = err ?? new Error('The pull failed')
        uiLogger.error('[Sync] Pull failed', err)
      }
    } finally {
      await this.keepPullRows().catch((err) => console.error('[Sync] Failed to keep what a pull left to do:', err))
      this.endRun()
    }
    return summary
  }

  private async keepPullRows(): Promise<void> {
    await this.downloadRetries.flush()
    await this.awaitingPinboard.flush()
  }

  // Deletions are applied with the last read of a page, after all its items.
  // `stillOurs` throws once another account signed in: nothing more applies.
  private async applyPage(page: SyncPage, summary: PullSummary, last: boolean, stillOurs: () => void): Promise<void> {
    const { core, codec } = this.deps
    for (const record of page.pinboards ?? []) {
      stillOurs()
      try {
        if (!isUuid(record?.id)) throw new Error('not a pinboard id')
        // Deleted here, and the service has not confirmed it yet.
        if (this.outbox.deletesPinboard(record.id)) continue
        const board = await codec.decodePinboard(record)
        // A join takes the account's version in place of this device's,
        // but for the changes made here in this account that it has not
        // had yet. Otherwise the core takes each field whose change is as
        // new as its own, and says when it kept a newer change of this
        // device's.
        const kept = this.accountItems !== null ? await this.takeWhole(board) : await core<boolean | null>('insert_synced_pinboard', { pinboard: board })
        // Deleted here while the record was applied.
        if (this.outbox.deletesPinboard(board.id)) {
          await core('delete_synced_pinboard', { id: board.id })
          continue
        }
        this.remotePinboards.add(board.id)
        const shown = kept ? ((await core<Pinboard | null>('get_pinboard', { id: board.id })) ?? board) : board
        // The account still holds the record's value: it learns ours.
        if (kept) await this.updateRemotePinboard(shown)
        summary.pinboardsAdded++
        this.cb.onPinboardReceived?.(shown)
        await this.placeAwaitingItems(board.id)
      } catch (err) {
        console.error('Failed to process pinboard:', record?.id, err)
      }
    }

    for (const record of page.items) {
      stillOurs()
      // Another device's edit brought back an item deleted here.
      if (this.settledDeletions.has(record?.id)) {
        await this.deleteItem(record.id)
        continue
      }
      if (isUuid(record?.id)) {
        this.accountItems?.add(record.id)
        // The account holds it: it is no longer only here.
        this.notOnlyHere(record.id)
      }
      if (this.keepsLocalVersion(record?.id)) continue
      try {
        if (!isUuid(record?.id)) throw new Error('not an item id')
        await this.applyPulledItem(record, summary)
      } catch (err) {
        console.error('Failed to process item:', record?.id, err)
      }
    }

    if (!last) return
    for (const id of page.deleted_item_ids ?? []) {
      stillOurs()
      try {
        if (!isUuid(id)) throw new Error('not an item id')
        this.accountItems?.delete(id)
        // Only here: the account deleted a copy it never got from this device.
        if (this.localOnlyItemIds.has(id)) continue
        await core('delete_synced_item', { id })
        this.deletionConfirmed(id)
        summary.itemsDeleted++
        this.cb.onItemDeleted?.(id)
      } catch (err) {
        console.error('Failed to delete item:', id, err)
      }
    }

    for (const id of page.deleted_pinboard_ids ?? []) {
      stillOurs()
      try {
        if (!isUuid(id)) throw new Error('not a pinboard id')
        // An item still on the pinboard here may be on it in the account too:
        // a pin that reached the service after the deletion. Its record goes
        // up again from the history, where it now is.
        const left = (await core<ClipboardItem[]>('get_pinboard_items', { pinboardId: id, limit: 2 ** 31 })) ?? []
        await core('delete_synced_pinboard', { id })
        for (const item of left) if (!this.outbox.deletesItem(item.id)) this.queueItemForPush(item.id)
        this.remotePinboards.delete(id)
        for (const [item, wait] of this.awaitingPinboard.entries()) {
          if (wait.board === id) this.awaitingPinboard.delete(item)
        }
        summary.pinboardsDeleted++
        this.cb.onPinboardDeleted?.(id)
      } catch (err) {
        console.error('Failed to delete pinboard:', id, err)
      }
    }
  }

  private async takeWhole(board: Pinboard): Promise<boolean> {
    const { core } = this.deps
    const snapshot = this.outbox.pinboardSnapshot(board.id)
    if (this.outbox.changesPinboard(board.id) && !snapshot) {
      return (await core<boolean | null>('insert_synced_pinboard', { pinboard: board })) === true
    }
    const replaced = await core<boolean>('update_synced_pinboard', { pinboard: board })
    if (!replaced) await core('insert_synced_pinboard', { pinboard: board })
    if (!snapshot) return false
    // What the user changed here, newer than the account's, goes on top; the
    // waiting row sends it.
    await core('insert_synced_pinboard', { pinboard: { ...snapshot, id: board.id, created_at: board.created_at } })
    return false
  }

  // Local changes that are not confirmed yet win over a pulled version, and
  // so does a local deletion the service has not confirmed.
  private keepsLocalVersion(id: string): boolean {
    return this.dirtyItemIds.has(id) || this.outbox.deletesItem(id)
  }

  private async applyPulledItem(record: EncryptedItem, summary: PullSummary): Promise<void> {
    const { core, codec } = this.deps
    const edits = this.edits.get(record.id) ?? 0
    // The record is decrypted while the core looks for the item.
    const [first, { item, fileExt }] = await Promise.all([
      core<ClipboardItem | null>('get_clipboard_item', { id: record.id }),
      codec.decodeItem(record),
    ])

    // A file this device already holds for the item (its own capture, or an
    // earlier download) is the same file: it is not fetched again.
    const heldFile = first?.image_path && (await this.fileExists(first.image_path)) ? first.image_path : null
    const received =
      record.has_image === true && !heldFile ? await receiveAttachment(this.deps, record.id, item, fileExt) : 'stored'
    await this.fileReceived(record.id, received, fileExt)

    // The record was decoded and its file fetched over several awaits: the
    // user may have changed or deleted the item meanwhile, and that wins.
    if (this.keepsLocalVersion(record.id) || (this.edits.get(record.id) ?? 0) !== edits) return
    const local = first ? await core<ClipboardItem | null>('get_clipboard_item', { id: record.id }) : null
    if (first && (!local || !sameForSync(first, local, USER_FIELDS))) {
      if (local) this.queueItemForPush(local.id)
      return
    }

    if (local) {
      if (heldFile) {
        item.image_path = heldFile
        if (isFileItem(item)) item.content_text = local.content_text
        if (local.thumbnail_base64) item.thumbnail_base64 = local.thumbnail_base64
        item.file_size ??= local.file_size
      }
      if (local.source_app) item.source_app = local.source_app
      if (local.source_app_icon) item.source_app_icon = local.source_app_icon
      // Whoever changed it last, it stays an item of the device it was copied on.
      item.device_id = local.device_id ?? null
      if (!item.image_path && local.image_path) item.image_path = local.image_path
      // The formatting of a rich text copy stays, and the account learns it:
      // the same text copied plain elsewhere brought a record without it.
      const formatting = !item.rtf_data && carriesFormatting(local)
      if (!item.rtf_data && local.rtf_data) item.rtf_data = local.rtf_data
      await this.notePinboardHeld(item)
      const markdown = await core<string | null>('update_synced_item', { item })
      if (markdown) item.markdown_cache = markdown
      this.pulledWhileFilling?.add(item.id)
      // The core kept each field's newer change: where that was this
      // device's, the account still holds the record's value and learns ours.
      const merged = await core<ClipboardItem | null>('get_clipboard_item', { id: item.id })
      if (merged && (keptLocalChange(item, merged) || formatting)) this.queueItemForPush(item.id)
      if (merged) for (const key of [...CHANGED_FIELDS.flat(), 'created_at'] as const) Object.assign(item, { [key]: merged[key] })
      summary.itemsUpdated++
      this.cb.onItemUpdated?.(item)
    } else {
      const dropped = this.origins?.get(item.id)
      const origin = dropped ?? (await this.replacingOrigin(item.id))
      if (origin) {
        const { source_app, source_app_icon, device_id } = origin
        Object.assign(item, { source_app, source_app_icon, device_id })
      }
      await this.notePinboardHeld(item)
      const markdown = await core<string | null>('insert_synced_item', { item })
      if (markdown) item.markdown_cache = markdown
      this.pulledWhileFilling?.add(item.id)
      // A change the user made here before the join dropped the item, newer
      // than the account's (another device sent its older value with a
      // change of its own meanwhile): it stays, and the account learns it.
      const mine = dropped?.changes ? laterChanges(item, { ...item, ...dropped.changes }) : item
      if (mine !== item) {
        await core('update_synced_item', { item: mine })
        Object.assign(item, mine)
        this.queueItemForPush(item.id)
      }
      if (dropped) {
        this.origins?.delete(item.id)
        this.originsGiven.add(item.id)
      }
      summary.itemsAdded++
      this.cb.onItemReceived?.(item)
    }

    if (item.content_type === 'link' && item.content_text && (!item.thumbnail_base64 || !item.favicon_base64)) {
      core('fetch_link_thumbnail', { id: item.id, url: item.content_text }).catch((err) =>
        console.error('[Sync] OG fetch failed for', item.id, err),
      )
    }
    // A new item was detected as the core stored it.
    if (local && item.content_type === 'text') {
      core('detect_content_for_item', { id: item.id }).catch((err) =>
        console.error('[Sync] Content detection failed for', item.id, err),
      )
    }
  }

  // ---- pulled items whose pinboard comes later -----------------------------

  // The core then holds the item without its pin, which only the waiting
  // row remembers: the row is written before the item, not with the pull's
  // other rows. After a quit before those, a push of the item ahead of the
  // pull that fetches its record again (a join sending what the device
  // holds, a title given meanwhile) would take the pin out of the account.
  private async notePinboardHeld(item: ClipboardItem): Promise<void> {
    const board = item.pinboard_id ?? null
    const held = board === null || (await this.deps.core<Pinboard | null>('get_pinboard', { id: board })) !== null
    if (held) {
      this.awaitingPinboard.delete(item.id)
      return
    }
    this.awaitingPinboard.set(item.id, { board: board!, at: item.pinboard_changed_at ?? null })
    await this.awaitingPinboard.flush()
  }

  // Kept through a quit: a pull that stopped at its page limit brings the
  // pinboard at the next one.
  private async loadAwaitingPinboard(): Promise<void> {
    await this.awaitingPinboard.load((id, value) => {
      try {
        const wait = JSON.parse(value) as { board?: unknown; at?: unknown }
        const at = wait.at === null || (typeof wait.at === 'number' && Number.isSafeInteger(wait.at)) ? wait.at : undefined
        return isUuid(id) && isUuid(wait.board) && at !== undefined ? { board: wait.board, at } : null
      } catch {
        return null // that item stays where it is
      }
    })
  }

  // The core takes the pinboard only where this device has not moved the
  // item since the record's change. An item changed here and not yet sent
  // keeps waiting: its push carries the pin (the account has it), and the
  // record that comes back with it puts the item on its pinboard here.
  // Placed now, the core would count the item as sent.
  private async placeAwaitingItems(boardId: string): Promise<void> {
    const { core } = this.deps
    for (const [id, wait] of this.awaitingPinboard.entries()) {
      if (wait.board !== boardId) continue
      if (this.outbox.deletesItem(id)) {
        this.awaitingPinboard.delete(id)
        continue
      }
      if (this.dirtyItemIds.has(id)) continue
      try {
        const local = await core<ClipboardItem | null>('get_clipboard_item', { id })
        if (this.dirtyItemIds.has(id)) continue
        this.awaitingPinboard.delete(id)
        if (!local || this.keepsLocalVersion(id)) continue
        await core('update_synced_item', { item: { ...local, pinboard_id: boardId, pinboard_changed_at: wait.at } })
        const placed = await core<ClipboardItem | null>('get_clipboard_item', { id })
        if (placed) this.cb.onItemUpdated?.(placed)
      } catch (err) {
        console.error('Failed to put item on its pinboard:', id, err)
      }
    }
  }

  // ---- files a pull could not fetch ----------------------------------------

  protected override awaitedPinboard(id: string): { board: string; at: number | null } | null {
    return this.awaitingPinboard.get(id) ?? null
  }

  protected override awaitsFile(id: string): boolean {
    return this.downloadRetries.has(id)
  }

  private async loadDownloadRetries(): Promise<void> {
    await this.downloadRetries.list.adopt(MISSING_FILES_SETTING, (value) => {
      const held: unknown = JSON.parse(value)
      if (!held || typeof held !== 'object' || Array.isArray(held)) return []
      return Object.entries(held).map(([id, ext]): [string, string] => [id, typeof ext === 'string' ? ext : ''])
    })
    // An unreadable list is an empty one: those items keep what they have.
    await this.downloadRetries.load((id, ext) =>
      isUuid(id) && (ext === '' || /^[A-Za-z0-9]{1,16}$/.test(ext)) ? { ext: ext || null, attempts: 0, dueAt: 0 } : null,
    )
  }

  // Kept with the pull's other rows before its cursor moves: a quit before
  // that fetches the record again, and this again.
  private fileReceived(id: string, received: Received, ext: string | null): void {
    if (received !== 'later') {
      this.downloadRetries.delete(id)
      return
    }
    const attempts = this.downloadRetries.get(id)?.attempts ?? 0
    const wait = outboxBackoffSeconds(attempts)
    this.downloadRetries.set(id, { ext, attempts: attempts + 1, dueAt: nowSeconds() + wait })
    console.warn(`[Sync] The file of ${id} could not be fetched; next try in ${wait} s`)
  }

  private async fetchMissingFiles(): Promise<void> {
    const now = nowSeconds()
    const due = this.downloadRetries.entries().filter(([, r]) => r.dueAt <= now).slice(0, MISSING_FILES_PER_PULL)
    for (const [id, retry] of due) {
      // An item the user changed goes up first; its file comes at a later pull.
      if (this.keepsLocalVersion(id) || this.pushQueue.has(id)) continue
      try {
        await this.fetchMissingFile(id, retry.ext)
      } catch (err) {
        console.error('[Sync] Failed to fetch the file of', id, err)
      }
    }
  }

  private async fetchMissingFile(id: string, ext: string | null): Promise<void> {
    const { core } = this.deps
    const edits = this.edits.get(id) ?? 0
    const first = await core<ClipboardItem | null>('get_clipboard_item', { id })
    if (!first || (first.image_path && (await this.fileExists(first.image_path)))) {
      return this.fileReceived(id, 'never', ext)
    }
    const item = { ...first }
    const received = await receiveAttachment(this.deps, id, item, ext)
    if (received !== 'stored') return this.fileReceived(id, received, ext)

    // As with a pulled record, what the user did meanwhile wins; the file
    // is fetched again at the next pull.
    if (this.keepsLocalVersion(id) || (this.edits.get(id) ?? 0) !== edits) return
    const local = await core<ClipboardItem | null>('get_clipboard_item', { id })
    if (!local) return this.fileReceived(id, 'never', ext)
    if (!sameForSync(first, local, USER_FIELDS)) return
    // The item's own change times go with it, so each field stays as it is.
    const { image_path, content_text, thumbnail_base64 } = item
    const withFile = { ...local, image_path, content_text, thumbnail_base64 }
    await core('update_synced_item', { item: withFile })
    await this.fileReceived(id, 'stored', ext)
    uiLogger.info(`[Sync] Fetched the file of ${id}`)
    this.cb.onItemUpdated?.(withFile)
  }

  // ---- joining an account -------------------------------------------------

  async fullSync(): Promise<void> {
    this.joins++
    try {
      // Under a replaced key the account holds none of the pinboards it was
      // thought to: what a pull can read again is held, the rest is sent.
      if (this.keyReplaced) {
        this.remotePinboards.clear()
        await this.letGoOfAwaitedPins()
      }
      const joined = (await this.deps.core<string | null>('get_setting', { key: JOINED_SETTING }).catch(() => null)) || null
      const another = joined !== null && joined.split(' ')[0] !== this.account
      const filling = await this.deps.core<string | null>('get_setting', { key: JOIN_UPLOAD_SETTING }).catch(() => null)
      await new JoinAccount(this, this.deps).run(this.keyReplaced, another, !!filling && filling === this.account)
      await this.joinedWith((await this.deps.keyCheckValue?.()) ?? null)
    } finally {
      this.joins--
      this.pulledWhileFilling = null
      this.accountItems = null
    }
  }

  // The replacement deleted the pinboards the account held: one that items
  // here wait for comes again only from a device that holds it, with its
  // own pins. Sent as waiting for it, they would go onto a pinboard the
  // account may never hold again; they go as this device holds them. Once
  // for a replacement: after a pull under way has ended, before the join's
  // own pull, which may come to wait for pinboards of the new key's data.
  // A key replaced again before that join ended is another replacement:
  // what its pulls came to wait for, the new one deleted.
  private async letGoOfAwaitedPins(): Promise<void> {
    const { core } = this.deps
    const account = this.account
    if (account === null) return
    const key = (await this.deps.keyCheckValue?.()) ?? null
    const marked = ((await core<string | null>('get_setting', { key: JOIN_PINS_SETTING }).catch(() => null)) || null) === account
    const under = this.keyOf(JOIN_PINS_KEY_STORAGE, account)
    // Not known under which key (no web storage, and a start since): taken
    // as this one, so a join tried again keeps what its own pull waits for.
    if (marked && (under === null || under === key)) return
    await this.idle()
    await this.awaitingPinboard.discard()
    await core('update_setting', { key: JOIN_PINS_SETTING, value: account })
    this.storeKeyOf(JOIN_PINS_KEY_STORAGE, key === null ? null : `${account} ${key}`)
  }

  // Whether the pull of the join filling the account stored the item: the
  // account holds it, in a version as new as this device's or newer, and
  // sending this device's again would undo a change made elsewhere since.
  pulledIntoFilling(id: string): boolean {
    return this.pulledWhileFilling?.has(id) ?? false
  }

  // For the join: a pull from the current cursor to its end, after whatever
  // runs now. A join whose pull failed has not joined.
  async pullFully(): Promise<void> {
    await this.idle()
    await this.startPull()
    if (this.pullError) throw this.pullError
  }

  // For the join: this device's data was replaced; what it keeps (items that
  // exist only here) stays dirty, so that pulls leave it as it is, and what
  // was queued after the data was looked at (a copy made meanwhile) stays
  // queued.
  notifyPending(): void {
    this.cb.onPendingCountChange?.(this.pushQueue.size)
  }

  // For the join, before its pull takes the account's data in place of
  // this device's.
  watchAccountItems(): void {
    this.accountItems = new Set()
  }

  accountHolds(id: string): boolean {
    return this.accountItems?.has(id) ?? false
  }

  // For the join: a picture or file copied here that the account holds,
  // perhaps without the file, which goes up with it.
  async sendWithFile(id: string): Promise<void> {
    if (this.outbox.deletesItem(id)) return
    if (await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id })) this.queueItemForPush(id)
  }

  // For the join: copies of the last account's items that stayed through
  // the pull, which did not find them in this account. They go as the
  // join's drop takes the others, where they were copied kept for a pull
  // that brings one back (a pull that stopped may not have reached it).
  async dropOwnCopies(ids: string[]): Promise<void> {
    const items: ClipboardItem[] = []
    for (const id of ids) {
      const item = await this.deps.core<ClipboardItem | null>('get_clipboard_item', { id })
      if (item) items.push(item)
    }
    await this.keepDropped(items, originsOf(items))
    for (const { id } of items) {
      await this.deps.core('delete_synced_item', { id })
      this.pushQueue.delete(id)
      this.dirtyItemIds.delete(id)
      this.cb.onItemDeleted?.(id)
    }
    this.cb.onPendingCountChange?.(this.pushQueue.size)
  }

  // For the join, before it sends anything into an account it found empty,
  // which holds none of the pinboards it was thought to hold.
  async fillingAccount(): Promise<void> {
    this.remotePinboards.clear()
    this.pulledWhileFilling = new Set()
    if (this.account !== null) await this.deps.core('update_setting', { key: JOIN_UPLOAD_SETTING, value: this.account })
  }

  // For the join, before it drops this device's copy: the copies it drops
  // and where they were copied. A failed save stops the join before
  // anything goes. The copies are forgotten once a pull has brought the
  // account's data back, the origins as their items come back.
  async keepDropped(items: ClipboardItem[], origins: Map<string, ItemOrigin>): Promise<void> {
    await this.noteDroppedCopies(items)
    await this.keepOrigins(origins)
  }

  // A join tried again keeps what the last one kept, as those items have
  // not come back yet.
  private async keepOrigins(origins: Map<string, ItemOrigin>): Promise<void> {
    const all = new Map(origins)
    for (const [id, origin] of this.origins ?? []) if (!all.has(id)) all.set(id, origin)
    this.origins = new Map([...all].slice(0, ORIGINS_KEPT))
    await this.writeOrigins(origins)
  }

  private async writeOrigins(origins: Map<string, ItemOrigin>): Promise<void> {
    const { rows, icons } = await originRows(origins)
    await this.originIcons.putMany(icons)
    await this.originRows.putMany(rows)
  }

  private async loadOrigins(): Promise<void> {
    try {
      const old = await this.deps.core<string | null>('get_setting', { key: ORIGINS_SETTING })
      if (old) {
        await this.writeOrigins(readOriginsSetting(old, ORIGINS_KEPT))
        await this.deps.core('update_setting', { key: ORIGINS_SETTING, value: '' })
      }
    } catch (err) {
      console.error('[Sync] Could not move where dropped items were copied into rows:', err)
    }
    // Unreadable, they are lost: the items come back as copied elsewhere.
    const origins = readOriginRows((await this.originRows.read()).slice(-ORIGINS_KEPT), await this.originIcons.read())
    this.origins = origins.size > 0 ? origins : null
  }

  // Without those given back since the last save.
  private async saveOrigins(): Promise<void> {
    const given = [...this.originsGiven]
    this.originsGiven.clear()
    try {
      await this.originRows.remove(given)
      if (!this.origins || this.origins.size === 0) {
        this.origins = null
        await this.originIcons.clear()
      }
    } catch (err) {
      console.error('[Sync] Failed to save where the dropped items were copied:', err)
    }
  }

  forgetPending(listed: Iterable<string>, kept: Iterable<string>): void {
    for (const id of listed) {
      this.pushQueue.delete(id)
      this.dirtyItemIds.delete(id)
    }
    for (const id of kept) this.dirtyItemIds.add(id)
    this.cb.onPendingCountChange?.(this.pushQueue.size)
  }
}

// A pull's answer that came after another account signed in.
class AccountChangedError extends Error {}

function checkPage(page: SyncPage): void {
  if (!page || !Array.isArray(page.items) || typeof page.sync_timestamp !== 'number') {
    throw new Error('The service sent a page without items or cursor')
  }
}

