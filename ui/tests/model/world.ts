/// <reference types="node" />
// The world of the model-based sync test: the loopback cloud fake with two
// accounts, and two or three simulated devices (the real core in a process
// of its own, a page of its own) whose every call into the core, request to
// the service and use of the key waits at the interleaver's gates.
//
// A device is signed in to one account at a time (or to none): its requests
// carry that account's token when they leave, as the page's do. A request
// or a command of a page that has ended (a quit, a crash) and had not left
// yet never leaves. A user's action returns when the page's store call
// does, as the program's buttons do: what it handed to sync goes on, and a
// quit or a crash may land in the middle of it. A crash may also be set to
// come right after a given command of the page has reached the core.
//
// What the sync store does around the engine (starting it for an account,
// the join a start may need) is restated in `startSync` and `signIn`, as
// simulatedDevice.ts restates its forwarding: the store's engine is the
// page's one module-wide engine.
import { AsyncLocalStorage } from 'node:async_hooks'
import { vi } from 'vitest'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../../sync/api/apiClient'
import type { CoreInvoke, SyncApi } from '../../sync/engine/types'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { Interleaver } from '../doubles/interleaver'
import { computeKeyHash, keyManager } from '../../sync/crypto'
import { encodeItem, encodePinboard } from '../../sync/codec/syncCodec'
import type { EncryptedItem, EncryptedPinboard } from '../../sync/api/types'
import { installTestKey, simulatedDevice, withKey, type SimulatedDevice } from '../doubles/simulatedDevice'

export const ACCOUNTS = ['user-one', 'user-two'] as const
// The phone that copies into an account from outside the model.
const PHONE_ID = '0f6c2d4e-7a1b-4c3d-8e9f-00000000f0ae'
// Small pictures travel with their file; large ones stay over the limit.
export const UPLOAD_LIMIT = 8 * 1024

export class Device {
  sim!: SimulatedDevice
  account: string | null = ACCOUNTS[0]
  // Signed out, the account signed in to last: the engine keeps it, and the
  // outbox rows of changes made meanwhile wait for it.
  lastAccount: string | null = null
  syncOn = false
  // Each run of the program: what the last one asked for and had not sent
  // when it ended is never sent.
  life = 0
  // The user acts one step after another on one device.
  user: Promise<unknown> = Promise.resolve()
  // The program starting again after a crash that came on its own (see
  // `crashAfter`): the user's next action waits for it.
  restarting: Promise<unknown> = Promise.resolve()
  // The program crashes right after this command of its page next reaches
  // the core.
  crashAfter: string | null = null
  // The last join (a sign-in's first sync, a Full resync) failed: the
  // device keeps what it held until the user tries again.
  joinFailed = false
  // The sync key this device holds (in cases where devices hold keys of
  // their own), none once the page dropped it: the account's key was
  // replaced elsewhere (`keyStale`), and sync waits for the user to enter
  // the new one.
  key: CryptoKey | null = null
  keyStale = false
  // Its session: its access token has expired (a forced refresh brings a
  // new one), or the session has ended (the refresh fails for good). A
  // session that ended leaves the device signed out, and the account it
  // was in (`sessionLost`) waits for the user to sign in again.
  session: 'fresh' | 'expired' | 'ending' = 'fresh'
  sessionLost: string | null = null
  // The tokens it was handed, and the last a forced refresh gave it.
  token: { account: string; token: string } | null = null
  refreshed: string | null = null
  // Its page's service client (every request waits at a gate).
  api!: DeviceApi

  constructor(readonly name: string) {}
}

// The engine's requests, and the key replacement's of the encryption dialog
// and the login page.
type DeviceApi = SyncApi & Pick<typeof api, 'apiResetKey' | 'apiForceResetKey' | 'apiSetupKeyHash'>

// The device a request is for, and the account it is signed in to then.
const requestScope = new AsyncLocalStorage<{ device: Device; account: string | null; method: string }>()

export class World {
  readonly il = new Interleaver()
  devices: Device[] = []
  // Set while sync rests: every outbox row and failed upload is due, as
  // time enough passes for each back-off. Cleared when the rest ends, so the
  // steps after a rest meet the back-off again.
  timeRunsOut = false
  // Whether the devices of this case hold keys of their own, and each
  // account's key now: the test file's key until a device replaces it.
  keysOfTheirOwn = false
  // The case's bound on a pull page's reply, and the client's own bound on
  // replies (see `open`).
  private pullReplyBytes = Infinity
  private replyBytes = 0
  private readonly accountKeys = new Map<string, CryptoKey>()
  private firstKey!: CryptoKey

