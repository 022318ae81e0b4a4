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
import { installTestKey, simulatedDevice, type SimulatedDevice } from '../../tests/doubles/simulatedDevice'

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

async function device(name: string, options: { uploadSizeLimit?: number } = {}): Promise<SimulatedDevice> {
  const d = simulatedDevice(name, api, options)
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

// Waits, within a limit, until the fake has received a request on `path`.
async function requestArrived(method: string, path: string | RegExp): Promise<void> {
  const matches = (p: string) => (typeof path === 'string' ? p === path : path.test(p))
  for (let i = 0; i < 500; i++) {
    if (cloud.control.requests.some((r) => r.method === method && matches(r.path))) return
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
  throw new Error(`no ${method} ${String(path)} arrived`)
}

// A push whose request the service holds for a moment; `during` runs while
// it waits, as a user acting in the meantime.
async function pushWhile(d: SimulatedDevice, during: () => Promise<void> | void): Promise<void> {
  await d.engine.idle()
  cloud.control.clearRequests()
  cloud.control.fail({ method: 'POST', path: '/api/sync/push', delayMs: 300 })
  const pushing = d.engine.pushBatch()
  await requestArrived('POST', '/api/sync/push')
  await during()
  await pushing
}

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

  it('fails when its pull fails, instead of passing for a device that joined', async () => {
    const a = await device('a')
    a.engine.queueItemForPush(a.core.copy({ content_text: 'in the account' }).id)
    await push(a)
    const b = await device('b')
    cloud.control.fail({ method: 'GET', path: '/api/sync', status: 503, times: 1 })
    await expect(b.engine.fullSync()).rejects.toThrow('Server error (503)')
    await b.engine.fullSync()
    expect([...b.core.items.values()].map((i) => i.content_text)).toEqual(['in the account'])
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

  it('keeps what exists only on this device, with its files, and says what stays', async () => {
    const a = await device('a')
    a.engine.queueItemForPush(a.core.copy({ content_text: 'already there' }).id)
    await push(a)

    const b = await device('b', { uploadSizeLimit: 4 })
    const big = `${b.core.imagesDir}/big.png`
    b.core.files.set(big, new Uint8Array(10))
    const picture = b.core.copy({ content_type: 'image', content_text: 'Image', image_path: big, file_size: 10 })
    const board = b.core.createPinboard('Albums')
    const songs = b.core.copy({ content_type: 'audio', content_text: '["/m/a.mp3","/m/b.mp3"]', pinboard_id: board.id })
    const huge = b.core.copy({ content_text: 'x'.repeat(16 * 1024 * 1024 + 1) })
    const sent = b.core.copy({ content_text: 'goes up' })
    await b.engine.fullSync()

    expect(b.core.items.get(picture.id)).toMatchObject({ image_path: big })
    expect(b.core.files.get(big)).toHaveLength(10)
    expect(b.core.items.get(songs.id)).toMatchObject({ pinboard_id: board.id, sync_status: 'pending' })
    expect(b.core.pinboards.has(board.id)).toBe(true)
    expect(b.core.items.get(huge.id)?.sync_status).toBe('pending')
    expect(b.events.oversized.sort()).toEqual([picture.id, songs.id, huge.id].sort())
    expect(account().items.map((i) => i.id)).not.toContain(huge.id)
    expect(b.core.items.size).toBe(5)
    expect(b.core.items.get(sent.id)?.sync_status).toBe('synced')
  })

  it('keeps a pinboard whose creation waits in the outbox and sends it, while one the account deleted goes', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const dropped = a.core.createPinboard('Deleted on A')
    await a.engine.pushPinboard(dropped)
    a.engine.queueItemForPush(a.core.copy({ content_text: 'already there' }).id)
    await push(a)
    await pull(b)
    a.core.deletePinboard(dropped.id)
    await a.engine.deleteRemotePinboard(dropped.id)

    const waiting = b.core.createPinboard('Made offline')
    cloud.control.fail({ method: 'POST', path: '/api/pinboards', status: 503, times: 2 })
    cloud.control.fail({ method: 'PUT', path: /^\/api\/pinboards\//, status: 503, times: 1 })
    await b.engine.pushPinboard(waiting)
    await b.engine.drainDirtyQueue()
    expect(b.core.outbox[0]).toMatchObject({ kind: 'pinboard_upsert', attempts: 1 })

    await b.engine.fullSync()
    expect([...b.core.pinboards.keys()]).toEqual([waiting.id])
    expect(account().pinboards.map((p) => p.id)).toEqual([waiting.id])
  })

  it('a picture whose upload keeps failing does not stop it: the picture stays with its file and goes up later', async () => {
    const a = await device('a')
    a.engine.queueItemForPush(a.core.copy({ content_text: 'already there' }).id)
    await push(a)

    const b = await device('b')
    const path = `${b.core.imagesDir}/p.png`
    b.core.files.set(path, new Uint8Array([1, 2]))
    const pic = b.core.copy({ content_type: 'image', content_text: 'Image', image_path: path })
    cloud.control.fail({ method: 'PUT', path: '/api/storage/*', status: 503 })
    await b.engine.fullSync()
    expect(b.core.items.get(pic.id)).toMatchObject({ image_path: path, sync_status: 'pending' })
    expect(b.core.files.get(path)).toEqual(new Uint8Array([1, 2]))
    expect(b.engine.uploadRetries.has(pic.id)).toBe(true)

    b.engine.queueItemForPush(pic.id)
    await push(b)
    expect(account().files[pic.id]).toBeDefined()
    expect(b.core.items.get(pic.id)?.sync_status).toBe('synced')
  })

  it('sets the cursor back before it deletes anything, so a crash in between still pulls everything', async () => {
    const a = await device('a')
    const theirs = a.core.copy({ content_text: 'from A' })
    a.engine.queueItemForPush(theirs.id)
    await push(a)

    const b = await device('b')
    b.core.settings.set('last_sync_timestamp', '999')
    b.core.items.set('gone', { ...b.core.copy({ content_text: 'old' }), sync_status: 'synced' })
    b.core.before = (command) => {
      if (command === 'wipe_all_data') b.core.failing.set('update_setting', 'the program was ended')
    }
    await b.engine.fullSync().catch(() => {})
    expect(b.core.settings.get('last_sync_timestamp')).toBe('0')

    b.core.before = null
    b.core.failing.clear()
    b.engine.destroy()
    await b.start()
    await pull(b)
    expect(b.core.items.get(theirs.id)?.content_text).toBe('from A')
  })
})

describe('changes made while sync works on the same item', () => {
  it('an edit made while its item is being pushed is sent, and no pull brings the old version back', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = a.core.copy({ content_text: 'draft', title: 'Old' })
    a.engine.queueItemForPush(copy.id)
    await pushWhile(a, () => {
      a.core.retitle(copy.id, 'New')
      a.engine.queueItemForPush(copy.id)
    })
    expect(a.core.items.get(copy.id)?.sync_status).toBe('pending')
    await pull(a)
    expect(a.core.items.get(copy.id)?.title).toBe('New')
    await push(a)
    await pull(b)
    expect(b.core.items.get(copy.id)?.title).toBe('New')
    expect(a.core.items.get(copy.id)?.sync_status).toBe('synced')
  })

  it('an edit made while a duplicate is being adopted is sent under the adopted id', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const first = a.core.copy({ content_text: 'same words' })
    a.engine.queueItemForPush(first.id)
    await push(a)
    const second = b.core.copy({ content_text: 'same words' })
    b.engine.queueItemForPush(second.id)
    await pushWhile(b, () => {
      b.core.retitle(second.id, 'Named on B')
      b.engine.queueItemForPush(second.id)
    })
    await push(b)
    await pull(a)
    expect(a.core.items.get(first.id)?.title).toBe('Named on B')
    expect(b.core.items.get(first.id)).toMatchObject({ title: 'Named on B', sync_status: 'synced' })
  })

  it('an edit made while a pull applies the same item wins over the pulled version', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = a.core.copy({ content_text: 'shared', title: 'v1' })
    a.engine.queueItemForPush(copy.id)
    await push(a)
    await pull(b)
    a.core.retitle(copy.id, 'v2 from A')
    a.engine.queueItemForPush(copy.id)
    await push(a)

    let edited = false
    b.core.before = (command, args) => {
      if (command === 'get_clipboard_item' && args.id === copy.id && !edited) {
        edited = true
        b.core.toggleFavorite(copy.id)
        b.engine.queueItemForPush(copy.id)
      }
    }
    await pull(b)
    b.core.before = null
    expect(b.core.items.get(copy.id)).toMatchObject({ title: 'v1', is_favorite: true })
    await push(b)
    await pull(a)
    expect(a.core.items.get(copy.id)?.is_favorite).toBe(true)
  })

  it.each([
    ['a new item, whose deletion meets a 404', false],
    ['an item the service already held', true],
  ])('a deletion that overtakes the push of %s stays deleted everywhere', async (_case, heldBefore) => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = a.core.copy({ content_text: 'short-lived' })
    if (heldBefore) {
      a.engine.queueItemForPush(copy.id)
      await push(a)
      a.core.retitle(copy.id, 'edited')
    }
    a.engine.queueItemForPush(copy.id)
    await pushWhile(a, async () => {
      a.core.deleteLocal(copy.id)
      await a.engine.deleteItem(copy.id)
    })
    await a.engine.idle()
    expect(account().items.map((i) => i.id)).not.toContain(copy.id)
    await pull(a)
    await pull(b)
    expect(a.core.items.has(copy.id)).toBe(false)
    expect(b.core.items.has(copy.id)).toBe(false)
  })
})

