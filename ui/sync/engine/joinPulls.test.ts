// @vitest-environment node
// A device joining an account in use from another account takes the
// account's data in place of its own. The minute pull, "Sync Now" and a pull that was already running
// when the join began must not run between the join's deletions and its own
// pull from the start: whatever they pull is deleted again and their cursor
// keeps the join's pull from bringing it back. Two simulated devices against
// the loopback cloud fake, through the real client.
import { describe, expect, it, vi } from 'vitest'
import { PULL_INTERVAL_MS } from './syncEngine'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'
import { useSyncAccount } from '../../tests/doubles/syncAccount'

const { device } = useSyncAccount({}, 'user-join')

// An account holding five items on a pinboard and in the history, which B
// has pulled: B's join, as coming from another account, then deletes its
// copy item by item (its pinboard stays for the join to settle).
async function accountOnTwoDevices(): Promise<{ a: SimulatedDevice; b: SimulatedDevice; ids: string[] }> {
  const a = await device('a')
  const board = await a.createPinboard('Work')
  const ids: string[] = []
  for (const n of [1, 2, 3, 4, 5]) {
    const id = await a.copyText(`clip ${n}`)
    if (n % 2 === 0) await a.pin(id, board.id)
    ids.push(id)
  }
  await a.engine.idle()
  await a.engine.pushBatch()
  const b = await device('b')
  await b.engine.pullChanges()
  expect((await b.snapshot()).items.map((i) => i.id).sort()).toEqual([...ids].sort())
  return { a, b, ids }
}

describe('no pull runs while a device joins an account', { timeout: 30_000 }, () => {
  // Each starts a pull at the join's first deletion; the deletion waits for
  // that pull, as it would behind a busy core while the pull's reply lands.
  it.each([
    ['the minute pull', (b: SimulatedDevice) => {
      const pulls = vi.spyOn(b.engine, 'pullChanges')
      vi.advanceTimersByTime(PULL_INTERVAL_MS)
      return pulls.mock.results[pulls.mock.results.length - 1]?.value as Promise<unknown>
    }],
    ['Sync Now', (b: SimulatedDevice) => b.engine.pullChanges()],
  ])('%s asked for during the deletions leaves every account item on the device', async (_case, startPull) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { b, ids } = await accountOnTwoDevices()
    let pulled: Promise<unknown> | null = null
    b.faults.before = async (command) => {
      if (command !== 'delete_synced_item' || pulled) return
      pulled = startPull(b)
      await pulled
    }
    await b.core.invoke('update_setting', { key: 'sync_joined', value: 'user-elsewhere' })
    await b.engine.fullSync()
    b.faults.before = null
    expect(pulled).not.toBeNull()
    expect((await b.snapshot()).items.map((i) => i.id).sort()).toEqual([...ids].sort())
  })
})