  private constructor(readonly cloud: FakeCloud) {}

  static async open(): Promise<World> {
    const cloud = await startFakeCloud()
    const world = new World(cloud)
    vi.stubGlobal('window', { __TANDRELL_CONFIG__: { syncApiUrl: cloud.url } })
    api.setAccessTokenProvider(async (force) => {
      const scope = requestScope.getStore()
      return scope?.account ? world.tokenFor(scope.device, scope.account, force === true) : null
    })
    // The sign-in service's rule: a token refused right after a refresh
    // gave it is a session that has ended.
    api.onRefusedAfterRefresh((token) => {
      const device = world.devices.find((d) => token !== null && d.refreshed === token)
      if (device) world.sessionEnded(device)
    })
    // The client's bound on a reply, where a case sets it (`pullReplyBytes`),
    // bounds the pages of its pulls alone, which it then reads in parts;
    // the other replies (a push's results, say) keep the client's own.
    world.replyBytes = api.apiLimits.jsonReplyBytes
    Object.defineProperty(api.apiLimits, 'jsonReplyBytes', {
      configurable: true,
      get: () => (requestScope.getStore()?.method === 'apiPull' ? world.pullReplyBytes : world.replyBytes),
    })
    await installTestKey()
    world.firstKey = (keyManager as unknown as { key: CryptoKey }).key
    world.gateTheKey()
    return world
  }

  // The key an account's records are encrypted with now.
  accountKey(account: string): CryptoKey {
    return this.accountKeys.get(account) ?? this.firstKey
  }

  // Runs `read` with the account's key (see `withKey`).
  withAccountKey<T>(account: string, read: () => T): T {
    return this.keysOfTheirOwn ? withKey(this.accountKey(account), read) : read()
  }

  // The sign-in service's token for a request of the device: the one it
  // holds, or (`force`) a new one, unless the session has ended.
  private tokenFor(device: Device, account: string, force: boolean): string | null {
    const mint = (seconds: number) =>
      this.cloud.control.mintToken(account, { expiresIn: seconds, claims: { device: device.name, n: ++this.minted } })
    if (force) {
      if (device.session === 'ending') {
        this.sessionEnded(device)
        return null
      }
      device.session = 'fresh'
      device.token = { account, token: mint(10 * 365 * 86_400) }
      device.refreshed = device.token.token
      return device.token.token
    }
    if (device.session !== 'fresh') return mint(-60)
    if (device.token?.account !== account) device.token = { account, token: mint(10 * 365 * 86_400) }
    return device.token.token
  }
  private minted = 0

  // The session ended for good (the auth-lost banner): sync stops, and the
  // device is signed out until the user signs in again.
  sessionEnded(device: Device): void {
    if (device.account === null) return
    device.sessionLost = device.account
    this.signOut(device)
    device.session = 'fresh'
    device.token = null
    device.refreshed = null
  }

  async close(): Promise<void> {
    Object.defineProperty(api.apiLimits, 'jsonReplyBytes', { configurable: true, writable: true, value: this.replyBytes })
    api.onRefusedAfterRefresh(null)
    api.setAccessTokenProvider(null)
    await this.cloud.close()
  }

  // Encryption and hashing run on the machine's worker threads and answer
  // whenever they are done: each use is a minor gate and counted.
  private gateTheKey(): void {
    const subtle = globalThis.crypto.subtle as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>
    for (const name of ['encrypt', 'decrypt', 'digest']) {
      const own = subtle[name].bind(subtle)
      Object.defineProperty(subtle, name, {
        configurable: true,
        value: async (...args: unknown[]) => {
          await this.il.gate('key', true)
          return this.il.track(() => own(...args))
        },
      })
    }
  }

