// @vitest-environment node
// What a device holds of an item stays through sync: the file list of a file
// copied here, a pinned item copied again, and where each item was copied
// (its source application, and this device or another) through pulled edits
// and a full resync. Two devices, each the real core with its own engine, on
// one account of the fake cloud service.
import { describe, expect, it } from 'vitest'
import type { ClipboardItem } from '../../history/stores/types'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'
import { pull, push, requestArrived, useSyncAccount } from '../../tests/doubles/syncAccount'

const account = useSyncAccount()
const { device, held } = account

const editor = { program: '/usr/bin/gedit', desktopName: 'Text Editor', icon: true }

async function twoDevices() {
  return [await device('a'), await device('b')] as const
}

describe('an item another device changed', () => {
  it('a file copied here keeps its own path and takes the title and favourite set elsewhere', async () => {
    const [a, b] = await twoDevices()
    const plan = a.writeFile('Documents/plan.pdf', new Uint8Array([37, 80, 68, 70, 1, 2]))
    const doc = await a.copyFiles([plan])
    const copied = await a.item(doc)
    await push(a)
    await pull(b)
    await b.toggleFavorite(doc)
    await b.setTitle(doc, 'Plan')
    await push(b)

    await pull(a)
    expect(await a.item(doc)).toMatchObject({
      is_favorite: true,
      title: 'Plan',
      content_text: JSON.stringify([plan]),
      image_path: copied!.image_path,
    })
    expect(await a.pendingIds()).toEqual([])
  })

  it('keeps where the item was copied', async () => {
    const [a, b] = await twoDevices()
    const copy = await a.copyText('from the editor', editor)
    const source = await a.item(copy)
    expect(source?.source_app).toBeTruthy()
    await push(a)
    await pull(b)
    await b.setTitle(copy, 'Noted on B')
    await push(b)

    await pull(a)
    await pull(b)
    expect(await a.item(copy)).toMatchObject({
      title: 'Noted on B',
      source_app: source!.source_app,
      source_app_icon: source!.source_app_icon,
    })
    expect((await a.item(copy))?.device_id ?? null).toBeNull()
    expect((await b.item(copy))?.device_id).toBe(a.id)
  })
})

describe('a pinned item copied again', () => {
  it('keeps its pinboard, title and favourite on every device, and the copy goes', async () => {
    const [a, b] = await twoDevices()
    const board = await a.createPinboard('Kept')
    const pinned = await a.copyText('pinned words')
    await a.setTitle(pinned, 'Pinned')
    await a.toggleFavorite(pinned)
    await a.pin(pinned, board.id)
    await push(a)
    await pull(b)

    // The capture keeps the pinned item and adds the copy to the history.
    const again = await a.copyText('pinned words')
    expect(again).not.toBe(pinned)
    await push(a)
    await push(a)
    await pull(b)

    const kept = { pinboard_id: board.id, title: 'Pinned', is_favorite: true }
    for (const d of [a, b]) {
      expect((await d.snapshot()).items.map((i) => i.id)).toEqual([pinned])
      expect(await d.item(pinned)).toMatchObject(kept)
    }
    expect(a.events.deletedItems).toEqual([again])
    expect(await a.pendingIds()).toEqual([])
    expect(held().items).toEqual([expect.objectContaining({ id: pinned, pinboard_id: board.id, is_favorite: true })])
  })
})

