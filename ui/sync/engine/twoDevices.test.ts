// @vitest-environment node
// Two devices signed in to one account of the fake cloud service: what one
// does reaches the other through push and pull, deletions, favourites and
// pinboards follow, duplicates are adopted, work done offline is replayed,
// and a device joins an account (full sync) without losing what it has not
// sent yet. Each device is the real core in a process of its own with its own
// engine; requests go through the real client over loopback HTTP.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { basename } from 'node:path'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../api/apiClient'
import { uiLogger } from '../../platform/logger'
import { fullSyncStoppedMessage } from './syncEngine'
import {
  installTestKey,
  pngPicture,
  simulatedDevice,
  type SimulatedDevice,
} from '../../tests/doubles/simulatedDevice'

// Every device is a core program of its own: on a loaded machine a case
// takes seconds, not the default five.
vi.setConfig({ testTimeout: 30_000 })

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
  // Whatever a device still had under way (a case that timed out) reaches
  // neither its core nor the service of the next case.
  for (const d of devices) d.close()
  await Promise.all(devices.map((d) => d.engine.idle()))
  devices = []
  vi.restoreAllMocks()
})

// A device with sync on; `syncOff` leaves it off, for what a user did before
// signing in.
async function device(
  name: string,
  options: { uploadSizeLimit?: number; syncOff?: boolean } = {},
): Promise<SimulatedDevice> {
  const d = await simulatedDevice(name, api, options)
  devices.push(d)
  if (!options.syncOff) await d.start()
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

const ids = async (d: SimulatedDevice) => (await d.snapshot()).items.map((i) => i.id)
const pending = async (d: SimulatedDevice, id: string) => (await d.pendingIds()).includes(id)
const pinboardNamed = async (d: SimulatedDevice, id: string) => (await d.pinboards()).find((p) => p.id === id)?.name
// The paths the page asked the core to read a file from.
const fileReads = (d: SimulatedDevice) =>
  d.calls
    .filter((c) => c.command === 'read_image_file' || c.command === 'retry_store_file_for_item')
    .map((c) => String(c.args.path ?? c.args.sourcePath))

// Waits, within a limit, until the fake has received `count` requests on `path`.
async function requestArrived(method: string, path: string | RegExp, count = 1): Promise<void> {
  const matches = (p: string) => (typeof path === 'string' ? p === path : path.test(p))
  for (let i = 0; i < 500; i++) {
    if (cloud.control.requests.filter((r) => r.method === method && matches(r.path)).length >= count) return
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
    const copy = await a.copyText('hello from A')
    await a.setTitle(copy, 'Greeting')
    await push(a)
    await pull(b)
    expect(await b.item(copy)).toMatchObject({ content_text: 'hello from A', title: 'Greeting', device_id: a.id })
    expect(await pending(b, copy)).toBe(false)
    expect(b.events.received.map((i) => i.id)).toEqual([copy])
    expect([...b.engine.deviceCache.keys()].sort()).toEqual([a.id, b.id].sort())
  })

  it('a pulled text arrives with its kind found and highlighted, as where it was copied', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const code = await a.copyText('def greet(name):\n    return f"hello {name}"\n\nprint(greet("world"))\n')
    await push(a)
    await pull(b)
    const copied = (await a.item(code))!
    expect(copied.content_subtype).toMatch(/^code:/)
    expect(await b.item(code)).toMatchObject({
      content_subtype: copied.content_subtype,
      highlighted_html: copied.highlighted_html,
    })
  })

  it('a picture arrives with its file, and a deletion on B disappears from A', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const pic = await a.copyImage(pngPicture(1))
    const stored = readFileSync((await a.item(pic))!.image_path!)
    await push(a)
    await pull(b)
    const arrived = (await b.item(pic))!
    expect(arrived.image_path).toBe(`${b.imagesDir}/${pic}.png`)
    expect(readFileSync(arrived.image_path!)).toEqual(stored)

    await pull(a)
    const aFile = (await a.item(pic))!.image_path!
    await b.deleteItem(pic)
    await pull(a)
    expect(await a.item(pic)).toBeNull()
    expect(a.events.deletedItems).toEqual([pic])
    expect(existsSync(aFile)).toBe(false)
  })

  it('a favourite and a title follow', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = await a.copyText('keep me')
    await push(a)
    await pull(b)
    await b.toggleFavorite(copy)
    await b.setTitle(copy, 'Kept')
    await push(b)
    await pull(a)
    expect(await a.item(copy)).toMatchObject({ is_favorite: true, title: 'Kept' })
    expect(a.events.updated.map((i) => i.id)).toEqual([copy])
  })

  it('pinboards follow: create, rename, an item moved onto one, delete', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const board = await a.createPinboard('Work')
    const copy = await a.copyText('on the board')
    await push(a)
    await pull(b)
    expect(await pinboardNamed(b, board.id)).toBe('Work')

    await a.renamePinboard(board.id, 'Projects')
    await a.pin(copy, board.id)
    await push(a)
    await pull(b)
    expect(await pinboardNamed(b, board.id)).toBe('Projects')
    expect((await b.item(copy))?.pinboard_id).toBe(board.id)

    await a.deletePinboard(board.id)
    await pull(b)
    expect(await pinboardNamed(b, board.id)).toBeUndefined()
    expect((await b.item(copy))?.pinboard_id ?? null).toBeNull()
    expect(b.events.deletedPinboards).toEqual([board.id])
    expect(await a.outbox()).toEqual([])
  })

  it('the same text copied on both devices ends as one item under the first id', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const first = await a.copyText('same words')
    const second = await b.copyText('same words')
    await push(a)
    await push(b)
    expect(await b.item(second)).toBeNull()
    expect(await b.item(first)).not.toBeNull()
    expect(await pending(b, first)).toBe(false)
    await pull(b)
    expect(await ids(b)).toEqual([first])
    expect(account().items.map((i) => i.id)).toEqual([first])
  })

  it('work done offline waits in the outbox and is replayed when the service is back', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const doomed = await a.copyText('to be deleted')
    await push(a)

    cloud.control.fail({ path: /^\/api\/(items|pinboards)/, drop: true, times: 10 })
    const board = await a.createPinboard('Offline board')
    await a.deleteItem(doomed)
    expect((await a.outbox()).map((o) => o.kind).sort()).toEqual(['item_delete', 'pinboard_upsert'])
    cloud.control.clearFaults()

    await pull(a)
    expect(await a.outbox()).toEqual([])
    await pull(b)
    expect(await b.item(doomed)).toBeNull()
    expect(await pinboardNamed(b, board.id)).toBe('Offline board')
  })

  it.each<[string, 'POST' | 'PUT' | 'DELETE', string | undefined]>([
    ['creation', 'POST', 'Made before quitting'],
    ['renaming', 'PUT', 'Renamed before quitting'],
    ['deletion', 'DELETE', undefined],
  ])('a pinboard %s under way when the program quits is sent when it starts again', async (_case, method, name) => {
    const [a, b] = [await device('a'), await device('b')]
    let id = ''
    if (method !== 'POST') {
      id = (await a.createPinboard('Before')).id
      await pull(b)
      expect(await pinboardNamed(b, id)).toBe('Before')
    }
    // The request leaves, and the program quits before any answer: the
    // service never saw it.
    const path = method === 'POST' ? '/api/pinboards' : `/api/pinboards/${id}`
    cloud.control.fail({ method, path, drop: true, delayMs: 300 })
    const acting =
      method === 'POST'
        ? a.createPinboard(name!)
        : method === 'PUT'
          ? a.renamePinboard(id, name!)
          : a.deletePinboard(id)
    await requestArrived(method, path)
    await a.restart()
    await acting.catch(() => {})
    if (method === 'POST') id = (await a.pinboards())[0].id

    await pull(a)
    await pull(b)
    expect(await pinboardNamed(a, id)).toBe(name)
    expect(await pinboardNamed(b, id)).toBe(name)
    expect(account().pinboards.some((p) => p.id === id)).toBe(name !== undefined)
    expect(await a.outbox()).toEqual([])
  })

  // One outbox row guards every change of a pinboard: another request that
  // settles while a rename is out must leave it.
  it.each<[string, boolean]>([
    ['the service answers an earlier rename', false],
    ['the outbox replays an earlier rename', true],
  ])('a pinboard renamed while %s keeps its outbox row until the rename is sent', async (_case, replayed) => {
    const [a, b] = [await device('a'), await device('b')]
    const board = await a.createPinboard('Before')
    const path = `/api/pinboards/${board.id}`
    if (replayed) {
      cloud.control.fail({ method: 'PUT', path, status: 500 })
      await a.renamePinboard(board.id, 'First')
      expect((await a.outbox()).map((o) => o.kind)).toEqual(['pinboard_upsert'])
    }
    // The earlier request is answered; the rename leaves, and the program
    // quits before any answer.
    cloud.control.clearRequests()
    cloud.control.fail({ method: 'PUT', path, delayMs: 300 })
    cloud.control.fail({ method: 'PUT', path, drop: true, delayMs: 1000 })
    const earlier = replayed ? a.engine.drainDirtyQueue() : a.engine.updateRemotePinboard({ ...board, name: 'First' })
    await requestArrived('PUT', path)
    const renaming = a.renamePinboard(board.id, 'Second')
    await requestArrived('PUT', path, 2)
    await earlier
    await a.restart()
    await renaming.catch(() => {})

    await pull(a)
    await pull(b)
    expect(await pinboardNamed(b, board.id)).toBe('Second')
    expect(await a.outbox()).toEqual([])
  })

  it('a deletion the other device already made ends without an outbox row', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = await a.copyText('deleted twice')
    await push(a)
    await pull(b)
    await b.deleteItem(copy)
    await a.deleteItem(copy)
    expect(await a.outbox()).toEqual([])
  })

  it('a file whose download failed keeps only its name, and is never read from the receiving disk', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const plan = a.writeFile('Documents/plan.pdf', new Uint8Array([37, 80, 68, 70, 1, 2]))
    const doc = await a.copyFiles([plan])
    await push(a)
    cloud.control.fail({ method: 'GET', path: '/api/storage/*', status: 503 })
    // The sender's path exists on this machine, as it may on the receiver's.
    await pull(b)
    const named = (await b.item(doc))!
    expect(named.content_text).toBe('["plan.pdf"]')
    expect(named.image_path ?? null).toBeNull()

    const board = await b.createPinboard('Docs')
    await b.pin(doc, board.id)
    await push(b)
    expect(fileReads(b)).toEqual([])
    expect(account().files[doc]).toBeDefined()
  })
})

