// The sync store: turns sync on and off, wires the sync engine's news into
// the history and pinboard stores, and gives the views the sync state, the
// account's devices and the items whose file is not in the cloud.
//
// It follows the history and pinboard stores (`$onAction`), which never name
// it, and is the only store that knows the engine. The auth store hands it
// the check whether an account allows sync; it never asks auth itself.
//
// Error policy: like every store of the page its actions catch their own
// failures, keep the message in `error`, log it and resolve. The forwards of
// local changes in particular never reject, so a failing remote call can
// never turn a history or pinboard action that already succeeded into an
// error.
import { defineStore, type Pinia } from 'pinia'
import type { ClipboardItem, Pinboard } from '../history/stores/types'
import { errorMessage } from '../history/stores/types'
import { useClipboardStore } from '../history/stores/clipboard'
import { usePinboardStore } from '../history/stores/pinboards'
import { invoke } from '../platform/bridge'
import { apiSyncStatus, isSyncConfigured } from './api/apiClient'
import type { SyncEngine } from './engine'
import { UPLOAD_SIZE_LIMIT_BYTES } from './engine/limits'
import { recordClearedWhileOff, recordDeletionWhileOff, recordPinboardChange, recordReplacedCopy } from './engine/outbox'
import { ListNews } from './listNews'

export interface DeviceInfo {
  id: string
  name: string | null
  platform: string | null
  icon: string | null
}

export interface InitialSyncProgress {
  // "pulling" until the first sync ran, then "done", or "failed" with the
  // store's `error` saying why.
  phase: 'pulling' | 'done' | 'failed'
  itemsReceived: number
  pinboardsReceived: number
  itemsPushed: number
  pinboardsPushed: number
}

export const OVERSIZED_STORAGE_KEY = 'oversizedItemIds'
export const NEED_SIGN_IN = 'Please sign in and set up encryption first'

export function newInitialSync(): InitialSyncProgress {
  return { phase: 'pulling', itemsReceived: 0, pinboardsReceived: 0, itemsPushed: 0, pinboardsPushed: 0 }
}

// Ids of items whose file is not in the cloud, as an earlier run left them.
// Anything unreadable counts as none.
export function readOversizedItemIds(): string[] {
  try {
    const raw = globalThis.localStorage?.getItem(OVERSIZED_STORAGE_KEY)
    if (!raw) return []
    const parsed: unknown = JSON.parse(raw)
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : []
  } catch {
    return []
  }
}

function writeOversizedItemIds(ids: string[]): void {
  try {
    globalThis.localStorage?.setItem(OVERSIZED_STORAGE_KEY, JSON.stringify(ids))
  } catch (err) {
    console.warn('[Sync] Could not keep the oversized item ids:', err)
  }
}

function logged(what: string): (err: unknown) => void {
  return (err) => console.error(what, err)
}

// The engine, with its record codec and crypto, is fetched when sync first
// starts: a start without sync never loads it. Every action that uses it runs
// only while sync is enabled, that is after it has been loaded.
let loadedEngine: SyncEngine | null = null

async function loadEngine(): Promise<SyncEngine> {
  loadedEngine ??= (await import('./engine')).syncEngine
  return loadedEngine
}

function engine(): SyncEngine {
  if (!loadedEngine) throw new Error('The sync engine is not loaded')
  return loadedEngine
}

// The one running `enableSync`: a second call while it runs (a double click
// on the toggle) waits for it instead of starting the engine twice.
let enabling: Promise<void> | null = null
let oversizedWrite = false

// Whether the signed-in account and its unlocked key allow sync, which
// account that is, and who hears that its key was replaced elsewhere, by
// store (a page has one; tests make one per case). Without a check sync
// stays off. Kept outside the state: a function is no reactive data.
export interface AccountHooks {
  account?: () => string | null
  keyReplaced?: () => void
}
const accountChecks = new WeakMap<object, () => boolean>()
const accountHooks = new WeakMap<object, AccountHooks>()
// What the engine brought for the lists, by store (see ListNews).
const listNews = new WeakMap<object, ListNews>()

function newsOf(sync: object): ListNews | undefined {
  return listNews.get(sync)
}