describe('attachments and the service', () => {
  it('a retitled file item whose download failed keeps its file reachable for other devices', async () => {
    const [a, b] = [await device('a'), await device('b')]
    a.core.files.set('/home/a/Documents/plan.pdf', new Uint8Array([1, 2]))
    const doc = a.core.copy({ content_type: 'documents', content_text: '["/home/a/Documents/plan.pdf"]' })
    a.engine.queueItemForPush(doc.id)
    await push(a)
    cloud.control.fail({ method: 'GET', path: '/api/storage/*', status: 503 })
    await pull(b)
    b.core.retitle(doc.id, 'The plan')
    b.engine.queueItemForPush(doc.id)
    await push(b)
    expect(account().items.find((i) => i.id === doc.id)?.has_image).toBe(true)

    const c = await device('c')
    await pull(c)
    const onC = c.core.items.get(doc.id)!
    expect(onC.title).toBe('The plan')
    expect(c.core.files.get(onC.image_path!)).toEqual(new Uint8Array([1, 2]))
  })

  it("a device does not download its own attachments again", async () => {
    const a = await device('a')
    const path = `${a.core.imagesDir}/${crypto.randomUUID()}.png`
    a.core.files.set(path, new Uint8Array([5, 6, 7]))
    const pic = a.core.copy({ content_type: 'image', content_text: 'Image', image_path: path, thumbnail_base64: 'big-local-thumb' })
    a.engine.queueItemForPush(pic.id)
    await push(a)
    cloud.control.clearRequests()
    await pull(a)
    expect(cloud.control.requests.filter((r) => r.path.startsWith('/api/storage/'))).toEqual([])
    expect(a.core.items.get(pic.id)).toMatchObject({ image_path: path, thumbnail_base64: 'big-local-thumb' })
    expect([...a.core.files.keys()]).toEqual([path])
  })

  it('uploads the file of an item the service answers as a duplicate of itself', async () => {
    const a = await device('a')
    const path = `${a.core.imagesDir}/p.png`
    a.core.files.set(path, new Uint8Array([1, 2, 3]))
    const pic = a.core.copy({ content_type: 'image', content_text: 'Image', image_path: path })
    cloud.control.fail({ method: 'PUT', path: '/api/storage/*', status: 503 })
    a.engine.queueItemForPush(pic.id)
    await push(a)
    expect(account().files[pic.id]).toBeUndefined()

    cloud.control.setDedupRepeat(true)
    a.engine.queueItemForPush(pic.id)
    await push(a)
    expect(account().files[pic.id]).toBeDefined()
    expect(a.core.items.get(pic.id)?.sync_status).toBe('synced')
  })

  it('creates a pinboard on the service once, however many of its items are pushed', async () => {
    const a = await device('a')
    const board = a.core.createPinboard('Work')
    await a.engine.pushPinboard(board)
    for (const text of ['one', 'two']) {
      a.engine.queueItemForPush(a.core.copy({ content_text: text, pinboard_id: board.id }).id)
      await push(a)
    }
    expect(cloud.control.requests.filter((r) => r.method === 'POST' && r.path === '/api/pinboards')).toHaveLength(1)
    expect(a.core.outbox).toEqual([])
  })
})

