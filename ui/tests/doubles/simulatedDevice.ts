/// <reference types="node" />
// A simulated device for the sync engine's tests: one program signed in to an
// account. Its core is the real one (tandrell-core-host, see coreHost.ts) in a
// process of its own on a private folder; its page is a `SyncEngine` of its
// own beside the page's real history and pinboard stores (a Pinia of its
// own). Every device of a test shares the service client and the sync key,
// as two programs on one account share the service and the passphrase,
// unless the test gives them keys of their own (`key`, see `withKey`).
//
//   const a = await simulatedDevice('a', api)   // a fresh device: new folder, core started
//   await a.start()                             // sync turned on: the engine starts
//
// The user, the way the program does it (each resolves once the page's
// follow-up calls into the engine have ended; with `pageReturns`, when the
// store's call does, as the program's buttons return):
//   copyText(text, owner?) / copyImage(png, owner?) / copyFiles(paths, owner?)
//       another program copies; through the clipboard and the capture; the
//       history store hears of it from the core's "clipboard-changed" and
//       queues it for sync as on the page. Resolves to the stored item's id.
//   setTitle(id, title), toggleFavorite(id), pin(id, pinboardId), unpin(id),
//   deleteItem(id), createPinboard(name), renamePinboard(id, name, icon?),
//   reorderPinboards(ids), deletePinboard(id)
//       the history and pinboard stores' own actions: the same product
//       commands, then the same calls into the engine the sync store makes.
//   fullSync()   a first sync or a Full resync, as the sync store runs it
//   stopSync()   sync turned off (the engine stops; changes are not forwarded,
//                deletions and pinboard changes wait in the outbox once sync
//                has run)
//   restart()    the user quits (the program's quit) and starts it again on
//                the same folder; sync starts again when it was on
//   reopen()     the same, leaving sync off for the caller to start
//   kill()       a crash: the core is killed; `restart()` starts it again
//   crashAfter(command)  a crash right after the page's `command` reached
//                the core, before its next one does
//   writeFile(relative, bytes)  a file in the device's home folder, to copy
//
// What the device holds, read through the product's commands:
//   item(id), pinboards(), pendingIds(), setting(key), outbox(),
//   snapshot(): every item (title, favourite, pinboard, source application,
//   file, pending) and pinboard, sorted by id.
//
// For tests: `engine`, `events` (what the engine told the sync store),
// `calls` (every command the page sent, in order), `faults` (a command that
// fails with a given text; a hook awaited before each command reaches the
// core: the user acting, or a crash, at that exact point), `core` (the host).
// After `kill()` or `restart()` the old page is gone: its engine can reach
// neither the core nor the service any more; at the end of each test every
// device's page goes the same way (its core is stopped by coreHost.ts). The
// page's bridge is the test file's: a file that uses simulated devices has no
// other core (installFakeCore) beside them.
import { AsyncLocalStorage } from 'node:async_hooks'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach } from 'vitest'
import { setTransport } from '../../platform/bridge'
import { useClipboardStore } from '../../history/stores/clipboard'
import { usePinboardStore } from '../../history/stores/pinboards'
import type { ClipboardChangedPayload, ClipboardItem, Pinboard } from '../../history/stores/types'
import { getDeviceIcon, getDeviceId, getDeviceName, getDevicePlatform } from '../../sync/codec/deviceIdentity'
import { decodeItem, decodePinboard, encodeItem, encodePinboard } from '../../sync/codec/syncCodec'
import { computeKeyHash, keyManager, NO_KEY } from '../../sync/crypto'
import { recordClearedWhileOff, recordDeletionWhileOff, recordPinboardChange, recordReplacedCopy } from '../../sync/engine/outbox'
import { SyncEngine, UPLOAD_SIZE_LIMIT_BYTES } from '../../sync/engine/syncEngine'
import type { CoreInvoke, DirtyOp, SyncApi } from '../../sync/engine/types'
import { startCoreHost, type CopyOwner, type CoreHost } from './coreHost'

