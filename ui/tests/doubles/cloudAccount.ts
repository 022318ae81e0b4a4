// One account of the loopback cloud fake, with the simulated devices (each
// the real core, see simulatedDevice.ts) a test signs in to it, for an engine
// test file: the fake starts once for the file and is emptied before each
// test, the page's client talks to it with the account's token, and the
// devices a test made stop syncing after it. Call at the top of the file; it
// registers the hooks.
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import * as api from '../../sync/api/apiClient'
import { uiLogger } from '../../platform/logger'
import { installTestKey, simulatedDevice, type SimulatedDevice } from './simulatedDevice'

export interface CloudAccount {
  cloud(): FakeCloud
  device(name: string, options?: { uploadSizeLimit?: number }): Promise<SimulatedDevice>
}

export function cloudAccount(user: string): CloudAccount {
  let cloud: FakeCloud
  let devices: SimulatedDevice[] = []
  const limits = { ...api.apiLimits }

  beforeAll(async () => {
    cloud = await startFakeCloud()
    vi.stubGlobal('window', { __TANDRELL_CONFIG__: { syncApiUrl: cloud.url } })
    const token = cloud.control.mintToken(user)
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
    cloud: () => cloud,
    async device(name, options = {}) {
      const d = await simulatedDevice(name, api, options)
      devices.push(d)
      await d.start()
      return d
    },
  }
}
