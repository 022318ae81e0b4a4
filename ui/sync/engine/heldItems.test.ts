// @vitest-environment node
// What a device holds of an item stays through sync: the file list of a file
// copied here, a pinned item copied again, where each item was copied (its
// source application, and this device or another) through pulled edits and a
// full resync. Two simulated devices signed in to one account of the fake
// cloud service, over loopback HTTP.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../api/apiClient'
import { uiLogger } from '../../platform/logger'
import { installTestKey, simulatedDevice, type SimulatedDevice } from '../../tests/doubles/simulatedDevice'

const USER = 'user-held'

let cloud: FakeCloud
let devices: SimulatedDevice[] = []

beforeAll(async () => {
  cloud = await startFakeCloud()
  vi.stubGlobal('window', { __TANDRELL_CONFIG__: { syncApiUrl: cloud.url } })
  const token = cloud.control.mintToken(USER)
  api.setAccessTokenProvider(async () => token)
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

async function twoDevices(): Promise<[SimulatedDevice, SimulatedDevice]> {
  for (const name of ['a', 'b']) {
    const d = simulatedDevice(name, api)
    devices.push(d)
    await d.start()
  }
  return [devices[0], devices[1]]
}

// What the push debounce would send two seconds later, sent now.
async function push(d: SimulatedDevice): Promise<void> {
  await d.engine.idle()
  await d.engine.pushBatch()
  await d.engine.idle()
}

async function pull(d: SimulatedDevice): Promise<void> {
  await d.engine.idle()
  await d.engine.pullChanges()
  await d.engine.idle()
}

const account = () => cloud.control.account(USER)!

describe('an item another device changed', () => {
  it('a file copied here keeps its own path and takes the title and favourite set elsewhere', async () => {
    const [a, b] = await twoDevices()
    const stored = `${a.core.imagesDir}/copy-of-plan.pdf`
    a.core.files.set(stored, new Uint8Array([37, 80, 68, 70]))
    const own = '["/home/a/Documents/plan.pdf"]'
    const doc = a.core.copy({ content_type: 'documents', content_text: own, image_path: stored, file_size: 4 })
    a.engine.queueItemForPush(doc.id)
    await push(a)
    await pull(b)
    b.core.toggleFavorite(doc.id)
    b.core.retitle(doc.id, 'Plan')
    b.engine.queueItemForPush(doc.id)
    await push(b)

    await pull(a)
    expect(a.core.items.get(doc.id)).toMatchObject({ is_favorite: true, title: 'Plan', content_text: own, image_path: stored })
    // The list the core is handed is the one its row holds, which it takes;
    // no other path of this disk.
    const updates = a.core.calls.filter((c) => c.command === 'update_synced_item')
    expect(updates.map((c) => (c.args.item as { content_text: string }).content_text)).toEqual([own])
  })

  it('keeps where the item was copied', async () => {
    const [a, b] = await twoDevices()
    const copy = a.core.copy({ content_text: 'from the editor', source_app: 'Editor', source_app_icon: 'editor-icon' })
    a.engine.queueItemForPush(copy.id)
    await push(a)
    await pull(b)
    b.core.retitle(copy.id, 'Noted on B')
    b.engine.queueItemForPush(copy.id)
    await push(b)

    await pull(a)
    await pull(b)
    expect(a.core.items.get(copy.id)).toMatchObject({ title: 'Noted on B', source_app: 'Editor', source_app_icon: 'editor-icon' })
    expect(a.core.items.get(copy.id)?.device_id ?? null).toBeNull()
    expect(b.core.items.get(copy.id)?.device_id).toBe(a.id)
  })
})

describe('a pinned item copied again', () => {
  it('keeps its pinboard, title and favourite on every device, and the copy goes', async () => {
    const [a, b] = await twoDevices()
    const board = a.core.createPinboard('Kept')
    await a.engine.pushPinboard(board)
    const pinned = a.core.copy({ content_text: 'pinned words', pinboard_id: board.id, title: 'Pinned', is_favorite: true })
    a.engine.queueItemForPush(pinned.id)
    await push(a)
    await pull(b)

    // The capture keeps the pinned item and adds the copy to the history.
    const again = a.core.copy({ content_text: 'pinned words' })
    a.engine.queueItemForPush(again.id)
    await push(a)
    await push(a)
    await pull(b)

    const kept = { pinboard_id: board.id, title: 'Pinned', is_favorite: true }
    expect([...a.core.items.keys()]).toEqual([pinned.id])
    expect(a.core.items.get(pinned.id)).toMatchObject({ ...kept, sync_status: 'synced' })
    expect(a.events.deletedItems).toEqual([again.id])
    expect(account().items).toEqual([expect.objectContaining({ id: pinned.id, pinboard_id: board.id, is_favorite: true })])
    expect([...b.core.items.keys()]).toEqual([pinned.id])
    expect(b.core.items.get(pinned.id)).toMatchObject(kept)
  })
})

describe('a full resync', () => {
  it("gives this device's clips back their source, and every clip the device it was copied on", async () => {
    const [a, b] = await twoDevices()
    const mine = a.core.copy({ content_text: 'copied here', source_app: 'Editor', source_app_icon: 'editor-icon' })
    a.engine.queueItemForPush(mine.id)
    await push(a)
    const theirs = b.core.copy({ content_text: 'copied on b' })
    b.engine.queueItemForPush(theirs.id)
    await push(b)
    await pull(a)
    // Changed here last: the account's record names this device.
    a.core.retitle(theirs.id, 'Renamed on A')
    a.engine.queueItemForPush(theirs.id)
    await push(a)

    await a.engine.fullSync()
    expect(a.core.calls.some((c) => c.command === 'wipe_all_data')).toBe(true)
    expect(a.core.items.get(mine.id)).toMatchObject({ source_app: 'Editor', source_app_icon: 'editor-icon' })
    expect(a.core.items.get(mine.id)?.device_id ?? null).toBeNull()
    expect(a.core.items.get(theirs.id)).toMatchObject({ title: 'Renamed on A', device_id: b.id })
  })
})