export interface DeviceEvents {
  received: ClipboardItem[]
  updated: ClipboardItem[]
  deletedItems: string[]
  pinboards: Pinboard[]
  deletedPinboards: string[]
  oversized: string[]
  states: boolean[]
  pending: number[]
  deviceLists: number
}

export interface DeviceFaults {
  // Commands of the page that fail with this text, as the core's rejection.
  failing: Map<string, string>
  // Awaited before each command of the page reaches the core.
  before: ((command: string, args: Record<string, unknown>) => void | Promise<void>) | null
}

export interface ItemSnapshot {
  id: string
  type: string
  // The item's text; a long one as its start and a digest of the whole.
  text: string | null
  title: string | null
  favorite: boolean
  pinboard: string | null
  sourceApp: string | null
  deviceId: string | null
  // The item's stored file, by name and content.
  file: { name: string; bytes: number; sha256: string } | null
  // Changed here and not yet confirmed by the service.
  pending: boolean
}

export interface PinboardSnapshot {
  id: string
  name: string
  icon: string | null
  position: number
}

export interface DeviceSnapshot {
  items: ItemSnapshot[]
  pinboards: PinboardSnapshot[]
  // Items the core counts but neither the history nor a pinboard lists.
  unlisted: number
}

export interface DeviceOptions {
  uploadSizeLimit?: number
  // User actions resolve when the page's store call does, as the program's
  // buttons return, not once sync has done with what they handed it: later
  // steps, a quit or a crash then land while the engine still works on them.
  pageReturns?: boolean
  // The sync key this device holds (see `withKey`), when devices of a test
  // hold keys of their own; the engine then asks the service whether it is
  // still the account's. Without it every device uses the test file's key.
  key?: () => CryptoKey | null
  // Told when the engine finds the account's key replaced elsewhere (the
  // sync store turns sync off and the page asks for the new key).
  onKeyChanged?: () => void
  // The device id it keeps in its settings (a new one when absent).
  id?: string
  // A core that lives until the end of the test file (see coreHost.ts).
  keep?: 'test' | 'file'
  // A core whose clock is the page's (Date.now, which a test may fake), or,
  // given as a number, that many milliseconds ahead of it, or the time a
  // function gives (milliseconds since 1970).
  clock?: boolean | number | (() => number)
  // What sync hands the service at a join: [history items, items of each pinboard].
  syncLimits?: [number, number]
}

const SYNC_API_METHODS = [
  'apiRegisterDevice',
  'apiDeviceHeartbeat',
  'apiListDevices',
  'apiUpdateDevice',
  'apiPull',
  'apiSyncStatus',
  'apiPushItems',
  'apiDeleteItem',
  'apiSetItemPinboard',
  'apiUploadFile',
  'apiDownloadFile',
  'apiCreatePinboard',
  'apiUpdatePinboard',
  'apiDeletePinboard',
  'apiVerifyKeyHash',
] as const satisfies readonly (keyof SyncApi)[]

// The page whose store action is running: the stores reach the core through
// the bridge, which is one for the whole test, so each call goes to the core
// of the device whose action made it. `page` is the run of the page the
// action began in: once that page has ended (a quit, a crash), what the
// action still does reaches neither the core nor sync.
const acting = new AsyncLocalStorage<{ device: SimulatedDevice; page: number }>()
let bridged = false

function bridgeToActingDevice(): void {
  if (bridged) return
  bridged = true
  setTransport({
    async call(command, args, sent) {
      const store = acting.getStore()
      sent?.()
      if (!store) throw `Command ${command} not found`
      const { device, page } = store
      if (!device.isPage(page)) throw `the page has ended: ${command} was not sent`
      try {
        return await device.invoke(command, args)
      } finally {
        // The store goes on with its own lists after the call.
        setActivePinia(device.pinia)
      }
    },
  })
}