const useSyncStoreDefinition = defineStore('sync', {
  state: () => ({
    enabled: false,
    initialized: false,
    deviceId: null as string | null,
    lastSync: null as number | null,
    // When a sync last ran to its end on this device (Unix seconds). The
    // cursor above is the service's own mark and need not be a time.
    lastSyncedAt: null as number | null,
    syncInProgress: false,
    pendingCount: 0,
    error: null as string | null,
    deviceCache: {} as Record<string, DeviceInfo>,
    oversizedItemIds: readOversizedItemIds(),
    initialSync: null as InitialSyncProgress | null,
    // The largest attachment, in bytes, that sync uploads; the cards mark
    // bigger files as staying on this device.
    uploadSizeLimit: UPLOAD_SIZE_LIMIT_BYTES,
  }),

  getters: {
    currentDeviceId: (state): string | null => state.deviceId,
  },

  actions: {
    // Called by the auth store, which owns the answers.
    allowWhen(check: () => boolean, hooks: AccountHooks = {}): void {
      accountChecks.set(this, check)
      accountHooks.set(this, hooks)
    },

    enableSync(): Promise<void> {
      if (this.enabled || this.initialized) return Promise.resolve()
      if (enabling) return enabling
      enabling = this.startEngine().finally(() => {
        enabling = null
      })
      return enabling
    },

    // The first sync after sign-in, or a full resync: the one road to an
    // initial sync. Whatever stops it short ends with phase "failed".
    async startInitialSync(): Promise<void> {
      this.initialSync = newInitialSync()
      const progress = this.initialSync
      if (this.enabled) await this.runInitialSync()
      else await this.enableSync()
      if (progress.phase === 'pulling') {
        progress.phase = 'failed'
        this.error ??= 'Sync did not start'
      }
    },

    async startEngine(): Promise<void> {
      if (!(accountChecks.get(this)?.() ?? false)) {
        this.error = NEED_SIGN_IN
        this.initialSyncFailed()
        return
      }
      this.error = null
      const pulling = () => this.initialSync?.phase === 'pulling'
      const news = (n: Parameters<ListNews['add']>[0]) => newsOf(this)?.add(n)

      try {
        const syncEngine = await loadEngine()
        const account = accountHooks.get(this)?.account?.()
        if (account) await syncEngine.useAccount(account)
        await syncEngine.initialize(
          (item: ClipboardItem) => {
            news({ kind: 'item', item })
            if (pulling()) this.initialSync!.itemsReceived++
          },
          (running: boolean) => {
            this.syncInProgress = running
            if (!running) {
              newsOf(this)?.apply()
              this.synced()
            }
          },
          (count: number) => {
            this.pendingCount = count
          },
          (board: Pinboard) => {
            news({ kind: 'pinboard', board })
            if (pulling()) this.initialSync!.pinboardsReceived++
          },
          (id: string) => news({ kind: 'pinboardDeleted', id }),
          (id: string) => news({ kind: 'itemDeleted', id }),
          (devices: Map<string, DeviceInfo>) => {
            this.deviceCache = Object.fromEntries(devices)
            this.deviceId = engine().currentDeviceId
          },
          (itemId: string) => this.onlyHere(itemId, true),
          (item: ClipboardItem) => news({ kind: 'itemUpdated', item }),
          () => void this.keyReplacedElsewhere(),
          (from: string, to: string) => news({ kind: 'itemMoved', from, to }),
          (itemId: string) => this.onlyHere(itemId, false),
        )
      } catch (err) {
        this.fail('Failed to enable sync:', err)
        this.initialSyncFailed()
        return
      }

      this.enabled = true
      this.initialized = true
      // What the cards mark is what the engine knows to be only here now;
      // an id an earlier run marked and that has travelled since goes.
      this.oversizedItemIds = [...engine().localOnlyItemIds]
      writeOversizedItemIds(this.oversizedItemIds)
      this.deviceId = engine().currentDeviceId
      this.lastSync = engine().lastSync

      // Only a first sync that has not run yet is initial: turning sync off
      // and on later is an ordinary start, never a full sync with its wipe,
      // unless this device has yet to join the account as it is now (under a
      // key replaced since, or after a first sync that failed).
      if (this.initialSync?.phase === 'pulling') await this.runInitialSync()
      else if (engine().mustJoin) {
        this.initialSync = newInitialSync()
        await this.runInitialSync()
      } else await this.runIncrementalPull()
    },

    // The account's key was replaced on another device: sync stops here, and
    // the user is asked for the new key.
    async keyReplacedElsewhere(): Promise<void> {
      await this.disableSync()
      accountHooks.get(this)?.keyReplaced?.()
    },

    initialSyncFailed(): void {
      if (this.initialSync?.phase === 'pulling') this.initialSync.phase = 'failed'
    },

    // A first sync (sign-in) or a full resync: the engine either uploads this
    // device into an empty account or replaces this device's data with the
    // account's; the login page shows the counts.
    async runInitialSync(): Promise<void> {
      const clipboard = useClipboardStore()
      const pinboards = usePinboardStore()
      const progress = this.initialSync!
      progress.phase = 'pulling'
      newsOf(this)?.apply()
      clipboard.items = []
      pinboards.pinboards = []
      pinboards.setActivePinboard(null)
      this.error = null
      try {
        await engine().fullSync()
        this.synced()
        if (progress.itemsReceived === 0 && progress.pinboardsReceived === 0) {
          // Nothing came down, so this device filled an empty account: what
          // the account holds now is what reached it. The lists' counts
          // would also claim items that failed or were never sent.
          await this.countPushed(progress)
        }
        progress.phase = 'done'
      } catch (err) {
        this.fail('Failed to enable sync:', err)
        progress.phase = 'failed'
      } finally {
        // The lists were emptied for the pull; into an empty account (or
        // after a failure that deleted nothing) no pulled record fills them.
        await Promise.all([pinboards.fetchPinboards(), clipboard.fetchHistory()])
      }
    },

    async countPushed(progress: InitialSyncProgress): Promise<void> {
      try {
        const held = await apiSyncStatus()
        progress.itemsPushed = held.item_count
        progress.pinboardsPushed = held.pinboard_count
      } catch (err) {
        console.warn('[Sync] Could not read what the account holds after the first sync:', err)
      }
    },

    async runIncrementalPull(): Promise<void> {
      console.log('[Sync] Normal restart, running incremental pull')
      try {
        await this.pullOrThrow()
        this.synced()
      } catch (err) {
        this.fail('Failed to enable sync:', err)
      }
    },

    async disableSync(): Promise<void> {
      if (enabling) await enabling.catch(() => {})
      if (!this.enabled) return
      engine().destroy()
      newsOf(this)?.apply()
      this.enabled = false
      this.initialized = false
      this.syncInProgress = false
      this.pendingCount = 0
    },

    async triggerSync(): Promise<void> {
      if (!this.enabled) return
      try {
        // The join after a key replacement, stopped, is tried again: until
        // it ends, the engine pulls nothing.
        if (engine().pullWaitsForJoin) await this.joinAgain()
        else await this.pullOrThrow()
        this.synced()
        this.error = null
      } catch (err) {
        this.fail('Sync failed:', err)
      }
    },

    async joinAgain(): Promise<void> {
      try {
        await engine().fullSync()
      } finally {
        await Promise.all([usePinboardStore().fetchPinboards(), useClipboardStore().fetchHistory()])
      }
    },

    // What sign-out leaves of this store: nothing of the account. This
    // device's history stays, and so do the ids of its files that never
    // travel.
    async forgetAccount(): Promise<void> {
      // The engine's state of the account goes too; it runs only where
      // sync is built in.
      if (isSyncConfigured()) {
        try {
          await (await loadEngine()).forgetAccount()
        } catch (err) {
          console.error('[Sync] Failed to forget the account signed out of:', err)
        }
      }
      this.deviceCache = {}
      this.deviceId = null
      this.lastSync = null
      this.lastSyncedAt = null
      this.error = null
    },

    // What account deletion leaves of this store and the lists it fills:
    // nothing of the account.
    resetAccountState(): void {
      newsOf(this)?.apply()
      void this.forgetAccount()
      this.oversizedItemIds = []
      try {
        globalThis.localStorage?.removeItem(OVERSIZED_STORAGE_KEY)
      } catch {
        // Web storage unavailable: nothing was kept there either.
      }
      useClipboardStore().items = []
      const pinboards = usePinboardStore()
      pinboards.pinboards = []
      pinboards.setActivePinboard(null)
    },

    // --- forwards of local changes -------------------------------------------

    async queueItemForPush(itemId: string, replacedId?: string): Promise<void> {
      if (!this.enabled) return
      try {
        engine().queueItemForPush(itemId, replacedId)
      } catch (err) {
        console.error('[Sync] Failed to queue item for push:', err)
      }
    },

    async queueItemDeletion(itemId: string): Promise<void> {
      if (!this.enabled) {
        await this.keepDeletionForLater(itemId)
        return
      }
      try {
        await engine().deleteItem(itemId)
      } catch (err) {
        console.error('[Sync] Failed to delete item remotely:', err)
      }
    },

    // A deletion made while sync is off waits in the core's outbox, and the
    // first pull once sync is on again sends it; otherwise the other devices
    // would keep the item for good. Only while this device is in an account:
    // without one no pull would ever take it.
    async keepDeletionForLater(itemId: string): Promise<void> {
      if (!(accountChecks.get(this)?.() ?? false)) return
      try {
        await recordDeletionWhileOff(invoke, itemId, accountHooks.get(this)?.account?.() ?? null)
      } catch (err) {
        console.error('[Sync] Failed to enqueue item delete retry:', itemId, err)
      }
    },

    // Clear history: what it cleared goes from the account too, at once when
    // sync is on (the next pull sends it), else when sync is on again.
    async queueClearedItems(itemIds: string[]): Promise<void> {
      try {
        if (this.enabled) {
          await engine().clearedItems(itemIds)
          await this.triggerSync()
          return
        }
        if (!(accountChecks.get(this)?.() ?? false)) return
        await recordClearedWhileOff(invoke, itemIds, accountHooks.get(this)?.account?.() ?? null)
      } catch (err) {
        console.error('[Sync] Failed to enqueue the cleared items\' deletions:', err)
      }
    },

    // A copy that took the place of a loose copy of the same content while
    // sync is off: a deletion of it goes for that copy too, which the
    // account may hold.
    async keepReplacementForLater(itemId: string, replacedId?: string | null): Promise<void> {
      if (!replacedId || !(accountChecks.get(this)?.() ?? false)) return
      try {
        await recordReplacedCopy(invoke, itemId, replacedId)
      } catch (err) {
        console.error('[Sync] Failed to keep the copies a capture replaced:', err)
      }
    },

    // Pinboards made, renamed or deleted while sync is off wait the same way,
    // or the other devices would never see them change.
    async keepPinboardChangeForLater(kind: 'pinboard_upsert' | 'pinboard_delete', pinboardId: string): Promise<void> {
      if (!(accountChecks.get(this)?.() ?? false)) return
      try {
        await recordPinboardChange(invoke, kind, pinboardId, accountHooks.get(this)?.account?.() ?? null)
      } catch (err) {
        console.error('[Sync] Failed to enqueue pinboard retry:', pinboardId, err)
      }
    },

    queuePinboardForPush(pinboard: Pinboard): void {
      if (!this.enabled) return void this.keepPinboardChangeForLater('pinboard_upsert', pinboard.id)
      this.forward(() => engine().pushPinboard(pinboard), '[Sync] Failed to push pinboard:')
    },

    queuePinboardDeletion(pinboardId: string): void {
      if (!this.enabled) return void this.keepPinboardChangeForLater('pinboard_delete', pinboardId)
      this.forward(() => engine().deleteRemotePinboard(pinboardId), '[Sync] Failed to delete pinboard remotely:')
    },

    queuePinboardUpdate(pinboard: Pinboard): void {
      if (!this.enabled) return void this.keepPinboardChangeForLater('pinboard_upsert', pinboard.id)
      this.forward(() => engine().updateRemotePinboard(pinboard), '[Sync] Failed to update pinboard remotely:')
    },

    queuePinboardMembershipChange(itemId: string, pinboardId: string | null): void {
      if (!this.enabled) return
      this.forward(() => {
        engine().queueItemForPush(itemId)
        return engine().updateItemPinboardRemote(itemId, pinboardId)
      }, '[Sync] Failed to move item remotely:')
    },

    async updateDevice(name?: string | null, icon?: string | null): Promise<void> {
      if (!this.enabled) return
      try {
        await engine().updateDeviceInfo(name ?? undefined, icon ?? undefined)
      } catch (err) {
        console.error('[Sync] Failed to update device:', err)
      }
    },

    // A clip the account does not hold is marked on its card, and no longer
    // once it does (or is gone). Web storage is written once per burst.
    onlyHere(itemId: string, only: boolean): void {
      const at = this.oversizedItemIds.indexOf(itemId)
      if (only === at >= 0) return
      if (only) this.oversizedItemIds.push(itemId)
      else this.oversizedItemIds.splice(at, 1)
      if (oversizedWrite) return
      oversizedWrite = true
      queueMicrotask(() => {
        oversizedWrite = false
        writeOversizedItemIds(this.oversizedItemIds)
      })
    },

    // Started and not awaited; a throw or a rejection is only logged.
    forward(call: () => Promise<unknown> | unknown, what: string): void {
      try {
        void Promise.resolve(call()).catch(logged(what))
      } catch (err) {
        logged(what)(err)
      }
    },

    // The engine's pull reports a failure instead of rejecting.
    async pullOrThrow(): Promise<void> {
      await engine().pullChanges()
      const failed = engine().lastPullError
      if (failed) throw failed
    },

    // "Last synced" is the last pull that went through, never one that failed.
    synced(): void {
      this.lastSync = engine().lastSync
      this.lastSyncedAt = engine().lastPulledAt ?? this.lastSyncedAt
    },

    fail(what: string, err: unknown): void {
      this.error = errorMessage(err)
      console.error(what, err)
    },
  },
})

