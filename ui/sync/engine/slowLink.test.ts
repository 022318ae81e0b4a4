// @vitest-environment node
// A pull over a slow link: a page of large records that arrives slower than
// a request may take, but steadily, is read to its end once; a reply that
// stops arriving, or that would take longer than a whole transfer may, fails
// the pull, and the next pull reads the page again. Two simulated devices
// against the loopback cloud fake, whose replies are paced as a slow link
// would deliver them.
//
// The times are a quiet machine's, stretched by the load as the pull starts
// (loadStretch.ts): on a busy machine the test's process may wait its turn
// longer than a quiet machine's request may take (the fake and the engine
// share it), and a fixed deadline failed the pull there ("Network error",
// at a load of 33 on eight cores). Stretched alike, the deadlines and the
// pace keep their proportions, and with them what the cases prove: a page
// that takes about three times as long as a request may, arriving in parts
// 50 ms apart, far closer together than that.
import { describe, expect, it } from 'vitest'
import type { FakeFault } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../api/apiClient'
import { loadFactor } from '../../tests/doubles/loadStretch'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'
import { useSyncAccount } from '../../tests/doubles/syncAccount'

const account = useSyncAccount({}, 'user-slow')
const { device } = account
const fake = () => account.cloud

// Three texts of 60,000 characters in the account: one page of about
// 240 kB of records. On a quiet machine (`stretch` 1) a request may take
// 300 ms; the page needs about a second at 256 kB/s.
async function largePage(): Promise<{ b: SimulatedDevice; ids: string[]; stretch: number }> {
  const a = await device('a')
  const ids: string[] = []
  for (const c of ['x', 'y', 'z']) ids.push(await a.copyText(c.repeat(60_000)))
  await a.engine.idle()
  await a.engine.pushBatch()
  const b = await device('b')
  const stretch = loadFactor()
  Object.assign(api.apiLimits, { requestTimeoutMs: 300 * stretch })
  fake().control.clearRequests()
  return { b, ids, stretch }
}

const pageReads = () => fake().control.requests.filter((r) => r.path === '/api/sync').length
const held = async (d: SimulatedDevice) => (await d.snapshot()).items.map((i) => i.id).sort()

describe('a pull over a slow link', { timeout: 30_000 * loadFactor() }, () => {
  it('reads a page that keeps arriving to its end, past the request deadline, in one download', async () => {
    const { b, ids, stretch } = await largePage()
    fake().control.fail({ method: 'GET', path: '/api/sync', bytesPerSecond: 256_000 / stretch })
    await b.engine.pullChanges()
    expect(b.engine.lastPullError).toBeNull()
    expect(await held(b)).toEqual([...ids].sort())
    expect(pageReads()).toBe(1)
  })

  it.each<[string, (stretch: number) => FakeFault, (stretch: number) => Partial<typeof api.apiLimits>]>([
    ['stops arriving', (stretch) => ({ bytesPerSecond: 256_000 / stretch, stallAfterBytes: 50_000 }), () => ({})],
    [
      'would take longer than a transfer may',
      (stretch) => ({ bytesPerSecond: 64_000 / stretch }),
      (stretch) => ({ transferTimeoutMs: 800 * stretch }),
    ],
  ])('fails a reply that %s, and the next pull reads the page again', async (_case, pace, limits) => {
    const { b, ids, stretch } = await largePage()
    Object.assign(api.apiLimits, limits(stretch))
    fake().control.fail({ method: 'GET', path: '/api/sync', ...pace(stretch) })
    await b.engine.pullChanges()
    expect(b.engine.lastPullError).toMatchObject({ code: 'NETWORK_ERROR' })
    expect(await held(b)).toEqual([])
    expect(b.engine.lastSync).toBe(0)

    await b.engine.pullChanges()
    expect(await held(b)).toEqual([...ids].sort())
  })
})
