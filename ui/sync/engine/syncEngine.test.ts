// The engine's bookkeeping against a scripted service: the push debounce, the
// busy guard, paging and the cursor, what a push result does to the queue,
// attachments, and the outbox with its back-off. Two devices against the fake
// cloud service are in twoDevices.test.ts.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiException } from '../api/apiClient'
import type { EncryptedItem, PushResult, SyncPage } from '../api/types'
import { encodeItem } from '../codec/syncCodec'
import { keyManager } from '../crypto'
import type { ClipboardItem } from '../../history/stores/types'
import { uiLogger } from '../../platform/logger'
import schedule from '../../../tests/sync/outbox_backoff_schedule.json'
import { MAX_PULL_PAGES } from './syncEngine'
import { outboxBackoffSeconds } from './outbox'
import type { SyncApi } from './types'
import { installTestKey, simulatedDevice, type SimulatedDevice } from '../../tests/doubles/standInDevice'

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
  device = simulatedDevice('a', api)
  await device.start()
})

afterEach(() => {
  device.engine.destroy()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// Moves the clock, then waits for the pulls and pushes that started to end
// (their cryptography runs outside the fake clock).
async function advance(ms: number, dev: SimulatedDevice = device): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await dev.engine.idle()
}

const logged = (text: string) => consoleError.mock.calls.some((c: unknown[]) => String(c[0]).includes(text))

describe('push queue and debounce', () => {
  it('sends three changes a second apart as one batch two seconds after the last', async () => {
    const ids = [0, 1, 2].map((n) => device.core.copy({ content_text: `t${n}` }).id)
    for (const id of ids) {
      if (id !== ids[0]) await advance(1000)
      device.engine.queueItemForPush(id)
    }
    await advance(1999)
    expect(api.apiPushItems).not.toHaveBeenCalled()
    await advance(1)
    expect(api.apiPushItems).toHaveBeenCalledTimes(1)
    expect(new Set(pushedIds(api)[0])).toEqual(new Set(ids))
    expect(ids.map((id) => device.core.items.get(id)?.sync_status)).toEqual(['synced', 'synced', 'synced'])
    expect(device.engine.pendingCount).toBe(0)
  })

  it('puts an item answered not ok back, and sends it with the push that ends the next pull', async () => {
    const id = device.core.copy({}).id
    api.apiPushItems.mockResolvedValueOnce([{ ok: false, error: 'rejected' }])
    device.engine.queueItemForPush(id)
    await advance(2000)
    expect(device.engine.pendingCount).toBe(1)
    expect(device.core.items.get(id)?.sync_status).toBe('pending')

    await device.engine.pullChanges()
    await advance(0)
    expect(pushedIds(api)).toEqual([[id], [id]])
    expect(device.core.items.get(id)?.sync_status).toBe('synced')
  })

  it('puts every taken id back when the push request fails, the skipped multi-file item too', async () => {
    const text = device.core.copy({}).id
    const multi = device.core.copy({ content_type: 'audio', content_text: '["/m/a.mp3","/m/b.mp3"]' }).id
    api.apiPushItems.mockRejectedValueOnce(httpError(0))
    device.engine.queueItemForPush(text)
    device.engine.queueItemForPush(multi)
    const summary = await device.engine.pushBatch()
    expect(summary.itemsPushed).toBe(0)
    expect([...device.engine.pushQueue].sort()).toEqual([text, multi].sort())
    expect(device.engine.dirtyItemIds.has(multi)).toBe(true)
  })

  it('never sends an item of two files, which stays pending across restarts', async () => {
    const multi = device.core.copy({ content_type: 'audio', content_text: '["/m/a.mp3","/m/b.mp3"]' }).id
    await advance(2000)
    device.engine.queueItemForPush(multi)
    await advance(2000)
    expect(api.apiPushItems).not.toHaveBeenCalled()

    const again = simulatedDevice('a', api)
    again.core.items.set(multi, structuredClone(device.core.items.get(multi)!))
    await again.start()
    expect(again.engine.pendingCount).toBe(1)
    again.engine.destroy()
  })

  it('sends a long backlog in requests of 100, and a failed request puts back only what was not settled', async () => {
    const ids = Array.from({ length: 250 }, (_, n) => device.core.copy({ content_text: `b${n}` }).id)
    for (const id of ids) device.engine.queueItemForPush(id)
    api.apiPushItems.mockImplementationOnce(async (items: EncryptedItem[]) => items.map(() => ({ ok: true })))
    api.apiPushItems.mockRejectedValueOnce(httpError(0))
    await device.engine.pushBatch()
    expect(pushedIds(api).map((batch) => batch.length)).toEqual([100, 100])
    expect(device.engine.pendingCount).toBe(150)
    expect(ids.filter((id) => device.core.items.get(id)?.sync_status === 'synced')).toEqual(pushedIds(api)[0])

    await device.engine.pushBatch()
    expect(pushedIds(api).slice(2).map((batch) => batch.length)).toEqual([100, 50])
    expect(device.engine.pendingCount).toBe(0)
  })

  it('adopts the service id of a duplicate: renamed, confirmed, and nothing uploaded', async () => {
    device.core.files.set(`${device.core.imagesDir}/p.png`, new Uint8Array([1, 2, 3]))
    const local = device.core.copy({ content_type: 'image', content_text: 'Image', image_path: `${device.core.imagesDir}/p.png` })
    const serverId = crypto.randomUUID()
    api.apiPushItems.mockResolvedValueOnce([{ ok: true, deduplicated: true, existing_id: serverId }])
    device.engine.queueItemForPush(local.id)
    const summary = await device.engine.pushBatch()
    expect(summary).toEqual({ itemsPushed: 1, itemsFailed: 0, deduplicated: 1 })
    expect(device.core.items.has(local.id)).toBe(false)
    expect(device.core.items.get(serverId)?.sync_status).toBe('synced')
    expect(api.apiUploadFile).not.toHaveBeenCalled()
    expect(device.engine.dirtyItemIds.size).toBe(0)
  })

  it('refuses to adopt a service id that is not an item id', async () => {
    const local = device.core.copy({})
    api.apiPushItems.mockResolvedValueOnce([{ ok: true, deduplicated: true, existing_id: '../me' }])
    device.engine.queueItemForPush(local.id)
    await device.engine.pushBatch()
    expect(device.core.items.get(local.id)?.sync_status).toBe('synced')
    expect(device.core.calls.some((c: { command: string }) => c.command === 'adopt_server_id')).toBe(false)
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
    device.engine.queueItemForPush(device.core.copy({}).id)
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
    device.engine.queueItemForPush(device.core.copy({}).id)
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
    expect(device.core.settings.get('last_sync_timestamp')).toBe('100')
    await device.engine.pullChanges()
    expect(api.apiPull.mock.calls[100][0]).toBe(100)
    expect(device.core.settings.get('last_sync_timestamp')).toBe('150')
  })

  it('keeps the cursor when the third page fails, so the next pull fetches the first two again', async () => {
    device.core.settings.set('last_sync_timestamp', '7')
    const again = simulatedDevice('a2', api)
    again.core.settings.set('last_sync_timestamp', '7')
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
    expect(again.core.settings.get('last_sync_timestamp')).toBe('7')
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
    const local = device.core.copy({ content_text: 'mine' })
    device.engine.queueItemForPush(local.id)
    const theirs = await remoteRecord({ id: local.id, content_text: 'theirs' })
    api.apiPull.mockResolvedValueOnce(page({ items: [theirs], sync_timestamp: 5 }))
    expect((await device.engine.pullChanges()).itemsUpdated).toBe(0)
    expect(device.core.items.get(local.id)?.content_text).toBe('mine')
    expect(device.core.settings.get('last_sync_timestamp')).toBe('5')

    api.apiPushItems.mockResolvedValueOnce([{ ok: false, error: 'still failing' }])
    await device.engine.idle()
    api.apiPull.mockResolvedValueOnce(page({ deleted_item_ids: [local.id], sync_timestamp: 6 }))
    expect((await device.engine.pullChanges()).itemsDeleted).toBe(1)
    expect(device.core.items.has(local.id)).toBe(false)
    expect(device.events.deletedItems).toEqual([local.id])
  })

  it('stores a pulled document with its file and an image keeps its text', async () => {
    const doc = await remoteRecord({ content_type: 'documents', content_text: '["C:\\\\Users\\\\x\\\\Q3 report.pdf"]', image_path: '/x/Q3 report.pdf' })
    const pic = await remoteRecord({ content_type: 'image', content_text: 'Image', thumbnail_base64: 'AAAA' })
    const files = new Map([
      [doc.id, new Uint8Array([37, 80, 68, 70])],
      [pic.id, new Uint8Array([137, 80, 78, 71])],
    ])
    api.apiDownloadFile.mockImplementation(async (id: string) => keyManager.encryptBytes(files.get(id)!))
    api.apiPull.mockResolvedValueOnce(page({ items: [doc, pic] }))
    await device.engine.pullChanges()

    const storedDoc = device.core.items.get(doc.id)!
    expect(storedDoc.image_path).toBe(`${device.core.imagesDir}/${doc.id}_Q3 report.pdf`)
    expect(JSON.parse(storedDoc.content_text!)).toEqual([storedDoc.image_path])
    expect(device.core.files.get(storedDoc.image_path!)).toEqual(files.get(doc.id))
    const storedPic = device.core.items.get(pic.id)!
    expect(storedPic.content_text).toBe('Image')
    expect(storedPic.image_path).toBe(`${device.core.imagesDir}/${pic.id}.png`)
    expect(storedPic.thumbnail_base64).toBe(`png-thumb-of:${storedPic.image_path}`)
  })

  it('keeps what this device knows when a pulled update comes without its file', async () => {
    const local = device.core.copy({
      content_type: 'image',
      content_text: 'Image',
      image_path: '/home/a/.tandrell/images/mine.png',
      source_app: 'GIMP',
      source_app_icon: 'icon',
      rtf_data: 'e1xydGZ9',
    })
    device.core.items.get(local.id)!.sync_status = 'synced'
    const update = await remoteRecord({ id: local.id, content_type: 'image', content_text: 'Image', thumbnail_base64: 'VGh1bWI=', title: 'Renamed' })
    const fresh = await remoteRecord({ content_type: 'image', content_text: 'Image', thumbnail_base64: 'VGh1bWI=' })
    api.apiPull.mockResolvedValueOnce(page({ items: [update, fresh] }))
    await device.engine.pullChanges()

    expect(device.core.items.get(local.id)).toMatchObject({
      title: 'Renamed',
      image_path: local.image_path,
      source_app: 'GIMP',
      source_app_icon: 'icon',
      rtf_data: 'e1xydGZ9',
    })
    expect(device.core.items.get(fresh.id)).toMatchObject({ image_path: null, thumbnail_base64: 'VGh1bWI=' })
    expect(logged('Failed to download file:')).toBe(true)
  })

  it('stores a pulled picture whose file is over the upload limit without it', async () => {
    const small = simulatedDevice('s', api, { uploadSizeLimit: 4 })
    await small.start()
    const pic = await remoteRecord({ content_type: 'image', content_text: 'Image', thumbnail_base64: 'VGh1bWI=' })
    api.apiDownloadFile.mockImplementation(async () => keyManager.encryptBytes(new Uint8Array(5)))
    api.apiPull.mockResolvedValueOnce(page({ items: [pic] }))
    await small.engine.pullChanges()
    expect(small.core.items.get(pic.id)).toMatchObject({ image_path: null, thumbnail_base64: 'VGh1bWI=' })
    expect(small.core.files.size).toBe(0)
    small.engine.destroy()
  })

  it('refuses pulled records whose ids are not item ids', async () => {
    const good = await remoteRecord({})
    const bad = { ...(await remoteRecord({})), id: '../me' }
    api.apiPull.mockResolvedValueOnce(page({ items: [bad, good], deleted_item_ids: ['../../x'] }))
    const summary = await device.engine.pullChanges()
    expect(summary).toMatchObject({ itemsAdded: 1, itemsDeleted: 0 })
    expect([...device.core.items.keys()]).toEqual([good.id])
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
    const path = `${device.core.imagesDir}/p.png`
    device.core.files.set(path, new Uint8Array([1, 2, 3]))
    const pic = device.core.copy({ content_type: 'image', content_text: 'Image', image_path: path })
    api.apiUploadFile.mockRejectedValue(httpError(503))
    device.engine.queueItemForPush(pic.id)
    const summary = await device.engine.pushBatch()
    expect(summary).toMatchObject({ itemsPushed: 0, itemsFailed: 1 })
    expect(device.core.items.get(pic.id)?.sync_status).toBe('pending')
    expect(device.events.oversized).toEqual([])

    // Pulls every minute: the upload is tried again 120, then 240 s later,
    // not after each of them.
    const tries: number[] = []
    for (let minute = 1; minute <= 6; minute++) {
      await advance(60_000)
      tries.push(api.apiUploadFile.mock.calls.length)
    }
    expect(tries).toEqual([1, 2, 2, 2, 2, 3])
    expect(device.core.items.get(pic.id)?.sync_status).toBe('pending')

    api.apiUploadFile.mockResolvedValue(undefined)
    await advance(480_000)
    expect(device.core.items.get(pic.id)?.sync_status).toBe('synced')
    expect(device.engine.uploadRetries.size).toBe(0)
  })

  it('sends only the metadata of a file over the limit or gone from disk, and reports it', async () => {
    const small = simulatedDevice('s', api, { uploadSizeLimit: 2 })
    await small.start()
    small.core.files.set('/s/big.png', new Uint8Array([1, 2, 3]))
    const big = small.core.copy({ content_type: 'image', content_text: 'Image', image_path: '/s/big.png' })
    const gone = small.core.copy({ content_type: 'image', content_text: 'Image', image_path: '/s/gone.png', file_size: 1 })
    small.engine.queueItemForPush(big.id)
    small.engine.queueItemForPush(gone.id)
    await small.engine.pushBatch()
    const sent = api.apiPushItems.mock.calls[0][0] as EncryptedItem[]
    expect(sent.find((r) => r.id === big.id)?.has_image).toBe(false)
    expect(api.apiUploadFile).not.toHaveBeenCalled()
    expect(small.events.oversized.sort()).toEqual([big.id, gone.id].sort())
    expect([big.id, gone.id].map((id) => small.core.items.get(id)?.sync_status)).toEqual(['synced', 'synced'])
    small.engine.destroy()
  })

  it('copies a local document from its source again, but never reads a path that came from another device', async () => {
    device.core.files.set('/home/a/Documents/notes.pdf', new Uint8Array([9, 9]))
    const mine = device.core.copy({ content_type: 'documents', content_text: '["/home/a/Documents/notes.pdf"]' })
    const peers = device.core.copy({
      content_type: 'files',
      content_text: '["/home/a/.ssh/id_rsa"]',
      device_id: '00000000-0000-4000-8000-00000000000b',
    })
    const named = device.core.copy({ content_type: 'files', content_text: '["notes.pdf"]' })
    device.core.files.set('/home/a/.ssh/id_rsa', new Uint8Array([7]))
    for (const item of [mine, peers, named]) device.engine.queueItemForPush(item.id)
    await device.engine.pushBatch()

    expect(device.core.reads.filter((p) => !p.startsWith(device.core.imagesDir))).toEqual([
      '/home/a/Documents/notes.pdf',
    ])
    expect(api.apiUploadFile.mock.calls.map((c) => c[0])).toEqual([mine.id])
    // The peer's item still says it has a file: the service may hold it.
    expect(device.events.oversized).toEqual([named.id])
    const sent = api.apiPushItems.mock.calls[0][0] as EncryptedItem[]
    expect(sent.find((r) => r.id === peers.id)?.has_image).toBe(true)
  })
})

describe('outbox', () => {
  it('turns failed remote operations into outbox rows and never fails the caller', async () => {
    const board = device.core.createPinboard('Work')
    api.apiDeleteItem.mockRejectedValueOnce(httpError(0))
    api.apiCreatePinboard.mockRejectedValueOnce(httpError(500))
    api.apiDeletePinboard.mockRejectedValueOnce(httpError(502))
    api.apiSetItemPinboard.mockRejectedValueOnce(httpError(0))
    const item = device.core.copy({})
    await device.engine.deleteItem('11111111-1111-4111-8111-111111111111')
    await device.engine.pushPinboard(board)
    await device.engine.deleteRemotePinboard('22222222-2222-4222-8222-222222222222')
    await device.engine.updateItemPinboardRemote(item.id, board.id)
    expect(device.core.outbox.map((o) => [o.kind, o.payload])).toEqual([
      ['item_delete', '{"item_id":"11111111-1111-4111-8111-111111111111"}'],
      ['pinboard_upsert', `{"pinboard_id":"${board.id}"}`],
      ['pinboard_delete', '{"pinboard_id":"22222222-2222-4222-8222-222222222222"}'],
      ['item_pinboard', `{"item_id":"${item.id}","pinboard_id":"${board.id}"}`],
    ])
    expect(device.engine.pushQueue.has(item.id)).toBe(true)

    device.core.failing.set('dirty_queue_enqueue', 'disk full')
    api.apiDeleteItem.mockRejectedValueOnce(httpError(0))
    await expect(device.engine.deleteItem(item.id)).resolves.toBeUndefined()
    expect(logged('[Sync] Failed to enqueue item delete retry:')).toBe(true)
  })

  it('replays with back-off until it succeeds, and ends a deletion the service answers 404', async () => {
    api.apiDeleteItem.mockRejectedValue(httpError(503))
    await device.engine.deleteItem('11111111-1111-4111-8111-111111111111')
    const pulls: number[] = []
    const tick = async (seconds: number) => {
      await advance(seconds * 1000)
      await device.engine.pullChanges()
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
    expect(device.core.outbox[0].attempts).toBe(5)

    api.apiDeleteItem.mockRejectedValue(httpError(404))
    await tick(600)
    expect(device.core.outbox).toEqual([])
  })

  it('replays a pinboard change as an update, a create when that fails, and drops it when the pinboard is gone', async () => {
    const kept = device.core.createPinboard('Kept')
    const dropped = device.core.createPinboard('Dropped')
    api.apiCreatePinboard.mockRejectedValue(httpError(0))
    await device.engine.pushPinboard(kept)
    await device.engine.pushPinboard(dropped)
    device.core.deletePinboard(dropped.id)
    api.apiCreatePinboard.mockReset().mockResolvedValue(undefined)
    api.apiUpdatePinboard.mockRejectedValueOnce(httpError(404))
    api.apiCreatePinboard.mockClear()
    await device.engine.pullChanges()

    expect(api.apiUpdatePinboard.mock.calls.map((c) => c[0])).toEqual([kept.id])
    expect(api.apiCreatePinboard.mock.calls.map((c) => c[0].id)).toEqual([kept.id])
    expect(device.core.outbox).toEqual([])
  })

  it('settles a move of an item the service does not hold by pushing the item, which keeps its pinboard', async () => {
    const board = device.core.createPinboard('Work')
    const item = device.core.copy({ content_text: 'moved offline' })
    const gone = device.core.copy({ content_text: 'deleted before the replay' })
    api.apiSetItemPinboard.mockRejectedValue(httpError(404))
    api.apiPushItems.mockRejectedValueOnce(httpError(0))
    for (const id of [item.id, gone.id]) {
      device.core.items.get(id)!.pinboard_id = board.id
      await device.engine.updateItemPinboardRemote(id, board.id)
    }
    await advance(2_000)
    device.core.items.delete(gone.id)
    expect(device.core.outbox).toHaveLength(2)
    api.apiPushItems.mockClear()

    await device.engine.pullChanges()
    await device.engine.idle()
    expect(device.core.outbox).toEqual([])
    expect(api.apiPushItems.mock.calls.flatMap((c) => (c[0] as EncryptedItem[]).map((r) => [r.id, r.pinboard_id]))).toEqual([
      [item.id, board.id],
    ])
    expect(device.core.items.get(item.id)).toMatchObject({ pinboard_id: board.id, sync_status: 'synced' })
  })

  it('does not queue a remote deletion the service answers 404 at once', async () => {
    api.apiDeleteItem.mockRejectedValueOnce(httpError(404))
    api.apiDeletePinboard.mockRejectedValueOnce(httpError(404))
    await device.engine.deleteItem('11111111-1111-4111-8111-111111111111')
    await device.engine.deleteRemotePinboard('22222222-2222-4222-8222-222222222222')
    expect(device.core.outbox).toEqual([])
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
    const other = simulatedDevice('b', refused)
    await expect(other.start()).rejects.toThrow('status 500')
    await advance(120_000)
    expect(refused.apiPull).not.toHaveBeenCalled()
  })

  it('stops its timers on destroy and sends what is still queued', async () => {
    device.engine.queueItemForPush(device.core.copy({}).id)
    device.engine.destroy()
    await advance(0)
    expect(api.apiPushItems).toHaveBeenCalledTimes(1)
    await advance(600_000)
    expect(api.apiPull).not.toHaveBeenCalled()
    expect(api.apiPushItems).toHaveBeenCalledTimes(1)
  })
})