describe('joining an account', () => {
  it('into an empty account: pinboards first, then the items, then their pinboards', async () => {
    const a = await device('a', { syncOff: true })
    const board = await a.createPinboard('Recipes')
    const loose = await a.copyText('loose')
    const pinned = await a.copyText('pinned')
    await a.pin(pinned, board.id)
    await a.start()
    await a.engine.fullSync()
    await a.engine.idle()
    expect(account().pinboards.map((p) => p.id)).toEqual([board.id])
    expect(account().items.map((i) => i.id).sort()).toEqual([loose, pinned].sort())
    expect(account().items.find((i) => i.id === pinned)?.pinboard_id).toBe(board.id)

    const b = await device('b', { syncOff: true })
    const elsewhere = await b.copyText('already synced elsewhere')
    await b.core.invoke('mark_item_synced', { id: elsewhere })
    await b.start()
    await b.engine.fullSync()
    expect((await ids(b)).sort()).toEqual([loose, pinned].sort())
    expect((await b.item(pinned))?.pinboard_id).toBe(board.id)
    expect(await pinboardNamed(b, board.id)).toBe('Recipes')
  })

  it('fails when its pull fails, instead of passing for a device that joined', async () => {
    const a = await device('a')
    await a.copyText('in the account')
    await push(a)
    const b = await device('b')
    cloud.control.fail({ method: 'GET', path: '/api/sync', status: 503, times: 1 })
    await expect(b.engine.fullSync()).rejects.toThrow('Server error (503)')
    await b.engine.fullSync()
    expect((await b.snapshot()).items.map((i) => i.text)).toEqual(['in the account'])
  })

  it('into a filled account: pushes what is pending, keeps what it sent, and pulls everything from the start', async () => {
    const a = await device('a')
    const theirs = [] as string[]
    for (const n of [1, 2, 3, 4, 5]) theirs.push(await a.copyText(`a${n}`))
    await push(a)

    const b = await device('b', { syncOff: true })
    const mine = [] as string[]
    for (const n of [1, 2, 3]) mine.push(await b.copyText(`b${n}`))
    await b.core.invoke('update_setting', { key: 'last_sync_timestamp', value: '999' })
    await b.start()
    await b.engine.fullSync()
    const all = [...theirs, ...mine].sort()
    expect((await ids(b)).sort()).toEqual(all)
    expect(account().items.map((i) => i.id).sort()).toEqual(all)
    // The account holds what b sent as b has it: none of it left b on the way.
    expect(b.calls.some((c) => c.command === 'wipe_all_data' || c.command === 'delete_synced_item')).toBe(false)
  })

  it.each([
    ['the push request fails', { method: 'POST', path: '/api/sync/push', status: 500, times: 5 }, 2],
    ['an item is refused', { method: 'POST', path: '/api/sync/push', status: 200, body: { results: [{ ok: false, error: 'no' }] } }, 2],
  ])('stops and deletes nothing when %s', async (_case, fault, unsent) => {
    const a = await device('a')
    await a.copyText('already there')
    await push(a)

    const b = await device('b', { syncOff: true })
    const pic = await b.copyImage(pngPicture(2))
    const picFile = readFileSync((await b.item(pic))!.image_path!)
    const text = await b.copyText('not sent yet')
    await b.start()
    cloud.control.fail(fault)
    await expect(b.engine.fullSync()).rejects.toThrow(fullSyncStoppedMessage(unsent))
    expect(b.calls.some((c) => c.command === 'wipe_all_data')).toBe(false)
    expect(await pending(b, pic)).toBe(true)
    expect(await b.item(text)).not.toBeNull()
    expect(readdirSync(b.imagesDir)).toHaveLength(1)

    cloud.control.clearFaults()
    await b.engine.fullSync()
    expect(await ids(b)).toHaveLength(3)
    // The picture copied here kept its file: nothing came down again.
    const after = (await b.item(pic))!.image_path!
    expect(readdirSync(b.imagesDir)).toEqual([basename(after)])
    expect(readFileSync(after)).toEqual(picFile)
  })

  it('keeps what exists only on this device, with its files, and says what stays', async () => {
    const a = await device('a')
    await a.copyText('already there')
    await push(a)

    const b = await device('b', { uploadSizeLimit: 4, syncOff: true })
    const picture = await b.copyImage(pngPicture(3))
    const big = (await b.item(picture))!.image_path!
    const bigBytes = readFileSync(big)
    const board = await b.createPinboard('Albums')
    const songs = await b.copyFiles([b.writeFile('Music/a.mp3', new Uint8Array([1])), b.writeFile('Music/b.mp3', new Uint8Array([2]))])
    await b.pin(songs, board.id)
    const huge = await b.copyText('x'.repeat(16 * 1024 * 1024 + 1))
    const sent = await b.copyText('goes up')
    await b.start()
    await b.engine.fullSync()

    expect(await b.item(picture)).toMatchObject({ image_path: big })
    expect(readFileSync(big)).toEqual(bigBytes)
    expect(await b.item(songs)).toMatchObject({ pinboard_id: board.id })
    expect(await pinboardNamed(b, board.id)).toBe('Albums')
    // Each read of the long text takes the core a second or more: once.
    expect((await b.pendingIds()).sort()).toEqual([songs, huge].sort())
    // What the account does not hold is told once or again (a debounced
    // push may run beside the join): the sync store keeps each id once. The
    // picture's record is in the account, without its file.
    expect([...new Set(b.events.oversized)].sort()).toEqual([songs, huge].sort())
    expect(account().items.map((i) => i.id)).not.toContain(huge)
    expect(account().items.map((i) => i.id)).toContain(sent)
    expect(await b.core.invoke('get_clipboard_stats')).toMatchObject({ total: 5 })
  }, 120_000)

  it('keeps a pinboard whose creation waits in the outbox and sends it, while one the account deleted goes', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const dropped = await a.createPinboard('Deleted on A')
    await a.copyText('already there')
    await push(a)
    await pull(b)
    await a.deletePinboard(dropped.id)

    cloud.control.fail({ method: 'POST', path: '/api/pinboards', status: 503, times: 2 })
    cloud.control.fail({ method: 'PUT', path: /^\/api\/pinboards\//, status: 503, times: 1 })
    const waiting = await b.createPinboard('Made offline')
    await b.engine.drainDirtyQueue()
    expect((await b.outbox())[0]).toMatchObject({ kind: 'pinboard_upsert', attempts: 1 })

    await b.engine.fullSync()
    expect((await b.pinboards()).map((p) => p.id)).toEqual([waiting.id])
    expect(account().pinboards.map((p) => p.id)).toEqual([waiting.id])
  })

  it('a picture whose upload keeps failing does not stop it: the picture stays with its file and goes up later', async () => {
    const a = await device('a')
    await a.copyText('already there')
    await push(a)

    const b = await device('b', { syncOff: true })
    const pic = await b.copyImage(pngPicture(4))
    const path = (await b.item(pic))!.image_path!
    const bytes = readFileSync(path)
    await b.start()
    cloud.control.fail({ method: 'PUT', path: '/api/storage/*', status: 503 })
    await b.engine.fullSync()
    expect(await b.item(pic)).toMatchObject({ image_path: path })
    expect(await pending(b, pic)).toBe(true)
    expect(readFileSync(path)).toEqual(bytes)
    expect(b.engine.uploadRetries.has(pic)).toBe(true)

    b.engine.queueItemForPush(pic)
    await push(b)
    expect(account().files[pic]).toBeDefined()
    expect(await pending(b, pic)).toBe(false)
  })

  // A favours an item; B, not having pulled that, titles it and sends its
  // older favourite with the title; A then runs Full resync, which settles
  // A's copy with the account's, or (A last joined another account) drops
  // it for the account's.
  it.each([
    ['', false],
    [', also through a crash right after it dropped them', true],
  ])('keeps the changes made here that another device sent back older meanwhile%s', async (_case, crash) => {
    const a = await device('a')
    const b = await device('b')
    const id = await a.copyText('favourited on A, titled on B')
    await push(a)
    await pull(b)
    await a.toggleFavorite(id)
    await push(a)
    await b.setTitle(id, 'Titled on B')
    await push(b)

    if (crash) {
      await a.core.invoke('update_setting', { key: 'sync_joined', value: 'user-elsewhere' })
      a.crashAfter('wipe_all_data')
      await a.engine.fullSync().catch(() => {})
      expect(a.core.running).toBe(false)
      await a.restart()
      await a.engine.idle()
    } else {
      await a.engine.fullSync()
    }
    await push(a)
    await pull(b)
    for (const d of [a, b]) {
      expect(await d.item(id)).toMatchObject({ is_favorite: true, title: 'Titled on B' })
    }
    expect(await pending(a, id)).toBe(false)
  })

  it('sets the cursor back before it deletes anything, so a crash in between still pulls everything', async () => {
    const a = await device('a')
    const theirs = await a.copyText('from A')
    await push(a)

    const b = await device('b', { syncOff: true })
    await b.core.invoke('update_setting', { key: 'last_sync_timestamp', value: '999' })
    const old = await b.copyText('old')
    await b.core.invoke('mark_item_synced', { id: old })
    await b.start()
    // B last joined another account, whose copy the join drops before its
    // pull; the program ends right after the wipe, before the join sets
    // anything.
    await b.core.invoke('update_setting', { key: 'sync_joined', value: 'user-elsewhere' })
    b.crashAfter('wipe_all_data')
    await b.engine.fullSync().catch(() => {})
    expect(b.core.running).toBe(false)

    await b.restart()
    expect(await b.setting('last_sync_timestamp')).toBe(String(account().cursor))
    expect((await b.item(theirs))?.content_text).toBe('from A')
    expect(await b.item(old)).toBeNull()
  })

  // Into the account it joined last, the device's copy stays through the
  // join's pull (a key replaced elsewhere before it would otherwise leave
  // the clips nowhere): what the account no longer holds goes only once a
  // pull has read the whole account.
  it('into the account it joined last, lets go of what the account lacks only after a pull that read it all', async () => {
    const a = await device('a')
    const theirs = await a.copyText('from A')
    await push(a)
    const b = await device('b', { syncOff: true })
    const old = await b.copyText('old')
    await b.core.invoke('mark_item_synced', { id: old })
    await b.start()

    cloud.control.fail({ method: 'GET', path: '/api/sync', status: 503, times: 1 })
    await expect(b.engine.fullSync()).rejects.toThrow()
    expect(b.calls.some((c) => c.command === 'wipe_all_data' || c.command === 'delete_synced_item')).toBe(false)
    expect((await b.item(old))?.content_text).toBe('old')

    await b.engine.fullSync()
    expect((await b.item(theirs))?.content_text).toBe('from A')
    expect(await b.item(old)).toBeNull()
  })
})

describe('changes made while sync works on the same item', () => {
  it('an edit made while its item is being pushed is sent, and no pull brings the old version back', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = await a.copyText('draft')
    await a.setTitle(copy, 'Old')
    await pushWhile(a, () => a.setTitle(copy, 'New'))
    expect(await pending(a, copy)).toBe(true)
    await pull(a)
    expect((await a.item(copy))?.title).toBe('New')
    await push(a)
    await pull(b)
    expect((await b.item(copy))?.title).toBe('New')
    expect(await pending(a, copy)).toBe(false)
  })

  it('an edit made while a duplicate is being adopted is sent under the adopted id', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const first = await a.copyText('same words')
    await push(a)
    const second = await b.copyText('same words')
    await pushWhile(b, () => b.setTitle(second, 'Named on B'))
    await push(b)
    await pull(a)
    expect((await a.item(first))?.title).toBe('Named on B')
    expect(await b.item(first)).toMatchObject({ title: 'Named on B' })
    expect(await pending(b, first)).toBe(false)
  })

  it('an edit made while a pull applies the same item wins over the pulled version', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = await a.copyText('shared')
    await a.setTitle(copy, 'v1')
    await push(a)
    await pull(b)
    await a.setTitle(copy, 'v2 from A')
    await push(a)

    let edited = false
    b.faults.before = async (command, args) => {
      if (command === 'get_clipboard_item' && args.id === copy && !edited) {
        edited = true
        await b.toggleFavorite(copy)
      }
    }
    await pull(b)
    b.faults.before = null
    expect(await b.item(copy)).toMatchObject({ title: 'v1', is_favorite: true })
    await push(b)
    await pull(a)
    expect((await a.item(copy))?.is_favorite).toBe(true)
  })

  it.each([
    ['a new item, whose deletion meets a 404', false],
    ['an item the service already held', true],
  ])('a deletion that overtakes the push of %s stays deleted everywhere', async (_case, heldBefore) => {
    const [a, b] = [await device('a'), await device('b')]
    const copy = await a.copyText('short-lived')
    if (heldBefore) {
      await push(a)
      await a.setTitle(copy, 'edited')
    }
    await pushWhile(a, () => a.deleteItem(copy))
    await a.engine.idle()
    expect(account().items.map((i) => i.id)).not.toContain(copy)
    await pull(a)
    await pull(b)
    expect(await a.item(copy)).toBeNull()
    expect(await b.item(copy)).toBeNull()
  })
})

