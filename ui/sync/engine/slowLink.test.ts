// @vitest-environment node
// A pull over a slow link: a page of large records that arrives slower than
// a request may take, but steadily, is read to its end once; a reply that
// stops arriving, or that would take longer than a whole transfer may, fails
// the pull, and the next pull reads the page again. Two simulated devices
// against the loopback cloud fake, whose replies are paced as a slow link
// would deliver them.
import { describe, expect, it } from 'vitest'
import type { FakeFault } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../api/apiClient'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'
import { useSyncAccount } from '../../tests/doubles/syncAccount'

const account = useSyncAccount({}, 'user-slow')
const { device } = account
const fake = () => account.cloud

// Three texts of 60,000 characters in the account: one page of about
// 240 kB of records. A request may take 300 ms; the page needs about a
// second at 256 kB/s.
async function largePage(): Promise<{ b: SimulatedDevice; ids: string[] }> {
  const a = await device('a')
  const ids: string[] = []
  for (const c of ['x', 'y', 'z']) ids.push(await a.copyText(c.repeat(60_000)))
  await a.engine.idle()
  await a.engine.pushBatch()
  const b = await device('b')
  Object.assign(api.apiLimits, { requestTimeoutMs: 300 })
  fake().control.clearRequests()
  return { b, ids }
}

const pageReads = () => fake().control.requests.filter((r) => r.path === '/api/sync').length
const held = async (d: SimulatedDevice) => (await d.snapshot()).items.map((i) => i.id).sort()

describe('a pull over a slow link', { timeout: 30_000 }, () => {
  it('reads a page that keeps arriving to its end, past the request deadline, in one download', async () => {
    const { b, ids } = await largePage()
    fake().control.fail({ method: 'GET', path: '/api/sync', bytesPerSecond: 256_000 })
    await b.engine.pullChanges()
    expect(b.engine.lastPullError).toBeNull()
    expect(await held(b)).toEqual([...ids].sort())
    expect(pageReads()).toBe(1)
  })

  it.each<[string, FakeFault, Partial<typeof api.apiLimits>]>([
    ['stops arriving', { bytesPerSecond: 256_000, stallAfterBytes: 50_000 }, {}],
    ['would take longer than a transfer may', { bytesPerSecond: 64_000 }, { transferTimeoutMs: 800 }],
  ])('fails a reply that %s, and the next pull reads the page again', async (_case, pace, limits) => {
    const { b, ids } = await largePage()
    Object.assign(api.apiLimits, limits)
    fake().control.fail({ method: 'GET', path: '/api/sync', ...pace })
    await b.engine.pullChanges()
    expect(b.engine.lastPullError).toMatchObject({ code: 'NETWORK_ERROR' })
    expect(await held(b)).toEqual([])
    expect(b.engine.lastSync).toBe(0)

    await b.engine.pullChanges()
    expect(await held(b)).toEqual([...ids].sort())
  })
})
