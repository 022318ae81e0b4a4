// @vitest-environment node
// Two simulated devices signed in to one account of the fake cloud service:
// what one does reaches the other through push and pull, deletions,
// favourites and pinboards follow, duplicates are adopted, work done offline
// is replayed, and a device joins an account (full sync) without losing what
// it has not sent yet. Requests go through the real client over loopback
// HTTP; each device has its own simulated core.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../api/apiClient'
import { uiLogger } from '../../platform/logger'
import { fullSyncStoppedMessage } from './syncEngine'
import { installTestKey, simulatedDevice, type SimulatedDevice } from './testing/simulatedDevice'

const USER = 'user-1'

let cloud: FakeCloud
let devices: SimulatedDevice[] = []

beforeAll(async () => {
  cloud = await startFakeCloud()
  vi.stubGlobal('window', { __TANDRELL_CONFIG__: { syncApiUrl: cloud.url } })
  const token = cloud.control.mintToken(USER)
  api.setAccessTokenProvider(async () => token)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  await installTestKey()
})

afterAll(async () => {
  api.setAccessTokenProvider(null)
  vi.unstubAllGlobals()
  await cloud.close()
})

beforeEach(() => {
  for (const m of ['log', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(uiLogger, m).mockImplementation(() => {})
  cloud.control.reset()
  cloud.control.clearFaults()
})

afterEach(async () => {
  for (const d of devices) {
    d.engine.destroy()
    await d.engine.idle()
  }
  devices = []
  vi.restoreAllMocks()
})

async function device(name: string): Promise<SimulatedDevice> {
  const d = simulatedDevice(name, api)
  devices.push(d)
  await d.start()
  return d
}

// What the push debounce would send two seconds later, sent now.
async function push(d: SimulatedDevice): Promise<void> {
  await d.engine.idle()
  await d.engine.pushBatch()
}

async function pull(d: SimulatedDevice): Promise<void> {
  await d.engine.idle()
  await d.engine.pullChanges()
  await d.engine.idle()
}

const account = () => cloud.control.account(USER)!

describe('changes travel between two devices', () => {
  it('a copy on A appears on B with A as its device', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = a.core.copy({ content_text: 'hello from A', title: 'Greeting' })
    a.engine.queueItemForPush(copy.id)
    await push(a)
    await pull(b)
    expect(b.core.items.get(copy.id)).toMatchObject({
      content_text: 'hello from A',
      title: 'Greeting',
      device_id: a.id,
      sync_status: 'synced',
    })
    expect(b.events.received.map((i) => i.id)).toEqual([copy.id])
    expect([...b.engine.deviceCache.keys()].sort()).toEqual([a.id, b.id].sort())
  })

  it('a picture arrives with its file, and a deletion on B disappears from A', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const bytes = new Uint8Array([137, 80, 78, 71, 1, 2, 3])
    const path = `${a.core.imagesDir}/shot.png`
    a.core.files.set(path, bytes)
    const pic = a.core.copy({ content_type: 'image', content_text: 'Image', image_path: path, thumbnail_base64: 'AAAA' })
    a.engine.queueItemForPush(pic.id)
    await push(a)
    await pull(b)
    const arrived = b.core.items.get(pic.id)!
    expect(arrived.image_path).toBe(`${b.core.imagesDir}/${pic.id}.png`)
    expect(b.core.files.get(arrived.image_path!)).toEqual(bytes)

    await pull(a)
    const aFile = a.core.items.get(pic.id)!.image_path!
    b.core.deleteLocal(pic.id)
    await b.engine.deleteItem(pic.id)
    await pull(a)
    expect(a.core.items.has(pic.id)).toBe(false)
    expect(a.events.deletedItems).toEqual([pic.id])
    expect(a.core.files.has(aFile)).toBe(false)
  })

  it('a favourite and a title follow', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = a.core.copy({ content_text: 'keep me' })
    a.engine.queueItemForPush(copy.id)
    await push(a)
    await pull(b)
    b.core.toggleFavorite(copy.id)
    b.core.items.get(copy.id)!.title = 'Kept'
    b.engine.queueItemForPush(copy.id)
    await push(b)
    await pull(a)
    expect(a.core.items.get(copy.id)).toMatchObject({ is_favorite: true, title: 'Kept' })
    expect(a.events.updated.map((i) => i.id)).toEqual([copy.id])
  })

  it('pinboards follow: create, rename, an item moved onto one, delete', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const board = a.core.createPinboard('Work')
    await a.engine.pushPinboard(board)
    const copy = a.core.copy({ content_text: 'on the board' })
    a.engine.queueItemForPush(copy.id)
    await push(a)
    await pull(b)
    expect(b.core.pinboards.get(board.id)?.name).toBe('Work')

    await a.engine.updateRemotePinboard(a.core.renamePinboard(board.id, 'Projects'))
    a.core.moveItem(copy.id, board.id)
    a.engine.queueItemForPush(copy.id)
    await a.engine.updateItemPinboardRemote(copy.id, board.id)
    await push(a)
    await pull(b)
    expect(b.core.pinboards.get(board.id)?.name).toBe('Projects')
    expect(b.core.items.get(copy.id)?.pinboard_id).toBe(board.id)

    a.core.deletePinboard(board.id)
    await a.engine.deleteRemotePinboard(board.id)
    await pull(b)
    expect(b.core.pinboards.has(board.id)).toBe(false)
    expect(b.core.items.get(copy.id)?.pinboard_id).toBeNull()
    expect(b.events.deletedPinboards).toEqual([board.id])
    expect(a.core.outbox).toEqual([])
  })

  it('the same text copied on both devices ends as one item under the first id', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const first = a.core.copy({ content_text: 'same words' })
    const second = b.core.copy({ content_text: 'same words' })
    a.engine.queueItemForPush(first.id)
    await push(a)
    b.engine.queueItemForPush(second.id)
    await push(b)
    expect(b.core.items.has(second.id)).toBe(false)
    expect(b.core.items.get(first.id)?.sync_status).toBe('synced')
    await pull(b)
    expect([...b.core.items.keys()]).toEqual([first.id])
    expect(account().items.map((i) => i.id)).toEqual([first.id])
  })

  it('work done offline waits in the outbox and is replayed when the service is back', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const doomed = a.core.copy({ content_text: 'to be deleted' })
    a.engine.queueItemForPush(doomed.id)
    await push(a)

    cloud.control.fail({ path: /^\/api\/(items|pinboards)/, drop: true, times: 10 })
    const board = a.core.createPinboard('Offline board')
    await a.engine.pushPinboard(board)
    a.core.deleteLocal(doomed.id)
    await a.engine.deleteItem(doomed.id)
    expect(a.core.outbox.map((o) => o.kind).sort()).toEqual(['item_delete', 'pinboard_upsert'])
    cloud.control.clearFaults()

    await pull(a)
    expect(a.core.outbox).toEqual([])
    await pull(b)
    expect(b.core.items.has(doomed.id)).toBe(false)
    expect(b.core.pinboards.get(board.id)?.name).toBe('Offline board')
  })

  it('a deletion the other device already made ends without an outbox row', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = a.core.copy({})
    a.engine.queueItemForPush(copy.id)
    await push(a)
    await pull(b)
    await b.engine.deleteItem(copy.id)
    await a.engine.deleteItem(copy.id)
    expect(a.core.outbox).toEqual([])
  })

  it('a file whose download failed keeps only its name, and is never read from the receiving disk', async () => {
    const [a, b] = [await device('a'), await device('b')]
    a.core.files.set('/home/a/Documents/plan.pdf', new Uint8Array([1, 2]))
    const doc = a.core.copy({ content_type: 'documents', content_text: '["/home/a/Documents/plan.pdf"]' })
    a.engine.queueItemForPush(doc.id)
    await push(a)
    cloud.control.fail({ method: 'GET', path: '/api/storage/*', status: 503 })
    b.core.files.set('/home/a/Documents/plan.pdf', new Uint8Array([6, 6, 6]))
    await pull(b)
    expect(b.core.items.get(doc.id)).toMatchObject({ content_text: '["plan.pdf"]', image_path: null })

    const board = b.core.createPinboard('Docs')
    await b.engine.pushPinboard(board)
    b.core.moveItem(doc.id, board.id)
    b.engine.queueItemForPush(doc.id)
    await push(b)
    expect(b.core.reads).toEqual([])
    expect(account().files[doc.id]).toBeDefined()
  })
})

