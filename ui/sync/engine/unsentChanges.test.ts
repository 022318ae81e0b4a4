// @vitest-environment node
// What the user did on a device and the service has not confirmed stays
// done, whatever a pull brings meanwhile: through a quit, a refused replay,
// a Full resync and another device's changes of the same thing. Two devices
// (the real core each) on one account of the loopback cloud fake.
import { describe, expect, it } from 'vitest'
import type { Pinboard } from '../../history/stores/types'
import { pull, push, useSyncAccount } from '../../tests/doubles/syncAccount'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'

const account = useSyncAccount()

async function shared(a: SimulatedDevice, b: SimulatedDevice, text: string): Promise<string> {
  const id = await a.copyText(text)
  await push(a)
  await pull(b)
  expect(await b.item(id)).not.toBeNull()
  return id
}

async function sharedPinboard(a: SimulatedDevice, b: SimulatedDevice, name: string): Promise<Pinboard> {
  const board = await a.createPinboard(name)
  await a.engine.idle()
  await pull(b)
  expect((await b.pinboards()).map((p) => p.id)).toContain(board.id)
  return board
}

const heldPinboard = (id: string) => account.held().pinboards.find((p) => p.id === id)

async function boardOn(d: SimulatedDevice, id: string): Promise<Pinboard | undefined> {
  return (await d.pinboards()).find((p) => p.id === id)
}

describe('a deletion the service has not confirmed', () => {
  // The service refuses the deletion, and its first replay after the start.
  function refuseDeletions(id: string): void {
    account.cloud.control.fail({ method: 'DELETE', path: `/api/items/${id}`, status: 503, times: 2 })
  }

  it.each([
    ['another device edits the item', 'edit'],
    ['the user runs a Full resync', 'full resync'],
  ])('survives a quit, a refused replay and a pull that brings the item when %s', async (_case, then) => {
    // The outbox's back-off counts on a's own clock, which the test moves on.
    let ahead = 0
    const a = await account.device('a', { clock: () => Date.now() + ahead })
    const b = await account.device('b')
    const id = await shared(a, b, 'deleted while the service refuses')
    refuseDeletions(id)
    await a.deleteItem(id)
    await a.restart()
    expect(await a.item(id)).toBeNull()

    if (then === 'edit') {
      await b.setTitle(id, 'Edited on B')
      await push(b)
      await pull(a)
    } else {
      await a.fullSync()
    }
    expect(await a.item(id)).toBeNull()
    expect((await a.outbox()).map((op) => op.kind)).toEqual(['item_delete'])

    // Once the service takes the deletion, the item is gone everywhere.
    ahead = 10 * 60_000
    await a.engine.drainDirtyQueue()
    await pull(b)
    expect(account.held().items.map((i) => i.id)).not.toContain(id)
    expect(await b.item(id)).toBeNull()
    expect(await a.item(id)).toBeNull()
  })
})

describe('a pinboard change the service has not confirmed', () => {
  it('survives a quit, a refused replay and a Full resync that brings the older name', async () => {
    let ahead = 0
    const a = await account.device('a', { clock: () => Date.now() + ahead })
    const b = await account.device('b')
    const board = await sharedPinboard(a, b, 'Work')
    account.cloud.control.fail({ method: 'PUT', path: `/api/pinboards/${board.id}`, status: 503, times: 3 })
    account.cloud.control.fail({ method: 'POST', path: '/api/pinboards', status: 503, times: 3 })
    await a.renamePinboard(board.id, 'Work 2026')
    await a.engine.idle()
    await a.restart()
    await a.fullSync()
    expect((await boardOn(a, board.id))?.name).toBe('Work 2026')

    account.cloud.control.clearFaults()
    ahead = 10 * 60_000
    await a.engine.drainDirtyQueue()
    await pull(b)
    expect((await boardOn(b, board.id))?.name).toBe('Work 2026')
    expect(await a.outbox()).toEqual([])
  })

  it.each([
    ['changes its icon and colour', 'icon'],
    ['reorders the pinboards', 'order'],
  ])('keeps its new name when another device that has not pulled it yet %s', async (_case, change) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const board = await sharedPinboard(a, b, 'Work')
    const other = await sharedPinboard(a, b, 'Home')
    await a.renamePinboard(board.id, 'Work 2026')
    await a.engine.idle()
    const icon = JSON.stringify({ icon: 'star', color: '#ef4444' })
    if (change === 'icon') await b.changePinboardIcon(board.id, icon)
    else await b.reorderPinboards([other.id, board.id])
    await b.engine.idle()

    for (const d of [a, b, a]) await pull(d)
    for (const d of [a, b]) {
      const held = await boardOn(d, board.id)
      expect(held?.name).toBe('Work 2026')
      if (change === 'icon') expect(held?.icon).toBe(icon)
      else expect((await d.pinboards()).map((p) => p.id)).toEqual([other.id, board.id])
    }
    expect(heldPinboard(board.id)?.position).toBe(change === 'order' ? 1 : 0)
  })
})