describe('a pull page larger than the client reads whole', () => {
  const saved = { ...api.apiLimits }
  afterEach(() => Object.assign(api.apiLimits, saved))

  it('moves the pulls on: the page arrives in parts, a record over the limit is refused, later pages follow', async () => {
    const a = await device('a')
    const texts = Array.from({ length: 12 }, (_, n) => `${n} ${'w'.repeat(900)}`)
    const items = texts.map((content_text) => a.core.copy({ content_text }))
    const big = a.core.copy({ content_text: 'b'.repeat(6000) })
    const gone = a.core.copy({ content_text: 'deleted later' })
    for (const i of [...items, big, gone]) a.engine.queueItemForPush(i.id)
    await push(a)
    a.core.deleteLocal(gone.id)
    await a.engine.deleteItem(gone.id)
    // A service that pages by count only: 10 changes a page, whatever their size.
    cloud.control.setPageBytes(Infinity)
    cloud.control.setPageSize(10)

    Object.assign(api.apiLimits, { jsonReplyBytes: 6_000, pullRecordChars: 4_000 })
    const b = await device('b')
    cloud.control.clearRequests()
    await pull(b)
    expect(b.engine.lastPullError).toBeNull()
    expect([...b.core.items.keys()].sort()).toEqual(items.map((i) => i.id).sort())
    expect(b.core.settings.get('last_sync_timestamp')).toBe(String(account().cursor))
    const sinces = cloud.control.requests.filter((r) => r.path === '/api/sync').map((r) => r.query.since)
    expect(new Set(sinces).size).toBeLessThan(sinces.length)

    // What follows arrives at the next pull as usual.
    a.engine.queueItemForPush(a.core.copy({ content_text: 'later' }).id)
    await push(a)
    await pull(b)
    expect([...b.core.items.values()].some((i) => i.content_text === 'later')).toBe(true)
  })
})