  // A new case: a fresh account and `count` fresh devices signed in to the
  // first account, each joined to it in turn. Each device's core keeps the
  // page's clock (the test's, which moves as the steps say), `clocks[n]`
  // seconds ahead of it.
  // With `keys`, each device holds a key of its own (first the account's),
  // which its engine checks with the service, and a device may replace the
  // account's key.
  async begin(
    count: number,
    service: { pageSize: number; replyBytes: number; bodyBytes: number; dedupRepeat: boolean; clocks?: number[] },
    keys = false,
  ): Promise<void> {
    this.cloud.control.reset()
    this.cloud.control.setPageSize(service.pageSize)
    // A fake without the switch takes bodies up to its own bound.
    ;(this.cloud.control as { setMaxJsonBytes?: (n: number) => void }).setMaxJsonBytes?.(service.bodyBytes)
    // A service that pages by count alone: the client reads pages over its
    // bound in parts.
    this.cloud.control.setPageBytes(Infinity)
    this.cloud.control.setDedupRepeat(service.dedupRepeat)
    this.pullReplyBytes = service.replyBytes
    this.timeRunsOut = false
    this.devices = []
    this.keysOfTheirOwn = keys
    this.accountKeys.clear()
    this.phoneSent.clear()
    this.pinboardWriters.clear()
    if (keys) {
      const keyHash = await computeKeyHash(this.firstKey)
      for (const user of ACCOUNTS) this.cloud.control.seedAccount(user, { keyHash })
    }
    for (let n = 0; n < count; n++) {
      const device = new Device('abc'[n])
      device.key = this.firstKey
      device.api = this.deviceApi(device)
      device.sim = await simulatedDevice(device.name, device.api, {
        uploadSizeLimit: UPLOAD_LIMIT,
        pageReturns: true,
        clock: (service.clocks?.[n] ?? 0) * 1000,
        ...(keys ? { key: () => device.key, onKeyChanged: () => this.keyChanged(device) } : {}),
      })
      this.gateTheDevice(device)
      this.devices.push(device)
      await this.startSync(device)
      await device.sim.fullSync()
    }
  }

  async end(): Promise<void> {
    this.il.reset()
    for (const device of this.devices) {
      device.life++
      device.sim.close()
    }
    await Promise.all(this.devices.map((d) => d.sim.core.dispose()))
    this.devices = []
  }

  // The service client of one device: each request waits at a gate, then
  // leaves with the token of the account the device is signed in to then.
  private deviceApi(device: Device): DeviceApi {
    const call = (method: string) => async (...args: unknown[]) => {
      const life = device.life
      await this.il.gate(`${device.name} ${method}`)
      if (life !== device.life) throw new api.ApiException({ code: 'NETWORK_ERROR', message: 'The program ended', status: 0 })
      const account = device.account
      const fn = (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method]
      const send = () => this.il.track(() => requestScope.run({ device, account, method }, () => fn(...args)))
      const board =
        method === 'apiCreatePinboard' ? (args[0] as EncryptedPinboard).id : method === 'apiUpdatePinboard' ? (args[0] as string) : null
      return board === null || account === null ? send() : this.notingWriter(device, account, board, send)
    }
    return new Proxy({} as DeviceApi, { get: (_target, method) => call(String(method)) })
  }

  // The device whose request last wrote each pinboard record of an account
  // (an item's record names its device; a pinboard's does not). A request
  // whose answer was lost may have written it too, so the service's record
  // itself tells: the requests go one at a time.
  private readonly pinboardWriters = new Map<string, Map<string, string>>()

  pinboardWriter(account: string, id: string): string | null {
    return this.pinboardWriters.get(account)?.get(id) ?? null
  }

  private async notingWriter<T>(device: Device, account: string, id: string, send: () => Promise<T>): Promise<T> {
    const held = () => this.cloud.control.account(account)?.pinboards.find((p) => p.id === id)
    const before = held()
    try {
      return await send()
    } finally {
      const after = held()
      if (after !== undefined && after !== before) {
        const writers = this.pinboardWriters.get(account) ?? new Map<string, string>()
        this.pinboardWriters.set(account, writers.set(id, device.sim.id))
      }
    }
  }

  private gateTheDevice(device: Device): void {
    const { sim } = device
    const core = sim.core
    const page = sim.invoke
    sim.invoke = (async (command: string, args?: Record<string, unknown>) => {
      const life = device.life
      await this.il.gate(`${device.name} ${command}`)
      if (life !== device.life) throw `the page has ended: ${command} was not sent`
      if (command === 'dirty_queue_due_ops' && this.timeRunsOut) return this.il.track(() => core.outbox())
      try {
        return await this.il.track(() => page(command, args))
      } finally {
        if (device.crashAfter === command) {
          device.crashAfter = null
          this.crashNow(device)
        }
      }
    }) as CoreInvoke
    const direct = core.invoke
    core.invoke = ((command: string, args?: Record<string, unknown>) =>
      this.il.track(() => direct(command, args))) as CoreInvoke
    const copy = core.copy.bind(core)
    core.copy = async (content, owner) => {
      await this.il.gate(`${device.name} copy`)
      return this.il.track(() => copy(content, owner))
    }
    for (const name of ['restart', 'kill', 'outbox'] as const) {
      const own = core[name].bind(core) as () => Promise<unknown>
      ;(core as unknown as Record<string, unknown>)[name] = () => this.il.track(own)
    }
  }

