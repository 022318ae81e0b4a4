// @vitest-environment node
// An item deleted by the user never comes back unless copied again: not when
// the deletion overtakes a push of the item, not when another device edits
// the item meanwhile, not when it is made while sync is off, not when the
// program quits while the deletion is on its way. Two devices (the real core
// each) on one account of the loopback cloud fake.
import { describe, expect, it } from 'vitest'
import { pull, push, requestArrived, useSyncAccount } from '../../tests/doubles/syncAccount'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'

const account = useSyncAccount()

// A text copied on `a` that both devices hold.
async function shared(a: SimulatedDevice, b: SimulatedDevice, text: string): Promise<string> {
  const id = await a.copyText(text)
  await push(a)
  await pull(b)
  expect(await b.item(id)).not.toBeNull()
  return id
}

async function expectGoneEverywhere(id: string, ...devices: SimulatedDevice[]): Promise<void> {
  expect(account.held().items.map((i) => i.id)).not.toContain(id)
  for (const d of devices) expect(await d.item(id)).toBeNull()
}

describe('a deletion', () => {
  it('made after a push took the item, before its request left, stays deleted everywhere', async () => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const doomed = await a.copyText('short-lived')
    const next = await a.copyText('sent with it')
    // The user deletes the first item while the push reads the second.
    let deleted = false
    a.faults.before = async (command, args) => {
      if (deleted || command !== 'get_clipboard_item' || args.id !== next) return
      deleted = true
      await a.deleteItem(doomed)
    }
    await push(a)
    a.faults.before = null
    expect(deleted).toBe(true)
    await a.engine.idle()

    await pull(b)
    await pull(a)
    await expectGoneEverywhere(doomed, a, b)
    expect(await b.item(next)).not.toBeNull()
    expect(await a.outbox()).toEqual([])
  })

  it.each([
    ['pushes the edit before it pulled the deletion', false],
    ['pulls the deletion while the push of its edit is on its way', true],
  ])('on one device stays deleted on both when the other device %s', async (_case, pushUnderWay) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, 'deleted on A, edited on B')
    await a.deleteItem(id)

    await b.setTitle(id, 'Edited on B')
    if (pushUnderWay) {
      // B's pull reads the page with the deletion while the service holds
      // the push, which it stores after that.
      account.cloud.control.fail({ method: 'GET', path: '/api/sync', delayMs: 200 })
      account.cloud.control.fail({ method: 'POST', path: '/api/sync/push', delayMs: 500 })
      const pulling = b.engine.pullChanges()
      await requestArrived(account.cloud, 'GET', '/api/sync')
      await b.engine.pushBatch()
      await pulling
      await b.engine.idle()
    } else {
      await push(b)
    }

    await pull(a)
    await pull(b)
    await pull(a)
    await expectGoneEverywhere(id, a, b)
  })

  it.each([
    ['at once', false, false],
    ['once the service takes the deletion it refused first', true, false],
    ['after a restart, its push refused', false, true],
  ])('of a text copied again before its push takes the copy it replaced from the account %s', async (_case, refused, restart) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, 'copied again, then deleted')
    // The capture replaces B's copy with a new one, which the service never
    // sees: it would have taken it as the item it holds.
    const again = await b.copyText('copied again, then deleted')
    expect(again).not.toBe(id)
    expect(await b.item(id)).toBeNull()
    if (restart) {
      account.cloud.control.fail({ method: 'POST', path: '/api/sync/push', status: 503, times: 2 })
      await b.restart()
      expect(await b.pendingIds()).toContain(again)
    }
    if (refused) account.cloud.control.fail({ method: 'DELETE', path: `/api/items/${id}`, status: 429, times: 1 })
    await b.deleteItem(again)
    await b.engine.idle()
    if (refused) expect(account.held().items.map((i) => i.id)).toContain(id)

    await pull(b)
    await pull(a)
    await expectGoneEverywhere(id, a, b)
    expect(await b.outbox()).toEqual([])
  })

  // A text longer than a list shows whole, and a restart between the join
  // and the copy, must not keep the account's copy out of reach either.
  it.each([
    ['takes the account\'s copy the join took off this device', false, 'copied again while the join waits', false],
    ['leaves the account\'s pinned copy, which a capture leaves in place too', true, 'pinned and copied again', false],
    ['takes the account\'s copy of a text longer than a list shows', false, 'long text '.repeat(2000), false],
    ['takes the account\'s copy also after a restart', false, 'copied again after a restart', true],
  ])('of a text copied again after a join whose pull was refused %s', async (_case, pinned, text, restart) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, text)
    if (pinned) {
      const board = await a.createPinboard('Kept')
      await a.pin(id, board.id)
      await push(a)
      await pull(b)
    }
    // B last joined another account: its join takes its copy off before the
    // pull that would give it back, which the service refuses (also the
    // restart's), so the text copied again is new to B. (Into the account
    // it joined last, its copy would stay through the pull.)
    await b.core.invoke('update_setting', { key: 'sync_joined', value: 'user-elsewhere' })
    account.cloud.control.fail({ method: 'GET', path: '/api/sync', status: 429, times: restart ? 2 : 1 })
    await expect(b.fullSync()).rejects.toThrow()
    expect(await b.item(id)).toBeNull()
    if (restart) await b.restart()
    const again = await b.copyText(text)
    await b.deleteItem(again)
    await b.engine.idle()

    await b.fullSync()
    await pull(a)
    if (pinned) {
      for (const d of [a, b]) expect((await d.item(id))?.pinboard_id).toBeTruthy()
    } else {
      await expectGoneEverywhere(id, a, b)
    }
    await expectGoneEverywhere(again, a, b)
    expect(await b.outbox()).toEqual([])
  })

  it('made while sync is off reaches the other device once sync is on again', async () => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, 'deleted while sync is off')
    a.stopSync()
    await a.deleteItem(id)
    await a.start()
    await pull(a)
    await pull(b)
    await expectGoneEverywhere(id, a, b)
  })

  it('on one device stays deleted on both when the other device pushes an edit after the first restarted', async () => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, 'deleted on A, then A restarts')
    await a.deleteItem(id)
    await a.restart()

    await b.setTitle(id, 'Edited on B')
    await push(b)
    await pull(a)
    await pull(b)
    await expectGoneEverywhere(id, a, b)
    expect(await a.outbox()).toEqual([])
  })

  // The user deletes a text and copies it again; the service takes the copy
  // as the item it still holds, under the item's id, before the deletion
  // reaches it, or while it waits to be sent again.
  it.each([
    ['is still to be sent', 'refused'],
    ['is on its way', 'out'],
  ])('of a text copied again, taken by the service as the item while the deletion %s, leaves the copy', async (_case, deletion) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const text = 'deleted, then copied again'
    const id = await shared(a, b, text)
    let copied = false
    if (deletion === 'refused') {
      account.cloud.control.fail({ method: 'DELETE', path: `/api/items/${id}`, status: 429, body: { error: 'Too many requests' } })
      await a.deleteItem(id)
      await a.copyText(text)
      await push(a)
      copied = true
    } else {
      // The copy goes up while the deletion's outbox row is written, before
      // its request leaves.
      a.faults.before = async (command, args) => {
        if (copied || command !== 'dirty_queue_enqueue' || args.kind !== 'item_delete') return
        copied = true
        await a.copyText(text)
        await a.engine.pushBatch()
      }
      await a.deleteItem(id)
      a.faults.before = null
    }
    expect(copied).toBe(true)
    expect(await a.item(id)).not.toBeNull()
    await a.engine.drainDirtyQueue()
    await push(a)

    await pull(b)
    await pull(a)
    expect(account.held().items.map((i) => i.id)).toContain(id)
    expect(await b.item(id)).not.toBeNull()
    expect(await a.item(id)).not.toBeNull()
    expect(await a.outbox()).toEqual([])
  })

  // b copies a text a has sent, and deletes the copy while its push is out;
  // the service takes the copy as a's item.
  it.each([
    ['goes from the account', false],
    ['leaves the pinned item b holds of it as b holds it', true],
  ])('of a copy the service took as another item while its push was out %s', async (_case, pinnedOnB) => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const text = 'copied on both, deleted on b'
    const theirs = pinnedOnB ? await shared(a, b, text) : await a.copyText(text)
    if (!pinnedOnB) await push(a)
    const board = pinnedOnB ? await b.createPinboard('Kept') : null
    if (board) {
      await b.pin(theirs, board.id)
      await push(b)
    }
    const copy = await b.copyText(text)
    expect(copy).not.toBe(theirs)
    account.cloud.control.fail({ method: 'POST', path: '/api/sync/push', delayMs: 300 })
    account.cloud.control.clearRequests()
    await b.engine.idle()
    const pushing = b.engine.pushBatch()
    await requestArrived(account.cloud, 'POST', '/api/sync/push')
    await b.deleteItem(copy)
    await pushing
    await push(b)

    await pull(a)
    await pull(b)
    const held = account.held().items.find((i) => i.id === theirs)
    if (!board) {
      expect(held).toBeUndefined()
      expect(await a.item(theirs)).toBeNull()
    } else {
      expect((await b.item(theirs))?.pinboard_id).toBe(board.id)
      expect((await a.item(theirs))?.pinboard_id).toBe(board.id)
    }
    expect(await b.item(copy)).toBeNull()
    expect(await b.outbox()).toEqual([])
  })

  it('under way when the program quits is sent when it starts again', async () => {
    const [a, b] = [await account.device('a'), await account.device('b')]
    const id = await shared(a, b, 'deleted just before quitting')
    // The request leaves, and the program quits before any answer: the
    // service never saw it.
    account.cloud.control.fail({ method: 'DELETE', path: `/api/items/${id}`, drop: true, delayMs: 300 })
    const deleting = a.deleteItem(id)
    await requestArrived(account.cloud, 'DELETE', `/api/items/${id}`)
    await a.restart()
    await deleting.catch(() => {})

    await pull(a)
    await pull(b)
    await expectGoneEverywhere(id, a, b)
    expect(await a.outbox()).toEqual([])
  })
})
