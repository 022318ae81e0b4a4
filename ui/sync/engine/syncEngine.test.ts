// @vitest-environment node
// The engine's bookkeeping against a scripted service: the push debounce, the
// busy guard, paging and the cursor, what a push result does to the queue,
// attachments, and the outbox with its back-off. The device is the real core
// (its clock the test's where the outbox's back-off counts); two devices
// against the fake cloud service are in twoDevices.test.ts.
import { readFileSync, readdirSync, rmSync } from 'node:fs'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiException } from '../api/apiClient'
import type { EncryptedItem, PushResult, SyncPage } from '../api/types'
import { encodeItem } from '../codec/syncCodec'
import { keyManager } from '../crypto'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { uiLogger } from '../../platform/logger'
import schedule from '../../../tests/sync/outbox_backoff_schedule.json'
import { MAX_PULL_PAGES } from './syncEngine'
import { outboxBackoffSeconds } from './outbox'
import type { SyncApi } from './types'
import {
  installTestKey,
  pngPicture,
  simulatedDevice,
  type DeviceOptions,
  type SimulatedDevice,
} from '../../tests/doubles/simulatedDevice'

// Every device is a core program of its own: on a loaded machine a case
// takes seconds, not the default five.
vi.setConfig({ testTimeout: 30_000 })

type Mocked<T> = { [K in keyof T]: T[K] & ReturnType<typeof vi.fn> }

const page = (fields: Partial<SyncPage> = {}): SyncPage => ({
  items: [],
  pinboards: [],
  deleted_item_ids: [],
  deleted_pinboard_ids: [],
  has_more: false,
  sync_timestamp: 1,
  ...fields,
})

const httpError = (status: number) => new ApiException({ code: 'X', message: `status ${status}`, status })

function scriptedApi(): Mocked<SyncApi> {
  return {
    apiRegisterDevice: vi.fn(async () => ({})),
    apiDeviceHeartbeat: vi.fn(async () => {}),
    apiListDevices: vi.fn(async () => []),
    apiUpdateDevice: vi.fn(async () => {}),
    apiPull: vi.fn(async () => page()),
    apiSyncStatus: vi.fn(async () => ({ item_count: 0, pinboard_count: 0 })),
    apiPushItems: vi.fn(async (items: EncryptedItem[]): Promise<PushResult[]> => items.map(() => ({ ok: true }))),
    apiDeleteItem: vi.fn(async () => {}),
    apiSetItemPinboard: vi.fn(async () => {}),
    apiUploadFile: vi.fn(async () => {}),
    apiDownloadFile: vi.fn(async (): Promise<Uint8Array> => {
      throw httpError(404)
    }),
    apiCreatePinboard: vi.fn(async () => {}),
    apiUpdatePinboard: vi.fn(async () => {}),
    apiDeletePinboard: vi.fn(async () => {}),
  } as Mocked<SyncApi>
}

const pushedIds = (api: Mocked<SyncApi>) =>
  api.apiPushItems.mock.calls.map((c) => (c[0] as EncryptedItem[]).map((r) => r.id))

// A record as another device would have pushed it.
async function remoteRecord(fields: Partial<ClipboardItem>, hasImage?: boolean): Promise<EncryptedItem> {
  const item: ClipboardItem = {
    id: crypto.randomUUID(),
    content_type: 'text',
    content_text: 'remote text',
    created_at: '2026-12-14T10:00:00.000Z',
    is_favorite: false,
    ...fields,
  }
  const record = await encodeItem(item, '00000000-0000-4000-8000-00000000000b')
  if (hasImage !== undefined) record.has_image = hasImage
  return record
}

let api: Mocked<SyncApi>
let device: SimulatedDevice
let consoleError: { mock: { calls: unknown[][] } }

beforeAll(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  await installTestKey()
})

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-12-14T12:00:00Z') })
  for (const m of ['log', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(uiLogger, m).mockImplementation(() => {})
  api = scriptedApi()
  device = await started('a')
})