  // ---- what the sync store does around the engine ---------------------------

  // Sync turned on, as the store's start runs it: the engine learns the
  // account (where it asks), starts, and joins the account when it must,
  // else pulls. Not without the account's key (the page asks for it).
  async startSync(device: Device): Promise<void> {
    const engine = device.sim.engine as unknown as { useAccount?: (a: string) => Promise<void>; mustJoin?: boolean }
    if (device.account === null || device.keyStale) return
    const alive = this.pageOf(device)
    if (engine.useAccount) await engine.useAccount(device.account)
    alive()
    await device.sim.start()
    alive()
    device.syncOn = true
    // A join that fails is tried again, as the store's next sync does.
    if (engine.mustJoin) await this.join(device)
    else await device.sim.engine.pullChanges()
  }

  // The page a flow of the store or a dialog runs in: once a quit or a
  // crash ended it, the flow's next step never comes. The program that
  // starts again runs its own start-up, not the rest of the old flow.
  private pageOf(device: Device): () => void {
    const life = device.life
    return () => {
      if (device.life !== life) throw new Error('the page has ended')
    }
  }

  stopSync(device: Device): void {
    device.sim.stopSync()
    device.syncOn = false
  }

  // The Account tab's sign-out: sync stops first, then the session ends,
  // and the key with it.
  signOut(device: Device): void {
    this.stopSync(device)
    device.lastAccount = device.account ?? device.lastAccount
    device.account = null
    if (this.keysOfTheirOwn) device.key = null
  }

  // Signing in on the login page, with the account's passphrase: the first
  // sync of the account (a join).
  async signIn(device: Device, account: string): Promise<void> {
    if (device.syncOn) this.signOut(device)
    const alive = this.pageOf(device)
    // The login page shows once the sign-out has ended, and that waits for
    // what the engine had under way (its requests left without a session):
    // nothing made for the account left goes out under the next one's.
    await device.sim.engine.idle()
    alive()
    device.account = account
    device.session = 'fresh'
    device.key = this.accountKey(account)
    device.keyStale = false
    const engine = device.sim.engine as unknown as { useAccount?: (a: string) => Promise<void> }
    if (engine.useAccount) await engine.useAccount(account)
    alive()
    await device.sim.start()
    alive()
    device.syncOn = true
    await this.join(device)
  }

  // A first sync or a Full resync.
  async join(device: Device): Promise<void> {
    const alive = this.pageOf(device)
    device.joinFailed = true
    await device.sim.fullSync()
    alive()
    device.joinFailed = false
  }

  // A quit or a crash: the page's calls not yet sent are never sent. The
  // program starts again as its start-up does: signed in (its session and
  // key kept), it turns sync on, whether or not the user had turned it off.
  async restart(device: Device, crash: boolean): Promise<void> {
    device.life++
    device.syncOn = false
    if (crash) await device.sim.kill()
    await device.sim.reopen()
    // The start-up checks the key it kept with the service.
    if (this.keysOfTheirOwn && device.account !== null && device.key !== this.accountKey(device.account)) this.dropKey(device)
    if (device.account !== null) await this.startSync(device)
  }

  // ---- the account's key -------------------------------------------------------

  // The engine found the account's key replaced elsewhere: the store turns
  // sync off and the page drops the key and asks for the new one.
  private keyChanged(device: Device): void {
    this.stopSync(device)
    this.dropKey(device)
  }

  private dropKey(device: Device): void {
    device.key = null
    device.keyStale = true
  }

