// One account of the loopback cloud fake with simulated devices signed in to
// it, for engine tests that follow changes from device to device: the fake
// is started once per test file and emptied before each test, and every
// device a test starts has its engine stopped after it. Requests go through
// the real client; each device is the real core (simulatedDevice.ts).
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest'
import { startFakeCloud, type FakeCloud, type FakeCloudOptions } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../../sync/api/apiClient'
import { uiLogger } from '../../platform/logger'
import { installTestKey, simulatedDevice, type SimulatedDevice } from './simulatedDevice'

export const USER = 'user-1'

export interface SyncAccount {
  readonly cloud: FakeCloud
  // A device with sync on; `syncOff` leaves it off (not signed in yet).
  device(name: string, options?: { uploadSizeLimit?: number; syncOff?: boolean; clock?: () => number }): Promise<SimulatedDevice>
  // What the account holds now.
  held(): NonNullable<ReturnType<FakeCloud['control']['account']>>
}

export function useSyncAccount(options: FakeCloudOptions = {}, user = USER): SyncAccount {
  let cloud: FakeCloud | null = null
  let devices: SimulatedDevice[] = []
  const limits = { ...api.apiLimits }

  beforeAll(async () => {
    cloud = await startFakeCloud(options)
    vi.stubGlobal('window', { __TANDRELL_CONFIG__: { syncApiUrl: cloud.url } })
    const token = cloud.control.mintToken(user)
    api.setAccessTokenProvider(async () => token)
    await installTestKey()
  })

  afterAll(async () => {
    api.setAccessTokenProvider(null)
    vi.unstubAllGlobals()
    await cloud?.close()
  })

  beforeEach(() => {
    for (const m of ['log', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
    for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(uiLogger, m).mockImplementation(() => {})
    cloud!.control.reset()
  })

  afterEach(async () => {
    Object.assign(api.apiLimits, limits)
    for (const d of devices) {
      d.engine.destroy()
      await d.engine.idle()
    }
    devices = []
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  return {
    get cloud() {
      return cloud!
    },
    async device(name, deviceOptions = {}) {
      const d = await simulatedDevice(name, api, deviceOptions)
      devices.push(d)
      if (!deviceOptions.syncOff) await d.start()
      return d
    },
    held: () => cloud!.control.account(user)!,
  }
}

// What the push debounce would send two seconds later, sent now.
export async function push(d: SimulatedDevice): Promise<void> {
  await d.engine.idle()
  await d.engine.pushBatch()
}

export async function pull(d: SimulatedDevice): Promise<void> {
  await d.engine.idle()
  await d.engine.pullChanges()
  await d.engine.idle()
}

// Waits, within a limit, until the fake has received a request on `path`.
export async function requestArrived(cloud: FakeCloud, method: string, path: string | RegExp): Promise<void> {
  const matches = (p: string) => (typeof path === 'string' ? p === path : path.test(p))
  for (let i = 0; i < 500; i++) {
    if (cloud.control.requests.some((r) => r.method === method && matches(r.path))) return
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
  throw new Error(`no ${method} ${String(path)} arrived`)
}
