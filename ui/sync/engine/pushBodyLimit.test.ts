// @vitest-environment node
// A push within the service's body limit: requests are bounded by bytes as
// well as by count, a body the service refuses as too large goes again in
// parts, and a record it refuses alone stays on this device, says so, and
// holds up neither the other items nor a Full resync. The limits are scaled
// down from the service's 32 MiB and the client's 16 MiB (texts of 13 MiB
// take seconds to encrypt), keeping their ratio.
import { afterEach, describe, expect, it } from 'vitest'
import { pushLimits } from './pushEngine'
import { push, useSyncAccount } from '../../tests/doubles/syncAccount'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'

const account = useSyncAccount()
const saved = { ...pushLimits }
afterEach(() => Object.assign(pushLimits, saved))

const KIB = 1024
const pushStatuses = () => account.cloud.control.requests.filter((r) => r.path === '/api/sync/push').map((r) => r.status)
const heldIds = () => account.held().items.map((i) => i.id).sort()

// An account another device filled; the id of what it holds.
async function filledAccount(): Promise<string> {
  const a = await account.device('a')
  const theirs = await a.copyText('already there')
  await push(a)
  return theirs
}

const pending = async (d: SimulatedDevice, id: string) => (await d.pendingIds()).includes(id)
const heldHere = async (d: SimulatedDevice) => (await d.snapshot()).items.map((i) => i.id).sort()

describe('a push within the service body limit', () => {
  it('sends long texts that pass the limit together in requests under it, and Full resync goes through', async () => {
    account.cloud.control.setMaxJsonBytes(64 * KIB)
    pushLimits.requestBytes = 32 * KIB
    const theirs = await filledAccount()
    const b = await account.device('b', { syncOff: true })
    const mine = [
      await b.copyText('1'.repeat(26 * KIB)),
      await b.copyText('2'.repeat(26 * KIB)),
      await b.copyText('a small clip'),
    ]
    await b.start()
    account.cloud.control.clearRequests()

    await b.fullSync()
    expect(pushStatuses().length).toBeGreaterThan(1)
    expect(pushStatuses().every((s) => s === 200)).toBe(true)
    const all = [theirs, ...mine].sort()
    expect(heldIds()).toEqual(all)
    expect(await heldHere(b)).toEqual(all)
    expect(b.events.oversized).toEqual([])
  })

  it('splits a body the service refuses; a record refused alone stays here, marked, and holds nothing up', async () => {
    account.cloud.control.setMaxJsonBytes(16 * KIB)
    await filledAccount()
    const b = await account.device('b', { syncOff: true })
    const small: string[] = []
    for (let n = 0; n < 6; n++) small.push(await b.copyText(`clip ${n}`))
    const big = await b.copyText('x'.repeat(20 * KIB))
    await b.start()
    account.cloud.control.clearRequests()

    await push(b)
    expect(pushStatuses()).toContain(413)
    expect(heldIds()).toEqual(expect.arrayContaining(small))
    expect(heldIds()).not.toContain(big)
    expect(b.events.oversized).toEqual([big])
    expect(await pending(b, big)).toBe(true)

    await b.fullSync()
    expect((await b.item(big))?.content_text).toBe('x'.repeat(20 * KIB))
    expect(await pending(b, big)).toBe(true)
    expect(heldIds()).not.toContain(big)
  })
})