describe('a pull that stops at its page limit', () => {
  it.each([
    ['its push went before', false],
    ['its push was refused, so it is not sent yet', true],
  ])('still puts an item titled while it waits on its pinboard when the pinboard comes (%s)', async (_case, refused) => {
    const b = await account.device('b')
    const board = await b.createPinboard('Later')
    const id = await b.copyText('pinned before the rest')
    await push(b)
    await b.pin(id, board.id)
    for (let n = 0; n < 100; n++) await b.copyText(`copied after it ${n}`)
    await push(b)
    // The pinboard's record now comes after all of those.
    await b.renamePinboard(board.id, 'Later on')
    await b.engine.idle()

    account.cloud.control.setPageSize(1)
    const a = await account.device('a')
    await pull(a)
    expect((await a.item(id))?.pinboard_id ?? null).toBeNull()
    expect(await boardOn(a, board.id)).toBeUndefined()
    // A title given meanwhile leaves it on its pinboard in the account, also
    // when the title is still to go up as the pinboard comes.
    await a.setTitle(id, 'Titled while it waits')
    if (refused) account.cloud.control.fail({ method: 'POST', path: '/api/sync/push', status: 503, times: 1 })
    await push(a)
    if (refused) await pull(a)
    expect(account.held().items.find((i) => i.id === id)?.pinboard_id).toBe(board.id)
    await a.restart()
    await pull(a)
    expect(await boardOn(a, board.id)).toMatchObject({ name: 'Later on' })
    expect(await a.item(id)).toMatchObject({ pinboard_id: board.id, title: 'Titled while it waits' })
    expect(account.held().items.find((i) => i.id === id)).toMatchObject({ pinboard_id: board.id })
  })
})

describe('Clear history', () => {
  it.each([
    ['with sync on', true],
    ['while sync is off', false],
  ])('takes what it cleared from the account and every device for good (%s)', async (_case, syncOn) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const favourite = await a.copyText('kept as a favourite')
    await a.toggleFavorite(favourite)
    const cleared = [await a.copyText('cleared one'), await a.copyText('cleared two')]
    await push(a)
    await pull(b)
    if (!syncOn) a.stopSync()
    expect(await a.clearHistory()).toBe(2)
    if (!syncOn) await a.start()
    await pull(a)
    await pull(b)
    // A Full resync on the other device brings none of it back either.
    await b.fullSync()
    for (const d of [a, b]) {
      for (const id of cleared) expect(await d.item(id)).toBeNull()
      expect(await d.item(favourite)).not.toBeNull()
    }
    expect(account.held().items.map((i) => i.id)).toEqual([favourite])
    expect(await a.outbox()).toEqual([])
  })
})

describe('a change made while its push is confirmed', () => {
  it('is sent after a refused push and a quit', async () => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, 'titled twice')
    await a.setTitle(id, 'First title')
    // The second title comes while the first push is being confirmed in the core.
    let titled = false
    a.faults.before = async (command, args) => {
      if (titled || command !== 'mark_item_synced' || args.id !== id) return
      titled = true
      await a.setTitle(id, 'Second title')
    }
    await push(a)
    a.faults.before = null
    expect(titled).toBe(true)
    // The pull brings the item's own record back; the push after it is refused.
    account.cloud.control.fail({ method: 'POST', path: '/api/sync/push', status: 503, times: 1 })
    await pull(a)
    expect(account.cloud.control.requests.filter((r) => r.status === 503)).toHaveLength(1)
    await a.restart()
    await push(a)
    await pull(b)
    expect((await b.item(id))?.title).toBe('Second title')
  })
})


describe('a pinboard deletion', () => {
  it('reaches the account when the program ends right after it looked for the pinboard', async () => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const board = await sharedPinboard(a, b, 'Doomed')
    a.crashAfter('get_pinboard')
    await a.deletePinboard(board.id).catch(() => {})
    expect(a.core.running).toBe(false)
    await a.restart()
    await pull(a)
    await pull(b)
    expect(heldPinboard(board.id)).toBeUndefined()
    for (const d of [a, b]) expect(await boardOn(d, board.id)).toBeUndefined()
  })
})