// Keys of their own for the devices of a test (see DeviceOptions.key): the
// key manager is one for the whole test file, so each use of the key runs
// with the key of the device it is for. Null: no key (encryption fails).
const keyScope = new AsyncLocalStorage<CryptoKey | null>()
let keysOfTheirOwn = false

export function withKey<T>(key: CryptoKey | null, run: () => T): T {
  if (!keysOfTheirOwn) {
    keysOfTheirOwn = true
    const manager = keyManager as unknown as { requireKey(): CryptoKey }
    const own = manager.requireKey.bind(manager)
    manager.requireKey = () => {
      const held = keyScope.getStore()
      if (held === undefined) return own()
      if (held === null) throw new Error(NO_KEY)
      return held
    }
  }
  return keyScope.run(key, run)
}

const TEXT_SHOWN = 200

function textOf(item: ClipboardItem): string | null {
  const text = item.content_text ?? null
  if (text === null || text.length <= TEXT_SHOWN) return text
  const digest = createHash('sha256').update(text).digest('hex').slice(0, 16)
  return `${text.slice(0, 40)}… (${text.length} chars, ${digest})`
}

function fileOf(item: ClipboardItem): ItemSnapshot['file'] {
  if (!item.image_path || !existsSync(item.image_path)) return null
  const bytes = readFileSync(item.image_path)
  return {
    name: basename(item.image_path),
    bytes: bytes.length,
    sha256: createHash('sha256').update(bytes).digest('hex'),
  }
}

export class SimulatedDevice {
  readonly name: string
  readonly id: string
  readonly core: CoreHost
  readonly pinia: Pinia = createPinia()
  readonly events: DeviceEvents = {
    received: [],
    updated: [],
    deletedItems: [],
    pinboards: [],
    deletedPinboards: [],
    oversized: [],
    states: [],
    pending: [],
    deviceLists: 0,
  }
  readonly faults: DeviceFaults = { failing: new Map(), before: null }
  // The ids the sync store hands the cards as only on this device.
  onlyHere = new Set<string>()
  readonly calls: Array<{ command: string; args: Record<string, unknown> }> = []
  engine: SyncEngine
  private syncOn = false
  // Sync ran in this run: the device is in an account, also while sync is off.
  private inAccount = false
  // Each run of the page; calls of an ended one go nowhere.
  private page = 0
  private readonly forwards = new Set<Promise<unknown>>()

  constructor(
    name: string,
    private readonly api: SyncApi,
    private readonly options: DeviceOptions,
    core: CoreHost,
    id: string,
  ) {
    this.name = name
    this.core = core
    this.id = id
    this.engine = this.newEngine()
    this.core.onEvent((event, payload) => {
      if (event !== 'clipboard-changed') return
      const { item, replaced_item_id } = payload as ClipboardChangedPayload
      void this.inPage(async () => this.clipboard.addItem(item, replaced_item_id ?? undefined))
    })
    this.followStores()
  }

  get clipboard(): ReturnType<typeof useClipboardStore> {
    return useClipboardStore(this.pinia)
  }

  get pinboardStore(): ReturnType<typeof usePinboardStore> {
    return usePinboardStore(this.pinia)
  }

  get imagesDir(): string {
    return this.core.imagesDir
  }