describe('attachments and the service', () => {
  it('a retitled file item whose download failed keeps its file reachable for other devices', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const doc = await a.copyFiles([a.writeFile('Documents/plan.pdf', new Uint8Array([37, 80, 68, 70, 1, 2]))])
    await push(a)
    cloud.control.fail({ method: 'GET', path: '/api/storage/*', status: 503 })
    await pull(b)
    await b.setTitle(doc, 'The plan')
    await push(b)
    expect(account().items.find((i) => i.id === doc)?.has_image).toBe(true)

    const c = await device('c')
    await pull(c)
    const onC = (await c.item(doc))!
    expect(onC.title).toBe('The plan')
    expect(readFileSync(onC.image_path!)).toEqual(Buffer.from([37, 80, 68, 70, 1, 2]))
  })

  it('a file a pull could not fetch comes at a later pull once due, also after a restart', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const pic = await a.copyImage(pngPicture(7))
    const doc = await a.copyFiles([a.writeFile('Documents/plan.pdf', new Uint8Array([37, 80, 68, 70, 7]))])
    await push(a)
    cloud.control.fail({ method: 'GET', path: '/api/storage/*', status: 429, times: 2 })
    await pull(b)
    expect((await b.item(pic))!.image_path ?? null).toBeNull()
    expect((await b.item(doc))!.image_path ?? null).toBeNull()

    // Not due yet: the next minute's pull leaves the service alone.
    cloud.control.clearRequests()
    await pull(b)
    expect(cloud.control.requests.filter((r) => r.path.startsWith('/api/storage/'))).toEqual([])

    await b.restart()
    await b.engine.idle()
    for (const id of [pic, doc]) {
      const [there, here] = [(await a.item(id))!, (await b.item(id))!]
      expect(readFileSync(here.image_path!)).toEqual(readFileSync(there.image_path!))
      expect(await pending(b, id)).toBe(false)
    }
    expect(JSON.parse((await b.item(doc))!.content_text!)).toEqual([(await b.item(doc))!.image_path])
  })

  it('a file that reaches the account after its record comes at a later pull', async () => {
    const [a, b] = [await device('a'), await device('b')]
    cloud.control.fail({ method: 'PUT', path: '/api/storage/*', status: 503 })
    const pic = await a.copyImage(pngPicture(8))
    await push(a)
    expect(account().files[pic]).toBeUndefined()
    await pull(b)
    expect((await b.item(pic))!.image_path ?? null).toBeNull()

    for (const retry of a.engine.uploadRetries.values()) retry.dueAt = 0
    await pull(a)
    await a.engine.idle()
    expect(account().files[pic]).toBeDefined()
    for (const retry of b.engine.downloadRetries.values()) retry.dueAt = 0
    await pull(b)
    const [there, here] = [(await a.item(pic))!, (await b.item(pic))!]
    expect(readFileSync(here.image_path!)).toEqual(readFileSync(there.image_path!))
  })

  it('a device does not download its own attachments again', async () => {
    const a = await device('a')
    const pic = await a.copyImage(pngPicture(5))
    const before = (await a.item(pic))!
    const files = readdirSync(a.imagesDir)
    await push(a)
    cloud.control.clearRequests()
    await pull(a)
    expect(cloud.control.requests.filter((r) => r.path.startsWith('/api/storage/'))).toEqual([])
    expect(await a.item(pic)).toMatchObject({ image_path: before.image_path, thumbnail_base64: before.thumbnail_base64 })
    expect(readdirSync(a.imagesDir)).toEqual(files)
  })

  it('uploads the file of an item the service answers as a duplicate of itself', async () => {
    const a = await device('a')
    cloud.control.fail({ method: 'PUT', path: '/api/storage/*', status: 503 })
    const pic = await a.copyImage(pngPicture(6))
    await push(a)
    expect(account().files[pic]).toBeUndefined()

    cloud.control.setDedupRepeat(true)
    a.engine.queueItemForPush(pic)
    await push(a)
    expect(account().files[pic]).toBeDefined()
    expect(await pending(a, pic)).toBe(false)
  })

  it('creates a pinboard on the service once, however many of its items are pushed', async () => {
    const a = await device('a')
    const board = await a.createPinboard('Work')
    for (const text of ['one', 'two']) {
      const id = await a.copyText(text)
      await push(a)
      await a.pin(id, board.id)
      await push(a)
    }
    expect(cloud.control.requests.filter((r) => r.method === 'POST' && r.path === '/api/pinboards')).toHaveLength(1)
    expect(await a.outbox()).toEqual([])
  })
})