describe('joining an account', () => {
  it('into an empty account: pinboards first, then the items, then their pinboards', async () => {
    const a = await device('a')
    const board = a.core.createPinboard('Recipes')
    const loose = a.core.copy({ content_text: 'loose' })
    const pinned = a.core.copy({ content_text: 'pinned', pinboard_id: board.id })
    await a.engine.fullSync()
    await a.engine.idle()
    expect(account().pinboards.map((p) => p.id)).toEqual([board.id])
    expect(account().items.map((i) => i.id).sort()).toEqual([loose.id, pinned.id].sort())
    expect(account().items.find((i) => i.id === pinned.id)?.pinboard_id).toBe(board.id)

    const b = await device('b')
    b.core.copy({ content_text: 'already synced elsewhere' }).sync_status = 'synced'
    await b.engine.fullSync()
    expect([...b.core.items.keys()].sort()).toEqual([loose.id, pinned.id].sort())
    expect(b.core.items.get(pinned.id)?.pinboard_id).toBe(board.id)
    expect(b.core.pinboards.get(board.id)?.name).toBe('Recipes')
  })

  it('into a filled account: pushes what is pending, wipes, and pulls everything from the start', async () => {
    const a = await device('a')
    const theirs = [1, 2, 3, 4, 5].map((n) => a.core.copy({ content_text: `a${n}` }))
    for (const item of theirs) a.engine.queueItemForPush(item.id)
    await push(a)

    const b = await device('b')
    const mine = [1, 2, 3].map((n) => b.core.copy({ content_text: `b${n}` }))
    b.core.settings.set('last_sync_timestamp', '999')
    await b.engine.fullSync()
    const all = [...theirs, ...mine].map((i) => i.id).sort()
    expect([...b.core.items.keys()].sort()).toEqual(all)
    expect(account().items.map((i) => i.id).sort()).toEqual(all)
    expect(b.core.calls.filter((c) => c.command === 'wipe_all_data')).toHaveLength(1)
  })

  it.each([
    ['the push request fails', { method: 'POST', path: '/api/sync/push', status: 500, times: 5 }, 2],
    ['an item is refused', { method: 'POST', path: '/api/sync/push', status: 200, body: { results: [{ ok: false, error: 'no' }] } }, 2],
    ['an upload fails', { method: 'PUT', path: '/api/storage/*', status: 503 }, 1],
  ])('stops and deletes nothing when %s', async (_case, fault, unsent) => {
    const a = await device('a')
    a.engine.queueItemForPush(a.core.copy({ content_text: 'already there' }).id)
    await push(a)

    const b = await device('b')
    b.core.files.set(`${b.core.imagesDir}/p.png`, new Uint8Array([1]))
    const pic = b.core.copy({ content_type: 'image', content_text: 'Image', image_path: `${b.core.imagesDir}/p.png` })
    const text = b.core.copy({ content_text: 'not sent yet' })
    cloud.control.fail(fault)
    await expect(b.engine.fullSync()).rejects.toThrow(fullSyncStoppedMessage(unsent))
    expect(b.core.calls.some((c) => c.command === 'wipe_all_data')).toBe(false)
    expect(b.core.items.get(pic.id)?.sync_status).toBe('pending')
    expect(b.core.items.has(text.id)).toBe(true)
    expect(b.core.files.size).toBe(1)

    cloud.control.clearFaults()
    await b.engine.fullSync()
    expect([...b.core.items.keys()]).toHaveLength(3)
    expect(b.core.files.get(`${b.core.imagesDir}/${pic.id}.png`)).toEqual(new Uint8Array([1]))
  })
})