  // The page's call into the core, with the test's faults in front of it.
  invoke: CoreInvoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ command, args })
    await this.faults.before?.(command, args)
    const failure = this.faults.failing.get(command)
    if (failure !== undefined) throw failure
    return this.core.invoke<T>(command, args)
  }

  private newEngine(): SyncEngine {
    const page = ++this.page
    const alive = () => page === this.page
    const gone = (what: string) => Promise.reject(`the page has ended: ${what} was not sent`)
    const core: CoreInvoke = <T>(command: string, args?: Record<string, unknown>) =>
      alive() ? this.invoke<T>(command, args) : (gone(command) as Promise<T>)
    const api = Object.fromEntries(
      SYNC_API_METHODS.map((method) => [
        method,
        (...args: unknown[]) =>
          alive() ? (this.api[method] as (...a: unknown[]) => unknown)(...args) : gone(method),
      ]),
    ) as unknown as SyncApi
    const inPage = <T>(read: () => Promise<T>) => () => this.inPage(read)
    const ownKey = this.options.key
    const keyed = <A extends unknown[], R>(use: (...a: A) => Promise<R>) =>
      ownKey ? (...a: A) => withKey(ownKey(), () => use(...a)) : use
    return new SyncEngine({
      core,
      api,
      codec: {
        encodeItem: keyed(encodeItem),
        decodeItem: keyed(decodeItem),
        encodePinboard: keyed(encodePinboard),
        decodePinboard: keyed(decodePinboard),
      },
      crypto: {
        encryptBytes: keyed((bytes: Uint8Array | ArrayBuffer) => keyManager.encryptBytes(bytes)),
        decryptBytes: keyed((blob: Uint8Array | ArrayBuffer) => keyManager.decryptBytes(blob)),
      },
      ...(ownKey
        ? {
            keyCheckValue: async () => {
              const key = ownKey()
              return key ? computeKeyHash(key) : null
            },
          }
        : {}),
      identity: {
        getDeviceId: inPage(getDeviceId),
        getDeviceName: inPage(getDeviceName),
        getDevicePlatform,
        getDeviceIcon: inPage(getDeviceIcon),
      },
      uploadSizeLimit: this.options.uploadSizeLimit ?? UPLOAD_SIZE_LIMIT_BYTES,
    })
  }

  // Runs page code (a store action, the identity) as this device's page.
  private inPage<T>(run: () => Promise<T>): Promise<T> {
    return acting.run({ device: this, page: this.page }, () => {
      setActivePinia(this.pinia)
      return run()
    })
  }

  // Whether `page` is the page running now.
  isPage(page: number): boolean {
    return page === this.page
  }

  // Whether the store action running now (if any) belongs to the page
  // running now: one that began in an ended page hands nothing to sync.
  private actingHere(): boolean {
    const store = acting.getStore()
    return !store || store.device !== this || store.page === this.page
  }

  // A user action: the store's action, then (unless the page returns at
  // once, `pageReturns`) whatever it handed to sync.
  private async act<T>(what: string, run: () => Promise<T | false | null>): Promise<T> {
    const result = await this.inPage(run)
    if (!this.options.pageReturns) await this.settled()
    if (result === false || result === null) {
      const why = this.clipboard.error ?? this.pinboardStore.error ?? 'no reason given'
      throw new Error(`${this.name}: ${what} failed: ${why}`)
    }
    return result
  }

  // Resolves once the forwards to the engine started so far have ended.
  async settled(): Promise<void> {
    while (this.forwards.size > 0) await Promise.allSettled([...this.forwards])
  }

  // The sync store's following of the history and pinboard stores
  // (followHistory and its queue* actions in ui/sync/syncStore.ts).
  private followStores(): void {
    const forward = (call: () => Promise<unknown> | unknown, what: string) => {
      let work: Promise<unknown>
      try {
        work = Promise.resolve(call()).catch((err) => console.error(what, err))
      } catch (err) {
        console.error(what, err)
        return
      }
      this.forwards.add(work)
      void work.finally(() => this.forwards.delete(work))
    }
    this.clipboard.$onAction(({ name, args }) => {
      if (!this.actingHere()) return
      if (name === 'itemChanged') {
        const [id, replaced] = args as [string, string | undefined]
        if (this.syncOn) {
          forward(() => this.engine.queueItemForPush(id, replaced), '[Sync] Failed to queue item for push:')
        } else if (replaced && this.inAccount) {
          forward(() => recordReplacedCopy(this.invoke, id, replaced), '[Sync] Failed to keep the copies a capture replaced:')
        }
      } else if (name === 'itemDeleted') {
        // While sync is off, in an account, the deletion waits in the outbox.
        if (!this.syncOn && !this.inAccount) return
        const [id, waits] = args as [string, Promise<unknown>[]]
        const handOver = this.syncOn ? this.engine.deleteItem(id) : recordDeletionWhileOff(this.invoke, id, this.signedIn())
        waits.push(handOver.catch((err) => console.error('[Sync] Item deletion not handed over:', id, err)))
      } else if (name === 'itemsCleared') {
        const [ids] = args as [string[]]
        if (this.syncOn) {
          forward(async () => {
            await this.engine.clearedItems(ids)
            await this.engine.pullChanges()
          }, '[Sync] Failed to enqueue the cleared items\' deletions:')
        } else if (this.inAccount) {
          forward(() => recordClearedWhileOff(this.invoke, ids, this.signedIn()), '[Sync] Failed to enqueue the cleared items\' deletions:')
        }
      } else if (name === 'itemMissing') {
        const [id, moved] = args as [string, Array<Promise<string | null>>]
        moved.push(this.engine.movedTo(id))
      }
    }, true)
    this.pinboardStore.$onAction(({ name, args }) => {
      if (!this.actingHere()) return
      if (!this.syncOn) {
        // While sync is off, in an account, a pinboard's change waits in the outbox.
        if (!this.inAccount) return
        const enqueued = '[Sync] Failed to enqueue pinboard retry:'
        if (name === 'pinboardCreated' || name === 'pinboardUpdated') {
          forward(() => recordPinboardChange(this.invoke, 'pinboard_upsert', (args[0] as Pinboard).id, this.signedIn()), enqueued)
        } else if (name === 'pinboardDeleted') {
          forward(() => recordPinboardChange(this.invoke, 'pinboard_delete', args[0] as string, this.signedIn()), enqueued)
        }
        return
      }
      if (name === 'pinboardCreated') {
        forward(() => this.engine.pushPinboard(args[0] as Pinboard), '[Sync] Failed to push pinboard:')
      } else if (name === 'pinboardUpdated') {
        forward(() => this.engine.updateRemotePinboard(args[0] as Pinboard), '[Sync] Failed to update pinboard remotely:')
      } else if (name === 'pinboardDeleted') {
        forward(() => this.engine.deleteRemotePinboard(args[0] as string), '[Sync] Failed to delete pinboard remotely:')
      } else if (name === 'membershipChanged') {
        const [itemId, pinboardId] = args as [string, string | null]
        forward(() => {
          this.engine.queueItemForPush(itemId)
          return this.engine.updateItemPinboardRemote(itemId, pinboardId)
        }, '[Sync] Failed to move item remotely:')
      }
    }, true)
  }

  // ---- the program and sync ------------------------------------------------

  // The page's start: its lists loaded from the core, then the ready signal.
  async openPage(): Promise<void> {
    await this.inPage(() => Promise.all([this.pinboardStore.fetchPinboards(), this.clipboard.fetchHistory()]))
    await this.invoke('signal_app_ready')
  }

  // Sync turned on: the engine starts with the sync store's callbacks, which
  // are recorded and reach the lists as they do on the page.
  async start(): Promise<void> {
    const clipboard = this.clipboard
    const boards = this.pinboardStore
    const e = this.events
    await this.engine.initialize(
      (item) => {
        e.received.push(item)
        clipboard.addItem(item, null, true)
      },
      (busy) => e.states.push(busy),
      (count) => e.pending.push(count),
      (board) => {
        e.pinboards.push(board)
        const at = boards.pinboards.findIndex((p) => p.id === board.id)
        if (at >= 0) boards.pinboards.splice(at, 1, board)
        else boards.pinboards.push(board)
      },
      (boardId) => {
        e.deletedPinboards.push(boardId)
        boards.pinboards = boards.pinboards.filter((p) => p.id !== boardId)
      },
      (itemId) => {
        e.deletedItems.push(itemId)
        clipboard.removeItemFromList(itemId)
      },
      () => e.deviceLists++,
      (itemId) => {
        e.oversized.push(itemId)
        this.onlyHere.add(itemId)
      },
      (item) => {
        e.updated.push(item)
        clipboard.updateItemInPlace(item)
      },
      () => this.options.onKeyChanged?.(),
      (localId, serverId) => clipboard.itemIdMoved(localId, serverId),
      (itemId) => this.onlyHere.delete(itemId),
    )
    // As the sync store: the cards mark what the engine holds only here.
    this.onlyHere = new Set(this.engine.localOnlyItemIds)
    this.syncOn = true
    this.inAccount = true
  }

  stopSync(): void {
    if (!this.syncOn) return
    this.engine.destroy()
    this.syncOn = false
  }

  // A first sync or a Full resync as the sync store runs it: the lists
  // emptied, the engine's join, the lists loaded again whatever happened.
  async fullSync(): Promise<void> {
    await this.inPage(async () => {
      this.clipboard.items = []
      this.pinboardStore.pinboards = []
      this.pinboardStore.setActivePinboard(null)
      try {
        await this.engine.fullSync()
      } finally {
        await Promise.all([this.pinboardStore.fetchPinboards(), this.clipboard.fetchHistory()])
      }
    })
  }

  // The end of the test: the page goes, and whatever its engine still has
  // under way reaches neither the core nor the service (nor the next test).
  close(): void {
    this.page++
    this.engine.destroy()
  }

  // The page ends with the program: its engine stops (a push it still
  // starts reaches nothing).
  // The signed-in account the page's engine was last told: the store tells
  // a new engine before it starts.
  private account: string | null = null

  private signedIn(): string | null {
    return (this.engine as unknown as { account: string | null }).account ?? this.account
  }

  private endPage(): void {
    const engine = this.engine
    this.account = this.signedIn()
    this.engine = this.newEngine()
    engine.destroy()
  }

  async kill(): Promise<void> {
    this.endPage()
    await this.core.kill()
  }

  crashAfter(command: string): void {
    let reached = false
    this.faults.before = async (next) => {
      if (next === command) reached = true
      else if (reached) {
        this.faults.before = null
        await this.kill()
      }
    }
  }

  // Quits (when running) and starts the program again on the same folder,
  // its page open; sync is the caller's to start.
  async reopen(): Promise<void> {
    this.endPage()
    this.syncOn = false
    await this.core.restart()
    await this.openPage()
  }

  // Quits (when running) and starts the program again on the same folder.
  async restart(): Promise<void> {
    this.endPage()
    await this.core.restart()
    await this.openPage()
    if (this.syncOn) {
      this.syncOn = false
      if (this.account) await this.engine.useAccount(this.account)
      await this.start()
      await this.engine.pullChanges()
    }
  }

  // ---- the user -------------------------------------------------------------

  private async copied(id: string | null, what: string): Promise<string> {
    if (id === null) throw new Error(`${this.name}: the core dropped the copy of ${what}`)
    if (!this.options.pageReturns) await this.settled()
    return id
  }

  async copyText(text: string, owner?: CopyOwner): Promise<string> {
    return this.copied(await this.core.copy({ text }, owner), 'a text')
  }

  async copyRichText(text: string, rtf: string, owner?: CopyOwner): Promise<string> {
    return this.copied(await this.core.copy({ text, rtf }, owner), 'a rich text')
  }

  async copyImage(png: Uint8Array, owner?: CopyOwner): Promise<string> {
    return this.copied(await this.core.copy({ png }, owner), 'a picture')
  }

  async copyFiles(paths: string[], owner?: CopyOwner): Promise<string> {
    return this.copied(await this.core.copy({ files: paths }, owner), 'files')
  }

  // A file in the device's home folder; returns its path.
  writeFile(relative: string, bytes: Uint8Array): string {
    const path = join(this.core.folder, 'home', relative)
    mkdirSync(dirname(path), { recursive: true, mode: 0o700 })
    writeFileSync(path, bytes, { mode: 0o600 })
    return path
  }

  async setTitle(id: string, title: string): Promise<void> {
    await this.act('setting a title', () => this.clipboard.updateTitle(id, title))
  }

  async toggleFavorite(id: string): Promise<void> {
    await this.act('a favourite', () => this.clipboard.toggleFavorite(id))
  }

  async deleteItem(id: string): Promise<void> {
    await this.act('deleting an item', () => this.clipboard.deleteItem(id))
  }

  async pin(id: string, pinboardId: string): Promise<void> {
    await this.act('pinning', () => this.pinboardStore.addItemToPinboard(id, pinboardId))
  }

  async unpin(id: string): Promise<void> {
    await this.act('unpinning', () => this.pinboardStore.removeItemFromPinboard(id))
  }

  // `made` hears of the pinboard once the page has it, before it is sent.
  async createPinboard(name: string, made?: (board: Pinboard) => void): Promise<Pinboard> {
    const stop = made
      ? this.pinboardStore.$onAction(({ name: action, args }) => {
          if (action === 'pinboardCreated') made(args[0] as Pinboard)
        })
      : undefined
    try {
      return await this.act('creating a pinboard', () => this.pinboardStore.createPinboard(name))
    } finally {
      stop?.()
    }
  }

  // `icon`: what the pinboard's editor sends with the name (the icon it
  // shows, or the one picked).
  async renamePinboard(id: string, name: string, icon?: string | null): Promise<void> {
    await this.act('renaming a pinboard', () => this.pinboardStore.updatePinboard(id, name, icon))
  }

  // The pinboards' tabs dragged into this order.
  async reorderPinboards(ids: string[]): Promise<void> {
    await this.act('reordering pinboards', () => this.pinboardStore.reorderPinboards(ids))
  }

  // Settings' Clear history; resolves to how many items went.
  async clearHistory(): Promise<number> {
    return this.act('clearing the history', () => this.clipboard.clearHistory())
  }

  // The pinboard's edit popover with only the icon (and its colour) changed.
  async changePinboardIcon(id: string, icon: string): Promise<void> {
    const board = this.pinboardStore.pinboards.find((p) => p.id === id)
    if (!board) throw new Error(`${this.name}: no pinboard ${id} is shown`)
    await this.act('changing a pinboard icon', () => this.pinboardStore.updatePinboard(id, board.name, icon))
  }

  async deletePinboard(id: string): Promise<void> {
    await this.act('deleting a pinboard', () => this.pinboardStore.deletePinboard(id))
  }

  // ---- what it holds ----------------------------------------------------------

  async item(id: string): Promise<ClipboardItem | null> {
    return this.core.invoke<ClipboardItem | null>('get_clipboard_item', { id })
  }

  async pinboards(): Promise<Pinboard[]> {
    return this.core.invoke<Pinboard[]>('get_pinboards')
  }

  async pendingIds(): Promise<string[]> {
    return (await this.core.invoke<ClipboardItem[]>('get_pending_sync_items')).map((i) => i.id)
  }

  async setting(key: string): Promise<string | null> {
    return this.core.invoke<string | null>('get_setting', { key })
  }

  // The keys of one of the engine's lists of rows in the core.
  async stateRows(list: string): Promise<string[]> {
    return (await this.core.invoke<Array<{ key: string }>>('sync_state_list', { list })).map((r) => r.key)
  }

  async outbox(): Promise<DirtyOp[]> {
    return this.core.outbox()
  }

  async snapshot(): Promise<DeviceSnapshot> {
    const boards = await this.pinboards()
    const listed = [
      ...(await this.core.invoke<ClipboardItem[]>('get_clipboard_history', { limit: 1_000_000, offset: 0 })),
      ...(
        await Promise.all(
          boards.map((b) => this.core.invoke<ClipboardItem[]>('get_pinboard_items', { pinboardId: b.id, limit: 1_000_000 })),
        )
      ).flat(),
    ]
    const { total } = await this.core.invoke<{ total: number }>('get_clipboard_stats')
    const pending = new Set(await this.pendingIds())
    const items: ItemSnapshot[] = []
    for (const shown of listed) {
      const item = shown.content_truncated ? ((await this.item(shown.id)) ?? shown) : shown
      items.push({
        id: item.id,
        type: item.content_type,
        text: textOf(item),
        title: item.title ?? null,
        favorite: item.is_favorite,
        pinboard: item.pinboard_id ?? null,
        sourceApp: item.source_app ?? null,
        deviceId: item.device_id ?? null,
        file: fileOf(item),
        pending: pending.has(item.id),
      })
    }
    const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
    return {
      items: items.sort(byId),
      pinboards: boards.map((b) => ({ id: b.id, name: b.name, icon: b.icon ?? null, position: b.position })).sort(byId),
      unlisted: total - listed.length,
    }
  }
}