describe('a pull page larger than the client reads whole', () => {
  const saved = { ...api.apiLimits }
  afterEach(() => Object.assign(api.apiLimits, saved))

  it('moves the pulls on: the page arrives in parts, a record over the limit is refused, later pages follow', async () => {
    const a = await device('a')
    const items = [] as string[]
    for (let n = 0; n < 12; n++) items.push(await a.copyText(`${n} ${'w'.repeat(900)}`))
    await a.copyText('b'.repeat(6000))
    const gone = await a.copyText('deleted later')
    await push(a)
    await a.deleteItem(gone)
    // A service that pages by count only: 10 changes a page, whatever their size.
    cloud.control.setPageBytes(Infinity)
    cloud.control.setPageSize(10)

    Object.assign(api.apiLimits, { jsonReplyBytes: 6_000, pullRecordChars: 4_000 })
    const b = await device('b')
    cloud.control.clearRequests()
    await pull(b)
    expect(b.engine.lastPullError).toBeNull()
    expect((await ids(b)).sort()).toEqual([...items].sort())
    expect(await b.setting('last_sync_timestamp')).toBe(String(account().cursor))
    const sinces = cloud.control.requests.filter((r) => r.path === '/api/sync').map((r) => r.query.since)
    expect(new Set(sinces).size).toBeLessThan(sinces.length)

    // What follows arrives at the next pull as usual.
    await a.copyText('later')
    await push(a)
    await pull(b)
    expect((await b.snapshot()).items.some((i) => i.text === 'later')).toBe(true)
  })

  // The pull applies a page's pinboards before its items, but the page read
  // in parts, or paged by the order of changes, may bring an item before the
  // pinboard it is on.
  it.each<[string, (a: SimulatedDevice, board: string) => Promise<void>]>([
    ['later in a page read in parts', async () => void Object.assign(api.apiLimits, { jsonReplyBytes: 1_500 })],
    [
      'on a later page',
      async (a, board) => {
        await a.renamePinboard(board, 'Projects')
        cloud.control.setPageSize(1)
      },
    ],
  ])('an item whose pinboard comes %s ends on that pinboard', async (_when, arrange) => {
    const a = await device('a')
    const board = await a.createPinboard('Work')
    const copy = await a.copyText(`on the board ${'w'.repeat(1_000)}`)
    await a.pin(copy, board.id)
    await push(a)
    await arrange(a, board.id)

    const b = await device('b')
    await pull(b)
    expect(b.engine.lastPullError).toBeNull()
    expect((await b.item(copy))?.pinboard_id).toBe(board.id)
    expect(await pending(b, copy)).toBe(false)
    // And it stays there: the account, and the device that pinned it, agree.
    await pull(b)
    await pull(a)
    expect((await b.item(copy))?.pinboard_id).toBe(board.id)
    expect((await a.item(copy))?.pinboard_id).toBe(board.id)
    expect(account().items.find((r) => r.id === copy)?.pinboard_id).toBe(board.id)
  })

  it('an item titled here before its pinboard comes is not taken off the pinboard', async () => {
    const [a, b] = [await device('a'), await device('b')]
    const board = await a.createPinboard('Work')
    const copy = await a.copyText(`on the board ${'w'.repeat(1_000)}`)
    await push(a)
    await a.pin(copy, board.id)
    await push(a)
    expect(await a.outbox()).toEqual([])
    expect(await pending(a, copy)).toBe(false)

    // B titles the item between the read that brings it and the one that
    // brings its pinboard; its push must not say the item left the pinboard.
    Object.assign(api.apiLimits, { jsonReplyBytes: 1_500 })
    cloud.control.fail({ method: 'GET', path: '/api/sync', delayMs: 600, times: 2 })
    const pulling = b.engine.pullChanges()
    for (let i = 0; i < 500 && !(await b.item(copy)); i++) await new Promise((resolve) => setTimeout(resolve, 5))
    await b.setTitle(copy, 'mine')
    await pulling
    expect(await pinboardNamed(b, board.id)).toBe('Work')
    await push(b)
    await pull(a)
    await pull(b)
    for (const d of [a, b]) expect(await d.item(copy)).toMatchObject({ title: 'mine', pinboard_id: board.id })
    expect(account().items.find((r) => r.id === copy)?.pinboard_id).toBe(board.id)
  })
})