type SyncStore = ReturnType<typeof useSyncStoreDefinition>

// The local changes the history and pinboard stores announce go to the
// engine, and the engine's news waiting for the lists reaches them before
// any action of those stores runs: what the user does, and what a load
// brings, meets the lists as if the news had not waited. Detached: a view
// that first asked for this store may go, the following stays.
function followHistory(sync: SyncStore, pinia: Pinia | null | undefined): void {
  const clipboard = useClipboardStore(pinia)
  const pinboards = usePinboardStore(pinia)
  const news = new ListNews({
    addItems: (items) => clipboard.addSyncedItems(items),
    updateItem: (item) => clipboard.updateItemInPlace(item),
    removeItems: (ids) => clipboard.removeItemsFromList(ids),
    moveItem: (from, to) => clipboard.itemIdMoved(from, to),
    putPinboards: (boards) => {
      const list = [...pinboards.pinboards]
      const at = new Map(list.map((p, i) => [p.id, i]))
      for (const board of boards) {
        const i = at.get(board.id)
        if (i !== undefined) list[i] = board
        else at.set(board.id, list.push(board) - 1)
      }
      pinboards.pinboards = list
    },
    removePinboard: (id) => {
      pinboards.pinboards = pinboards.pinboards.filter((p) => p.id !== id)
      if (pinboards.activePinboardId === id) pinboards.setActivePinboard(null)
    },
  })
  listNews.set(sync, news)
  clipboard.$onAction((action) => {
    news.apply()
    if (action.name === 'itemChanged') {
      if (sync.enabled) void sync.queueItemForPush(...action.args)
      else void sync.keepReplacementForLater(...action.args)
    } else if (action.name === 'itemsCleared') {
      void sync.queueClearedItems(action.args[0])
    } else if (action.name === 'itemDeleted') {
      // Also while sync is off: the deletion then waits for it.
      const [id, waits] = action.args
      // The item is gone here whatever the service says: a failing
      // hand-over is the sync side's to retry, not the delete's error.
      waits.push(sync.queueItemDeletion(id).catch((err) => console.error('[Sync] Item deletion not handed over:', id, err)))
    } else if (action.name === 'itemMissing') {
      // A push may have renamed the item while the card's action was on its way.
      const [id, moved] = action.args
      if (loadedEngine) moved.push(loadedEngine.movedTo(id))
    }
  }, true)
  pinboards.$onAction((action) => {
    news.apply()
    if (action.name === 'pinboardCreated') sync.queuePinboardForPush(action.args[0])
    else if (action.name === 'pinboardUpdated') sync.queuePinboardUpdate(action.args[0])
    else if (action.name === 'pinboardDeleted') sync.queuePinboardDeletion(action.args[0])
    else if (action.name === 'membershipChanged') sync.queuePinboardMembershipChange(...action.args)
  }, true)
}

const following = new WeakSet<object>()

export function useSyncStore(pinia?: Pinia | null): SyncStore {
  const sync = useSyncStoreDefinition(pinia)
  if (!following.has(sync)) {
    following.add(sync)
    followHistory(sync, pinia)
  }
  return sync
}