  // "I forgot my encryption key": the account's key replaced from this
  // device, its data deleted at the service, as the encryption dialog does
  // it (`road` "dialog": a reset naming the old key's check value) or the
  // login page (`road` "login": a forced reset, then the new key set up).
  // `reset` hears of it once the service took the new key; this device
  // then joins the account again under it.
  async replaceKey(device: Device, road: 'dialog' | 'login', reset: () => Promise<void>): Promise<void> {
    const account = device.account
    if (!this.keysOfTheirOwn || account === null) return
    // The dialog and the login page show while sync is off.
    if (device.syncOn) this.stopSync(device)
    const alive = this.pageOf(device)
    // Made on a worker thread: counted as under way, as the key's uses are.
    const key = (await this.il.track(() =>
      globalThis.crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']),
    )) as CryptoKey
    const hash = await computeKeyHash(key)
    const old = await computeKeyHash(device.key ?? this.accountKey(account))
    if (road === 'dialog') {
      await device.api.apiResetKey(hash, old, device.sim.id)
    } else {
      await device.api.apiForceResetKey(device.sim.id)
      await device.api.apiSetupKeyHash(hash)
    }
    this.accountKeys.set(account, key)
    device.key = key
    device.keyStale = false
    await reset()
    alive()
    if (road === 'dialog') await this.startSync(device)
    else {
      const engine = device.sim.engine as unknown as { useAccount?: (a: string) => Promise<void> }
      if (engine.useAccount) await engine.useAccount(account)
      alive()
      await device.sim.start()
      alive()
      device.syncOn = true
      await this.join(device)
    }
  }

  // The key mismatch bar's "Enter Key": the account's key now, then sync,
  // which joins the account again under it.
  async enterKey(device: Device): Promise<void> {
    if (!device.keyStale || device.account === null) return
    device.key = this.accountKey(device.account)
    device.keyStale = false
    await this.startSync(device)
  }

  // A crash at this very moment, from inside the page's work: nothing more
  // of this page reaches the core or the service, and the program starts
  // again before the user's next action.
  private crashNow(device: Device): void {
    device.life++
    const restart = device.restarting.then(() => this.restart(device, true))
    device.restarting = restart.catch(() => {})
  }

  // ---- another device of the account ---------------------------------------

  // A phone of the account (no device of the model) copies `count` texts,
  // every fourth on a pinboard it makes first and renames last, so that its
  // record follows theirs in a pull. Resolves to the texts and the pinboard.
  // Its push goes under the key it holds when it begins, which a device may
  // replace before the records reach the account (see `phoneEntersKey`).
  async phoneCopies(account: string, count: number): Promise<{ texts: string[]; pinned: Set<string>; board: Pinboard }> {
    const now = new Date(Math.floor(Date.now() / 1000) * 1000).toISOString()
    const board: Pinboard = {
      id: globalThis.crypto.randomUUID(),
      name: `phone board ${++this.phoneRuns}`,
      icon: null,
      position: 100 + this.phoneRuns,
      created_at: now,
    }
    const key = this.accountKey(account)
    const seal = <T>(encode: () => Promise<T>) => (this.keysOfTheirOwn ? withKey(key, encode) : encode())
    const records: EncryptedItem[] = []
    const plain: ClipboardItem[] = []
    const texts: string[] = []
    const pinned = new Set<string>()
    for (let k = 0; k < count; k++) {
      const text = `phone ${this.phoneRuns} note ${k}`
      texts.push(text)
      const onBoard = k % 4 === 0
      if (onBoard) pinned.add(text)
      const item: ClipboardItem = {
        id: globalThis.crypto.randomUUID(),
        content_type: 'text',
        content_text: text,
        created_at: now,
        is_favorite: false,
        pinboard_id: onBoard ? board.id : null,
      }
      plain.push(item)
      records.push(await seal(() => encodeItem(item, PHONE_ID)))
    }
    const first: EncryptedPinboard = await seal(() => encodePinboard({ ...board, name: 'phone board' }))
    const last: EncryptedPinboard = await seal(() => encodePinboard(board))
    this.cloud.control.seedAccount(account, { pinboards: [first] })
    this.cloud.control.seedAccount(account, { items: records })
    this.cloud.control.seedAccount(account, { pinboards: [last] })
    const sent = this.phoneSent.get(account) ?? []
    sent.push({ key, board, boardRecord: last, items: plain.map((item, n) => ({ item, record: records[n] })) })
    this.phoneSent.set(account, sent)
    return { texts, pinned, board }
  }
  private phoneRuns = 0
  // By account, what the phone sent: under which key, and the records as
  // they left it.
  private readonly phoneSent = new Map<
    string,
    Array<{ key: CryptoKey; board: Pinboard; boardRecord: EncryptedPinboard; items: Array<{ item: ClipboardItem; record: EncryptedItem }> }>
  >()