// A fresh device: a new folder with its core started, the page open, and
// `options.id` (or a new id) kept as its device id, as a first start keeps it.
export async function simulatedDevice(
  name: string,
  api: SyncApi,
  options: DeviceOptions = {},
): Promise<SimulatedDevice> {
  bridgeToActingDevice()
  const ahead = typeof options.clock === 'number' ? options.clock : 0
  const clock =
    typeof options.clock === 'function'
      ? options.clock
      : options.clock === undefined || options.clock === false
        ? undefined
        : () => Date.now() + ahead
  const env = options.syncLimits ? { TANDRELL_SYNC_LIMITS: options.syncLimits.join(',') } : undefined
  const core = await startCoreHost({ keep: options.keep, clock, env })
  const id = options.id ?? globalThis.crypto.randomUUID()
  await core.invoke('update_setting', { key: 'device_id', value: id })
  const device = new SimulatedDevice(name, api, options, core, id)
  if (options.keep !== 'file') open.add(device)
  await device.openPage()
  return device
}

const open = new Set<SimulatedDevice>()
afterEach(() => {
  for (const device of open) device.close()
  open.clear()
})

// One sync key for the whole test file, as if derived from the passphrase on
// each device (deriving it for real takes 600,000 rounds).
export async function installTestKey(): Promise<void> {
  if (keyManager.hasKey()) return
  const key = await globalThis.crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
    'encrypt',
    'decrypt',
  ])
  await keyManager.persistKey(key, 'test-key-check')
}