afterEach(async () => {
  device.engine.destroy()
  await device.engine.idle()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// A device of this test's service with sync on.
async function started(name: string, options: DeviceOptions = {}, service: SyncApi = api): Promise<SimulatedDevice> {
  const d = await simulatedDevice(name, service, options)
  await d.start()
  return d
}

// Moves the clock, then waits for the pulls and pushes that started to end
// (their cryptography and the core run outside the fake clock).
async function advance(ms: number, dev: SimulatedDevice = device): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await dev.engine.idle()
}

const logged = (text: string) => consoleError.mock.calls.some((c: unknown[]) => String(c[0]).includes(text))
const pending = async (d: SimulatedDevice, id: string) => (await d.pendingIds()).includes(id)
const ids = async (d: SimulatedDevice) => (await d.snapshot()).items.map((i) => i.id)
const twoSongs = (d: SimulatedDevice) => [
  d.writeFile('Music/a.mp3', new Uint8Array([1])),
  d.writeFile('Music/b.mp3', new Uint8Array([2])),
]

describe('push queue and debounce', () => {
  it('sends three changes a second apart as one batch two seconds after the last', async () => {
    const copies: string[] = []
    for (const n of [0, 1, 2]) {
      if (n > 0) await advance(1000)
      copies.push(await device.copyText(`t${n}`))
    }
    await advance(1999)
    expect(api.apiPushItems).not.toHaveBeenCalled()
    await advance(1)
    expect(api.apiPushItems).toHaveBeenCalledTimes(1)
    expect(new Set(pushedIds(api)[0])).toEqual(new Set(copies))
    expect(await device.pendingIds()).toEqual([])
    expect(device.engine.pendingCount).toBe(0)
  })

  it('puts an item answered not ok back, and sends it with the push that ends the next pull', async () => {
    const id = await device.copyText('refused once')
    api.apiPushItems.mockResolvedValueOnce([{ ok: false, error: 'rejected' }])
    await advance(2000)
    expect(device.engine.pendingCount).toBe(1)
    expect(await pending(device, id)).toBe(true)

    await device.engine.pullChanges()
    await advance(0)
    expect(pushedIds(api)).toEqual([[id], [id]])
    expect(await pending(device, id)).toBe(false)
  })

  it('puts every taken id back when the push request fails, the skipped multi-file item too', async () => {
    const text = await device.copyText('a text')
    const multi = await device.copyFiles(twoSongs(device))
    api.apiPushItems.mockRejectedValueOnce(httpError(0))
    const summary = await device.engine.pushBatch()
    expect(summary.itemsPushed).toBe(0)
    expect([...device.engine.pushQueue].sort()).toEqual([text, multi].sort())
    expect(device.engine.dirtyItemIds.has(multi)).toBe(true)
  })

  it('never sends an item of two files, which stays pending across restarts', async () => {
    const multi = await device.copyFiles(twoSongs(device))
    await advance(2000)
    expect(api.apiPushItems).not.toHaveBeenCalled()

    await device.restart()
    await device.engine.idle()
    expect(device.events.pending).toContain(1)
    expect(device.engine.localOnlyItemIds.has(multi)).toBe(true)
    expect(await device.pendingIds()).toEqual([multi])
    expect(api.apiPushItems).not.toHaveBeenCalled()
  })

  it('sends a long backlog in requests of 100, and a failed request puts back only what was not settled', async () => {
    const copies: string[] = []
    for (let n = 0; n < 250; n++) copies.push(await device.copyText(`b${n}`))
    api.apiPushItems.mockImplementationOnce(async (items: EncryptedItem[]) => items.map(() => ({ ok: true })))
    api.apiPushItems.mockRejectedValueOnce(httpError(0))
    await device.engine.pushBatch()
    expect(pushedIds(api).map((batch) => batch.length)).toEqual([100, 100])
    expect(device.engine.pendingCount).toBe(150)
    const left = new Set(await device.pendingIds())
    expect(copies.filter((id) => !left.has(id))).toEqual(pushedIds(api)[0])

    await device.engine.pushBatch()
    expect(pushedIds(api).slice(2).map((batch) => batch.length)).toEqual([100, 50])
    expect(device.engine.pendingCount).toBe(0)
  }, 60_000)

  it('adopts the service id of a duplicate: renamed, confirmed, and nothing uploaded', async () => {
    const local = await device.copyImage(pngPicture(1))
    const serverId = crypto.randomUUID()
    api.apiPushItems.mockResolvedValueOnce([{ ok: true, deduplicated: true, existing_id: serverId }])
    const summary = await device.engine.pushBatch()
    expect(summary).toEqual({ itemsPushed: 1, itemsFailed: 0, deduplicated: 1 })
    expect(await device.item(local)).toBeNull()
    expect(await device.item(serverId)).not.toBeNull()
    expect(await pending(device, serverId)).toBe(false)
    expect(api.apiUploadFile).not.toHaveBeenCalled()
    expect(device.engine.dirtyItemIds.size).toBe(0)
  })

  it('refuses to adopt a service id that is not an item id', async () => {
    const local = await device.copyText('mine')
    api.apiPushItems.mockResolvedValueOnce([{ ok: true, deduplicated: true, existing_id: '../me' }])
    await device.engine.pushBatch()
    expect(await pending(device, local)).toBe(false)
    expect(device.calls.some((c) => c.command === 'adopt_server_id')).toBe(false)
  })
})

// A reply held back until the test lets it go.
function hold<T>() {
  let release!: (value: T) => void
  let reached!: () => void
  const arrived = new Promise<void>((r) => (reached = r))
  const reply = () => {
    reached()
    return new Promise<T>((resolve) => (release = resolve))
  }
  return { reply, arrived, release: (value: T) => release(value) }
}

describe('busy guard', () => {
  it('a pull while a push runs sends no request; a push that ends never frees a running pull', async () => {
    const push = hold<PushResult[]>()
    api.apiPushItems.mockImplementationOnce(push.reply)
    await device.copyText('first')
    const pushing = device.engine.pushBatch()
    await push.arrived
    expect(await device.engine.pullChanges()).toEqual({
      itemsAdded: 0,
      itemsUpdated: 0,
      itemsDeleted: 0,
      pinboardsAdded: 0,
      pinboardsDeleted: 0,
    })
    expect(api.apiPull).not.toHaveBeenCalled()
    push.release([{ ok: true }])
    await pushing

    const pull = hold<SyncPage>()
    api.apiPull.mockImplementationOnce(pull.reply)
    const pulling = device.engine.pullChanges()
    await pull.arrived
    await device.copyText('second')
    await device.engine.pushBatch()
    expect(device.engine.isInProgress).toBe(true)
    await device.engine.pullChanges()
    expect(api.apiPull).toHaveBeenCalledTimes(1)
    pull.release(page())
    await pulling
    expect(device.engine.isInProgress).toBe(false)
    expect(device.events.states[device.events.states.length - 1]).toBe(false)
  })
})

describe('pull', () => {
  it('applies at most 100 pages and continues from the hundredth cursor at the next pull', async () => {
    let served = 0
    api.apiPull.mockImplementation(async () => page({ has_more: served < 149, sync_timestamp: ++served }))
    await device.engine.pullChanges()
    expect(api.apiPull).toHaveBeenCalledTimes(MAX_PULL_PAGES)
    expect(await device.setting('last_sync_timestamp')).toBe('100')
    await device.engine.pullChanges()
    expect(api.apiPull.mock.calls[100][0]).toBe(100)
    expect(await device.setting('last_sync_timestamp')).toBe('150')
  })

  it('keeps the cursor when the third page fails, so the next pull fetches the first two again', async () => {
    const again = await simulatedDevice('a2', api)
    await again.core.invoke('update_setting', { key: 'last_sync_timestamp', value: '7' })
    await again.start()
    const first = await remoteRecord({ content_text: 'one' })
    let n = 0
    api.apiPull.mockImplementation(async () => {
      n++
      if (n === 3) throw httpError(503)
      return page({ items: n === 1 ? [first] : [], has_more: true, sync_timestamp: 7 + n })
    })
    const summary = await again.engine.pullChanges()
    expect(summary.itemsAdded).toBe(1)
    expect(await again.setting('last_sync_timestamp')).toBe('7')
    // The pull does not reject, and does not pass for one that went through.
    expect(again.engine.lastPullError).toMatchObject({ status: 503 })
    expect(again.engine.lastPulledAt).toBeNull()
    api.apiPull.mockClear()
    n = 0
    await again.engine.pullChanges()
    expect(api.apiPull.mock.calls[0][0]).toBe(7)
    api.apiPull.mockReset().mockResolvedValue(page({ sync_timestamp: 9 }))
    await again.engine.pullChanges()
    expect(again.engine.lastPullError).toBeNull()
    expect(again.engine.lastPulledAt).toBe(Math.floor(Date.now() / 1000))
    again.engine.destroy()
  })

  it('skips a pulled version of a locally changed item, and applies a pulled deletion of one', async () => {
    const local = await device.copyText('mine')
    const theirs = await remoteRecord({ id: local, content_text: 'theirs' })
    api.apiPull.mockResolvedValueOnce(page({ items: [theirs], sync_timestamp: 5 }))
    expect((await device.engine.pullChanges()).itemsUpdated).toBe(0)
    expect((await device.item(local))?.content_text).toBe('mine')
    expect(await device.setting('last_sync_timestamp')).toBe('5')

    api.apiPushItems.mockResolvedValueOnce([{ ok: false, error: 'still failing' }])
    await device.engine.idle()
    api.apiPull.mockResolvedValueOnce(page({ deleted_item_ids: [local], sync_timestamp: 6 }))
    expect((await device.engine.pullChanges()).itemsDeleted).toBe(1)
    expect(await device.item(local)).toBeNull()
    expect(device.events.deletedItems).toEqual([local])
  })

  it('stores a pulled document with its file and a picture keeps its text and gets a thumbnail made here', async () => {
    const doc = await remoteRecord({ content_type: 'documents', content_text: '["C:\\\\Users\\\\x\\\\Q3 report.pdf"]', image_path: '/x/Q3 report.pdf' })
    const pic = await remoteRecord({ content_type: 'image', content_text: 'Image', thumbnail_base64: 'AAAA' })
    const files = new Map([
      [doc.id, new Uint8Array([37, 80, 68, 70])],
      [pic.id, pngPicture(2, 30, 20)],
    ])
    api.apiDownloadFile.mockImplementation(async (id: string) => keyManager.encryptBytes(files.get(id)!))
    api.apiPull.mockResolvedValueOnce(page({ items: [doc, pic] }))
    await device.engine.pullChanges()

    const storedDoc = (await device.item(doc.id))!
    expect(storedDoc.image_path).toBe(`${device.imagesDir}/${doc.id}_Q3 report.pdf`)
    expect(JSON.parse(storedDoc.content_text!)).toEqual([storedDoc.image_path])
    expect(new Uint8Array(readFileSync(storedDoc.image_path!))).toEqual(files.get(doc.id))
    const storedPic = (await device.item(pic.id))!
    expect(storedPic.content_text).toBe('Image')
    expect(storedPic.image_path).toBe(`${device.imagesDir}/${pic.id}.png`)
    expect(storedPic.thumbnail_base64).toMatch(/^iVBORw0KGgo/)
  })

  it('keeps what this device knows when a pulled update comes without its file', async () => {
    const local = await device.copyImage(pngPicture(3), { program: '/usr/bin/gimp', icon: true })
    await advance(2000)
    const before = (await device.item(local))!
    expect(before).toMatchObject({ source_app: 'Gimp' })
    expect(before.source_app_icon).toBeTruthy()
    const update = await remoteRecord({ id: local, content_type: 'image', content_text: 'Image', thumbnail_base64: 'VGh1bWI=', title: 'Renamed' })
    const fresh = await remoteRecord({ content_type: 'image', content_text: 'Image', thumbnail_base64: 'VGh1bWI=' })
    api.apiPull.mockResolvedValueOnce(page({ items: [update, fresh] }))
    await device.engine.pullChanges()

    expect(await device.item(local)).toMatchObject({
      title: 'Renamed',
      image_path: before.image_path,
      source_app: before.source_app,
      source_app_icon: before.source_app_icon,
    })
    const arrived = (await device.item(fresh.id))!
    expect(arrived.image_path ?? null).toBeNull()
    expect(arrived.thumbnail_base64).toBe('VGh1bWI=')
    expect(logged('Failed to download file:')).toBe(true)
  })

  it('stores a pulled picture whose file is over the upload limit without it', async () => {
    const small = await started('s', { uploadSizeLimit: 4 })
    const pic = await remoteRecord({ content_type: 'image', content_text: 'Image', thumbnail_base64: 'VGh1bWI=' })
    api.apiDownloadFile.mockImplementation(async () => keyManager.encryptBytes(new Uint8Array(5)))
    api.apiPull.mockResolvedValueOnce(page({ items: [pic] }))
    await small.engine.pullChanges()
    const stored = (await small.item(pic.id))!
    expect(stored.image_path ?? null).toBeNull()
    expect(stored.thumbnail_base64).toBe('VGh1bWI=')
    expect(readdirSync(small.imagesDir)).toEqual([])
    small.engine.destroy()
  })

  it('refuses pulled records whose ids are not item ids', async () => {
    const good = await remoteRecord({})
    const bad = { ...(await remoteRecord({})), id: '../me' }
    api.apiPull.mockResolvedValueOnce(page({ items: [bad, good], deleted_item_ids: ['../../x'] }))
    const summary = await device.engine.pullChanges()
    expect(summary).toMatchObject({ itemsAdded: 1, itemsDeleted: 0 })
    expect(await ids(device)).toEqual([good.id])
  })

  it('keeps the device list when a heartbeat fails', async () => {
    api.apiListDevices.mockResolvedValueOnce([{ id: device.id, name: 'A', platform: 'linux', icon: 'desktopcomputer' }])
    await device.engine.fetchDevices()
    api.apiDeviceHeartbeat.mockRejectedValueOnce(httpError(0))
    await advance(300_000)
    expect([...device.engine.deviceCache.keys()]).toEqual([device.id])
    expect(logged('Heartbeat failed:')).toBe(true)
  })
})

describe('attachments on push', () => {
  it('leaves an item whose upload failed pending, retries it on the outbox schedule, and confirms it once the file went up', async () => {
    const pic = await device.copyImage(pngPicture(4))
    api.apiUploadFile.mockRejectedValue(httpError(503))
    const summary = await device.engine.pushBatch()
    expect(summary).toMatchObject({ itemsPushed: 0, itemsFailed: 1 })
    expect(await pending(device, pic)).toBe(true)
    expect(device.events.oversized).toEqual([])

    // Pulls every minute: the upload is tried again 120, then 240 s later,
    // not after each of them.
    const tries: number[] = []
    for (let minute = 1; minute <= 6; minute++) {
      await advance(60_000)
      tries.push(api.apiUploadFile.mock.calls.length)
    }
    expect(tries).toEqual([1, 2, 2, 2, 2, 3])
    expect(await pending(device, pic)).toBe(true)

    api.apiUploadFile.mockResolvedValue(undefined)
    await advance(480_000)
    expect(await pending(device, pic)).toBe(false)
    expect(device.engine.uploadRetries.size).toBe(0)
  })

  it('sends only the metadata of a file over the limit or gone from disk, and does not mark the clip as only here', async () => {
    const small = await started('s', { uploadSizeLimit: 10_000 })
    const big = await small.copyImage(pngPicture(5, 100, 100))
    const gone = await small.copyImage(pngPicture(6, 2, 2))
    rmSync((await small.item(gone))!.image_path!)
    await small.engine.pushBatch()
    const sent = api.apiPushItems.mock.calls[0][0] as EncryptedItem[]
    expect(sent.find((r) => r.id === big)?.has_image).toBe(false)
    expect(api.apiUploadFile).not.toHaveBeenCalled()
    expect(small.events.oversized).toEqual([])
    expect(await small.pendingIds()).toEqual([])
    small.engine.destroy()
  })

  it('copies a local document from its source again, but never reads a path that came from another device', async () => {
    // A peer's file item naming a path of its own disk, whose download failed.
    const secret = device.writeFile('.ssh/id_rsa', new Uint8Array([7]))
    const peers = await remoteRecord({ content_type: 'files', content_text: JSON.stringify([secret]), image_path: secret })
    api.apiPull.mockResolvedValueOnce(page({ items: [peers] }))
    await device.engine.pullChanges()
    // Copied before the file was there to be stored: the core keeps its path.
    const notes = `${device.core.folder}/home/Documents/notes.pdf`
    const mine = await device.copyFiles([notes])
    device.writeFile('Documents/notes.pdf', new Uint8Array([9, 9]))
    const missing = `${device.core.folder}/home/Documents/gone.pdf`
    const gone = await device.copyFiles([missing])
    await device.setTitle(peers.id, 'Key')
    await device.engine.pushBatch()

    const reads = device.calls
      .filter((c) => c.command === 'read_image_file' || c.command === 'retry_store_file_for_item')
      .map((c) => String(c.args.path ?? c.args.sourcePath))
      .filter((path) => !path.startsWith(device.imagesDir))
    expect(reads).toEqual([notes, missing])
    expect(api.apiUploadFile.mock.calls.map((c) => c[0])).toEqual([mine])
    // The peer's item still says it has a file: the service may hold it.
    // The record of the one without a file travels: it is not only here.
    expect(device.events.oversized).not.toContain(gone)
    expect(device.events.oversized).toEqual([])
    const sent = api.apiPushItems.mock.calls[0][0] as EncryptedItem[]
    expect(sent.find((r) => r.id === peers.id)?.has_image).toBe(true)
  })
})

describe('outbox', () => {
  it('turns failed remote operations into outbox rows and never fails the caller', async () => {
    const board = await device.core.invoke<Pinboard>('create_pinboard', { name: 'Work', icon: null })
    api.apiDeleteItem.mockRejectedValueOnce(httpError(0))
    api.apiCreatePinboard.mockRejectedValueOnce(httpError(500))
    api.apiDeletePinboard.mockRejectedValueOnce(httpError(502))
    api.apiSetItemPinboard.mockRejectedValueOnce(httpError(0))
    const item = await device.copyText('moved')
    await device.engine.deleteItem('11111111-1111-4111-8111-111111111111')
    await device.engine.pushPinboard(board)
    await device.engine.deleteRemotePinboard('22222222-2222-4222-8222-222222222222')
    await device.engine.updateItemPinboardRemote(item, board.id)
    expect((await device.outbox()).map((o) => [o.kind, o.payload])).toEqual([
      ['item_delete', '{"item_id":"11111111-1111-4111-8111-111111111111"}'],
      ['pinboard_upsert', `{"pinboard_id":"${board.id}"}`],
      ['pinboard_delete', '{"pinboard_id":"22222222-2222-4222-8222-222222222222"}'],
      ['item_pinboard', `{"item_id":"${item}","pinboard_id":"${board.id}"}`],
    ])
    expect(device.engine.pushQueue.has(item)).toBe(true)

    device.faults.failing.set('dirty_queue_enqueue', 'disk full')
    api.apiDeleteItem.mockRejectedValueOnce(httpError(0))
    await expect(device.engine.deleteItem(item)).resolves.toBeUndefined()
    expect(logged('[Sync] Failed to enqueue item delete retry:')).toBe(true)
  })

  it('replays with back-off until it succeeds, and ends a deletion the service answers 404', async () => {
    // The core's back-off counts on its own clock: here the test's.
    const timed = await started('t', { clock: true })
    api.apiDeleteItem.mockRejectedValue(httpError(503))
    await timed.engine.deleteItem('11111111-1111-4111-8111-111111111111')
    const pulls: number[] = []
    const tick = async (seconds: number) => {
      await advance(seconds * 1000, timed)
      await timed.engine.pullChanges()
      pulls.push(api.apiDeleteItem.mock.calls.length)
    }
    await tick(0) // replay 1, bumped to +120 s
    await tick(119)
    await tick(1) // replay 2, +240 s
    await tick(240) // replay 3, +480 s
    await tick(479)
    await tick(1) // replay 4, +600 s
    await tick(600) // replay 5, +600 s
    expect(pulls).toEqual([2, 2, 3, 4, 4, 5, 6])
    expect((await timed.outbox())[0].attempts).toBe(5)

    api.apiDeleteItem.mockRejectedValue(httpError(404))
    await tick(600)
    expect(await timed.outbox()).toEqual([])
    timed.engine.destroy()
  })

  it('replays a pinboard change as an update, a create when that fails, and drops it when the pinboard is gone', async () => {
    const kept = await device.core.invoke<Pinboard>('create_pinboard', { name: 'Kept', icon: null })
    const dropped = await device.core.invoke<Pinboard>('create_pinboard', { name: 'Dropped', icon: null })
    api.apiCreatePinboard.mockRejectedValue(httpError(0))
    await device.engine.pushPinboard(kept)
    await device.engine.pushPinboard(dropped)
    await device.core.invoke('delete_pinboard', { id: dropped.id })
    api.apiCreatePinboard.mockReset().mockResolvedValue(undefined)
    api.apiUpdatePinboard.mockRejectedValueOnce(httpError(404))
    api.apiCreatePinboard.mockClear()
    await device.engine.pullChanges()

    expect(api.apiUpdatePinboard.mock.calls.map((c) => c[0])).toEqual([kept.id])
    expect(api.apiCreatePinboard.mock.calls.map((c) => c[0].id)).toEqual([kept.id])
    expect(await device.outbox()).toEqual([])
  })

  it('settles a move of an item the service does not hold by pushing the item, which keeps its pinboard', async () => {
    const board = await device.createPinboard('Work')
    const item = await device.copyText('moved offline')
    const gone = await device.copyText('deleted before the replay')
    api.apiSetItemPinboard.mockRejectedValue(httpError(404))
    api.apiPushItems.mockRejectedValueOnce(httpError(0))
    for (const id of [item, gone]) await device.pin(id, board.id)
    await advance(2_000)
    await device.core.invoke('delete_clipboard_item', { id: gone })
    expect(await device.outbox()).toHaveLength(2)
    api.apiPushItems.mockClear()

    await device.engine.pullChanges()
    await device.engine.idle()
    expect(await device.outbox()).toEqual([])
    expect(api.apiPushItems.mock.calls.flatMap((c) => (c[0] as EncryptedItem[]).map((r) => [r.id, r.pinboard_id]))).toEqual([
      [item, board.id],
    ])
    expect(await device.item(item)).toMatchObject({ pinboard_id: board.id })
    expect(await pending(device, item)).toBe(false)
  })

  it('replays a move as where the item is now: off a pinboard another device deleted meanwhile', async () => {
    const timed = await started('t', { clock: true })
    const board = await timed.createPinboard('Work')
    const item = await timed.copyText('pinned while the service was away')
    api.apiSetItemPinboard.mockRejectedValue(httpError(503))
    await timed.pin(item, board.id)
    await advance(2_000, timed)
    // The deletion comes while the move still waits.
    api.apiPull.mockResolvedValueOnce(page({ deleted_pinboard_ids: [board.id] }))
    await timed.engine.pullChanges()
    expect((await timed.item(item))?.pinboard_id ?? null).toBeNull()

    api.apiSetItemPinboard.mockReset().mockResolvedValue(undefined)
    api.apiPushItems.mockClear()
    await advance(120_000, timed)
    await timed.engine.pullChanges()
    expect(api.apiSetItemPinboard.mock.calls).toEqual([[item, null]])
    expect(await timed.outbox()).toEqual([])
    // The record the push sent before the deletion named the pinboard too.
    const sent = api.apiPushItems.mock.calls.flatMap((c) => c[0] as EncryptedItem[]).filter((r) => r.id === item)
    expect(sent.map((r) => r.pinboard_id ?? null)).toEqual([null])
    timed.engine.destroy()
  })

  it('does not queue a remote deletion the service answers 404 at once', async () => {
    api.apiDeleteItem.mockRejectedValueOnce(httpError(404))
    api.apiDeletePinboard.mockRejectedValueOnce(httpError(404))
    await device.engine.deleteItem('11111111-1111-4111-8111-111111111111')
    await device.engine.deleteRemotePinboard('22222222-2222-4222-8222-222222222222')
    expect(await device.outbox()).toEqual([])
  })
})

describe('retry schedule', () => {
  it("is the core outbox's schedule", () => {
    const waits = schedule.waits as [number, number][]
    expect(waits.map(([before]) => outboxBackoffSeconds(before))).toEqual(waits.map(([, wait]) => wait))
  })
})

describe('lifecycle', () => {
  it('pulls every minute once started, and a failed registration starts nothing', async () => {
    await advance(60_000)
    expect(api.apiPull).toHaveBeenCalledTimes(1)

    const refused = scriptedApi()
    refused.apiRegisterDevice.mockRejectedValueOnce(httpError(500))
    const other = await simulatedDevice('b', refused)
    await expect(other.start()).rejects.toThrow('status 500')
    await advance(120_000)
    expect(refused.apiPull).not.toHaveBeenCalled()
  })

  it('stops its timers on destroy and sends what is still queued', async () => {
    await device.copyText('still queued')
    device.engine.destroy()
    await advance(0)
    expect(api.apiPushItems).toHaveBeenCalledTimes(1)
    await advance(600_000)
    expect(api.apiPull).not.toHaveBeenCalled()
    expect(api.apiPushItems).toHaveBeenCalledTimes(1)
  })
})