  // The phone's user enters the account's new key, as the devices' users do
  // while sync rests: its push may have reached the account after another
  // device replaced the key (its key check came before, or found no key
  // while the login page's replacement had yet to set the new one), and
  // only it can send those records again. What the account holds as the
  // phone sent it under the old key goes again under the new one; what
  // changed or went since is no longer the phone's to send.
  private async phoneEntersKey(): Promise<void> {
    for (const [account, pushes] of this.phoneSent) {
      const key = this.accountKey(account)
      for (const push of pushes) {
        const held = this.cloud.control.account(account)
        if (push.key === key || !held) continue
        push.key = key
        const board = (held.pinboards as unknown as EncryptedPinboard[]).find((r) => r.id === push.board.id)
        if (board?.encrypted_name === push.boardRecord.encrypted_name) {
          push.boardRecord = await withKey(key, () => encodePinboard(push.board))
          this.cloud.control.seedAccount(account, { pinboards: [push.boardRecord] })
        }
        const items = new Map((held.items as unknown as EncryptedItem[]).map((r) => [r.id, r]))
        for (const sent of push.items) {
          if (items.get(sent.item.id)?.encrypted_content !== sent.record.encrypted_content) continue
          sent.record = await withKey(key, () => encodeItem(sent.item, PHONE_ID))
          this.cloud.control.seedAccount(account, { items: [sent.record] })
        }
      }
    }
  }

  // ---- settling ------------------------------------------------------------

  // Every device with sync on sends what it holds and pulls, in turns, until
  // a whole turn changes nothing in any account. False when it never rests.
  async settle(): Promise<boolean> {
    this.timeRunsOut = true
    try {
      return await this.rest()
    } finally {
      this.timeRunsOut = false
    }
  }

  private async rest(): Promise<boolean> {
    this.cloud.control.clearFaults()
    // Rested once a whole turn changes nothing: no device sent anything,
    // none read further and none stopped. A pull stops at its page limit and
    // goes on at the next: turns in which devices only read on toward the
    // account's cursor do not count toward the limit (each brings a device
    // nearer to it), up to a bound no case reaches.
    let last = ''
    let turns = 0
    for (let round = 0; round < 64; round++) {
      // Everyone signed in has sync on while it rests (asked for the
      // account's new key, the user enters it, also when a pull of this
      // rest was what found it replaced; so does the phone's user), and
      // whoever was told that a first sync or a Full resync failed tries
      // again. A start that fails leaves sync off, as the store does.
      await this.phoneEntersKey()
      for (const device of this.devices) {
        if (device.keyStale) await this.enterKey(device).catch(() => {})
        if (device.account && !device.syncOn) await this.startSync(device).catch(() => {})
        if (device.syncOn && device.joinFailed) await this.join(device).catch(() => {})
      }
      const on = this.devices.map((d) => d.syncOn)
      const readTo = this.pullCursors()
      for (const device of this.devices) {
        if (!device.syncOn) continue
        const { engine } = device.sim
        for (const retry of engine.uploadRetries.values()) retry.dueAt = 0
        for (const retry of engine.downloadRetries.values()) retry.dueAt = 0
        await engine.idle()
        await engine.pullChanges()
        await engine.idle()
        await engine.pushNow()
        await engine.idle()
      }
      const now = JSON.stringify(ACCOUNTS.map((a) => this.cloud.control.account(a)?.cursor ?? 0))
      // A device still asked for the account's key: a push of its own may
      // have reached the account under the old key after the replacement,
      // and only it can send that clip again.
      const queued = this.devices.some((d) => (d.syncOn && d.sim.engine.pushQueue.size > 0) || (d.keyStale && d.account !== null))
      // A device whose sync stopped in this turn (its pull found the key
      // replaced) starts again in the next.
      const stopped = this.devices.some((d, n) => on[n] && !d.syncOn)
      const readOn = this.pullCursors() !== readTo
      // A device still short of its account's newest change has not rested.
      const behind = this.devices.some(
        (d) => d.syncOn && d.account !== null && d.sim.engine.lastSync < (this.cloud.control.account(d.account)?.cursor ?? 0),
      )
      if (now === last && !queued && !stopped && !readOn && !behind) return true
      if ((now !== last || queued || stopped) && ++turns >= 8) return false
      last = now
    }
    return false
  }

  // Where each device's pulls have read to.
  private pullCursors(): string {
    return JSON.stringify(this.devices.map((d) => (d.syncOn ? d.sim.engine.lastSync : null)))
  }
}

export function textOf(item: Pick<ClipboardItem, 'content_text'>): string {
  return item.content_text ?? ''
}