// A PNG picture of noise, different for each `seed`: what a picture program
// offers on the clipboard. Noise does not compress: the file is about three
// bytes a pixel.
export function pngPicture(seed: number, width = 4, height = 3): Uint8Array {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (bytes: Uint8Array) => {
    let c = 0xffffffff
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type: string, data: Uint8Array) => {
    const out = new Uint8Array(12 + data.length)
    const view = new DataView(out.buffer)
    view.setUint32(0, data.length)
    out.set(new TextEncoder().encode(type), 4)
    out.set(data, 8)
    view.setUint32(8 + data.length, crc(out.subarray(4, 8 + data.length)))
    return out
  }
  const header = new Uint8Array(13)
  const hv = new DataView(header.buffer)
  hv.setUint32(0, width)
  hv.setUint32(4, height)
  header.set([8, 2, 0, 0, 0], 8)
  const stride = 1 + width * 3
  const rows = new Uint8Array(height * stride)
  let x = seed * 2654435761 || 1
  for (let i = 0; i < rows.length; i++) {
    x ^= x << 13
    x ^= x >>> 17
    x ^= x << 5
    rows[i] = i % stride === 0 ? 0 : x & 0xff
  }
  const parts = [
    new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', new Uint8Array(deflateSync(rows))),
    chunk('IEND', new Uint8Array(0)),
  ]
  const png = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    png.set(p, at)
    at += p.length
  }
  return png
}