describe('a text copied again that this device holds on no pinboard', () => {
  // The capture replaces the loose item with a new one, titled as new: that
  // copy is the user's latest word on the text everywhere, under the id the
  // account holds it by, and keeps where it was copied on the copying device.
  async function copyEverywhere(a: SimulatedDevice, b: SimulatedDevice, id: string, copied: ClipboardItem) {
    for (const d of [a, b]) {
      expect((await d.snapshot()).items.map((i) => i.id)).toEqual([id])
      expect((await d.item(id))?.title).toBe(copied.title)
      expect(await d.pendingIds()).toEqual([])
    }
    expect(await a.item(id)).toMatchObject({ source_app: copied.source_app, source_app_icon: copied.source_app_icon })
  }

  it('the copy made here wins over the title given on another device', async () => {
    const [a, b] = await twoDevices()
    const first = await b.copyText('a note')
    await b.setTitle(first, 'Titled on B')
    await push(b)
    await pull(a)
    expect((await a.item(first))?.title).toBe('Titled on B')

    const again = await a.copyText('a note', editor)
    const copied = (await a.item(again))!
    await push(a)
    await pull(b)
    await pull(a)

    await copyEverywhere(a, b, first, copied)
  })

  it('copied again while the titled one is being sent, the copy stays and keeps where it was copied', async () => {
    const [a, b] = await twoDevices()
    const first = await a.copyText('the plan', editor)
    await a.setTitle(first, 'Plan')
    const { cloud } = account
    cloud.control.clearRequests()
    cloud.control.fail({ method: 'POST', path: '/api/sync/push', delayMs: 300 })
    const pushing = a.engine.pushBatch()
    await requestArrived(cloud, 'POST', '/api/sync/push')
    const again = await a.copyText('the plan', editor)
    const copied = (await a.item(again))!
    await pushing
    // The pull brings the titled one back, as the service holds it, and
    // sends the copy, which the service takes as that item.
    await pull(a)
    await pull(b)

    await copyEverywhere(a, b, first, copied)
  })
})

describe('a full resync', () => {
  it("gives this device's clips back their source, and every clip the device it was copied on", async () => {
    const [a, b] = await twoDevices()
    const mine = await a.copyText('copied here', editor)
    const source = await a.item(mine)
    await push(a)
    const theirs = await b.copyText('copied on b')
    await push(b)
    await pull(a)
    // Changed here last: the account's record names this device.
    await a.setTitle(theirs, 'Renamed on A')
    await push(a)

    await a.fullSync()
    // The account's data settles with this device's copy, which stays.
    expect(a.calls.some((c) => c.command === 'wipe_all_data' || c.command === 'delete_synced_item')).toBe(false)
    expect(await a.item(mine)).toMatchObject({ source_app: source!.source_app, source_app_icon: source!.source_app_icon })
    expect((await a.item(mine))?.device_id ?? null).toBeNull()
    expect(await a.item(theirs)).toMatchObject({ title: 'Renamed on A', device_id: b.id })
    expect((await a.core.invoke<{ local_clips: number }>('get_clipboard_stats')).local_clips).toBe(1)
  })

  // A join from another account drops this device's copy before its pull
  // brings the account's back: where the clips were copied must outlive the
  // program in between. Into the account it joined last, the copy stays
  // through the pull, and through a failed one.
  const interruptions: Array<[string, (a: SimulatedDevice) => Promise<void>]> = [
    [
      'the program ends right after the drop',
      async (a) => {
        await a.core.invoke('update_setting', { key: 'sync_joined', value: 'user-elsewhere' })
        a.crashAfter('wipe_all_data')
        await a.fullSync().catch(() => {})
        expect(a.core.running).toBe(false)
      },
    ],
    [
      "the join's pull fails and the program is quit",
      async (a) => {
        account.cloud.control.fail({ method: 'GET', path: '/api/sync', drop: true })
        await expect(a.fullSync()).rejects.toThrow()
      },
    ],
  ]

  it.each(interruptions)('keeps where the clips copied here came from when %s', async (_, interrupt) => {
    const a = await device('a')
    const mine = await a.copyText('copied here', editor)
    const source = await a.item(mine)
    await push(a)
    await interrupt(a)

    // The start pulls from the beginning, as the join set it.
    await a.restart()
    expect(await a.item(mine)).toMatchObject({ source_app: source!.source_app, source_app_icon: source!.source_app_icon })
    expect((await a.item(mine))?.device_id ?? null).toBeNull()
    expect(await a.stateRows('origins')).toEqual([])
  })

  it('keeps them when another account signs in, for when the device comes back to this one', async () => {
    const a = await device('a')
    const mine = await a.copyText('copied here', editor)
    await push(a)
    await a.engine.useAccount('one')
    // Last joined to another account: the join drops a's copy first.
    await a.core.invoke('update_setting', { key: 'sync_joined', value: 'user-elsewhere' })
    account.cloud.control.fail({ method: 'GET', path: '/api/sync', drop: true })
    await expect(a.fullSync()).rejects.toThrow()
    expect(await a.stateRows('origins')).toContain(mine)

    await a.engine.useAccount('two')
    expect(await a.stateRows('origins')).toContain(mine)
  })
})
