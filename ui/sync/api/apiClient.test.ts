// @vitest-environment node
// The client against the loopback fake of the cloud service: real requests,
// real status codes and bodies, the fake's switches for the failures.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import {
  ApiException,
  apiDelete,
  apiDeleteAccount,
  apiDeleteItem,
  apiDeletePinboard,
  apiDeviceHeartbeat,
  apiDownloadFile,
  apiEncryptionStatus,
  apiGet,
  apiLimits,
  apiListDevices,
  apiPatch,
  apiPull,
  apiPushItems,
  apiRegisterDevice,
  apiRemoveDevice,
  apiResetKey,
  apiSetItemPinboard,
  apiSetupKeyHash,
  apiSyncStatus,
  apiUpdateDevice,
  apiUpdatePinboard,
  apiUploadFile,
  apiVerifyKeyHash,
  checkSyncSettings,
  isSyncConfigured,
  setAccessTokenProvider,
  type EncryptedItem,
} from './apiClient'

const USER = 'user-a'
const DEVICE = '0f6c2d4e-7a1b-4c3d-8e9f-000000000001'
const ITEM = '0f6c2d4e-7a1b-4c3d-8e9f-0000000000a1'
const HASH_A = 'A'.repeat(43) + '='
const HASH_B = 'B'.repeat(43) + '='

let cloud: FakeCloud
let errors: string[]

function setConfig(values: Record<string, string>): void {
  vi.stubGlobal('window', { __TANDRELL_CONFIG__: values })
}

function signIn(): void {
  setAccessTokenProvider(async () => cloud.control.mintToken(USER))
}

function lastRequest() {
  return cloud.control.requests[cloud.control.requests.length - 1]
}

function item(id: string, overrides: Partial<EncryptedItem> = {}): EncryptedItem {
  return {
    id,
    device_id: DEVICE,
    content_type: 'text',
    encrypted_content: 'ciphertext-' + id,
    content_hash: 'c'.repeat(64),
    has_image: false,
    created_at: 1_700_000_000,
    pinboard_id: null,
    is_favorite: false,
    ...overrides,
  }
}

async function failure(call: Promise<unknown>): Promise<ApiException> {
  const err = await call.then(
    () => null,
    (e: unknown) => e,
  )
  expect(err).toBeInstanceOf(ApiException)
  return err as ApiException
}

beforeAll(async () => {
  cloud = await startFakeCloud()
})

afterAll(async () => {
  await cloud.close()
})

beforeEach(() => {
  cloud.control.reset()
  setConfig({ syncApiUrl: cloud.url, authServiceUrl: 'http://127.0.0.1:9', authAnonKey: 'k' })
  signIn()
  errors = []
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
    errors.push(args.join(' '))
  })
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  setAccessTokenProvider(null)
})

describe('failed replies map to fixed codes and messages', () => {
  const html = '<html><body>Bad gateway</body></html>'
  const cases: [string, number, unknown, string, string, string][] = [
    // name, status, body, code, message, log line after the method and path
    ['403 with both fields', 403, { error: 'PLAN_LIMIT', message: 'Upgrade needed' }, 'PLAN_LIMIT', 'Upgrade needed', '403 Forbidden (insufficient permissions)'],
    ['403 unparsed', 403, html, 'FORBIDDEN', 'Access denied. Insufficient permissions.', '403 Forbidden (insufficient permissions)'],
    ['404 with only error', 404, { error: 'Item gone' }, 'NOT_FOUND', 'Item gone', '404 Not Found'],
    ['404 with code and message', 404, { code: 'NO_ITEM', message: 'Nothing here' }, 'NO_ITEM', 'Nothing here', '404 Not Found'],
    ['404 empty', 404, '', 'NOT_FOUND', 'Resource not found.', '404 Not Found'],
    ['503 HTML', 503, html, 'SERVER_ERROR', 'Server error (503). Please try again later.', '503 Server Error'],
    ['503 empty object', 503, {}, 'SERVER_ERROR', 'Server error (503).', '503 Server Error'],
    ['500 with code and error', 500, { code: 'WIPE', error: 'wipe_failed', message: 'x' }, 'WIPE', 'wipe_failed', '500 Server Error'],
    ['409 with code and message', 409, { code: 'CONFLICT', message: 'Taken' }, 'CONFLICT', 'Taken', '409 API Error'],
    ['409 empty object', 409, {}, 'UNKNOWN_ERROR', 'Conflict', '409 API Error'],
    ['418 empty', 418, '', 'PARSE_ERROR', "I'm a Teapot", '418 (could not parse error body)'],
  ]

  it.each(cases)('%s', async (_name, status, body, code, message, line) => {
    cloud.control.fail({ path: '/api/sync/status', status, body })
    const err = await failure(apiGet('/api/sync/status'))
    expect(err.name).toBe('ApiException')
    expect(err.error).toEqual({ code, message, status })
    expect([err.code, err.status, err.message]).toEqual([code, status, message])
    expect(errors).toContain(`[API] GET /api/sync/status - ${line}`)
  })

  it("maps the service's own refusals", async () => {
    const err = await failure(apiDeleteItem(ITEM))
    expect(err.error).toEqual({ code: 'NOT_FOUND', message: 'Item not found', status: 404 })
  })

  it('turns a 409 of key setup and reset into their plain texts, other failures pass through', async () => {
    await apiSetupKeyHash(HASH_A)
    await expect(apiSetupKeyHash(HASH_B)).rejects.toThrow(new Error('Encryption key already configured on server'))
    cloud.control.fail({ path: '/api/encryption/reset', status: 409, body: { error: 'Key already reset' } })
    await expect(apiResetKey(HASH_B, HASH_A, DEVICE)).rejects.toThrow(new Error('Key already reset from another device'))
    cloud.control.fail({ path: '/api/encryption/setup', status: 500, body: {} })
    expect((await failure(apiSetupKeyHash(HASH_B))).code).toBe('SERVER_ERROR')
  })
})

describe('401: one refresh, then the answer', () => {
  it('retries with a forced refresh and returns the second answer', async () => {
    const asked: boolean[] = []
    // An expired token until the refresh: the fake itself answers 401.
    setAccessTokenProvider(async (force = false) => {
      asked.push(force)
      return force ? cloud.control.mintToken(USER) : cloud.control.mintToken(USER, { expiresIn: -10 })
    })
    expect(await apiSyncStatus()).toEqual({ item_count: 0, pinboard_count: 0 })
    expect(asked).toEqual([false, true])
    expect(cloud.control.requests.map((r) => r.status)).toEqual([401, 200])
    expect(errors).toEqual([])
  })

  it('gives up after a second 401', async () => {
    cloud.control.fail({ path: '/api/devices', status: 401, times: 2, body: { error: 'Unauthorized' } })
    const err = await failure(apiListDevices())
    expect(err.error).toEqual({
      code: 'UNAUTHORIZED_AFTER_REFRESH',
      message: 'Session expired. Please sign in again.',
      status: 401,
    })
    expect(cloud.control.requests).toHaveLength(2)
    expect(errors).toContain(`[API] GET ${cloud.url}/api/devices - Still 401 after force refresh — session likely expired`)
  })

  it('sends no Authorization header without a provider, or when it yields nothing', async () => {
    setAccessTokenProvider(null)
    expect((await failure(apiSyncStatus())).code).toBe('UNAUTHORIZED_AFTER_REFRESH')
    setAccessTokenProvider(async () => null)
    await failure(apiSyncStatus())
    expect(cloud.control.requests.map((r) => r.authorization)).toEqual([null, null, null, null])
  })
})

describe('no reply', () => {
  it.each([
    ['a dropped connection', [{ drop: true }], 'Network error'],
    ['a drop on the retry after a 401', [{ status: 401, body: {} }, { drop: true }], 'Network error on auth retry'],
  ])('%s is NETWORK_ERROR with status 0', async (_name, faults, line) => {
    for (const f of faults) cloud.control.fail({ path: '/api/sync/status', ...f })
    const err = await failure(apiSyncStatus())
    expect(err.error).toEqual({ code: 'NETWORK_ERROR', message: 'Network error. Please check your connection.', status: 0 })
    expect(errors).toContain(`[API] GET ${cloud.url}/api/sync/status - ${line}`)
  })

  it('a service that does not answer in time is a network error', async () => {
    const saved = apiLimits.requestTimeoutMs
    apiLimits.requestTimeoutMs = 100
    try {
      cloud.control.fail({ path: '/api/sync/status', delayMs: 2000 })
      expect((await failure(apiSyncStatus())).code).toBe('NETWORK_ERROR')
    } finally {
      apiLimits.requestTimeoutMs = saved
    }
  })

  it('a reply larger than the bound is refused', async () => {
    const saved = apiLimits.jsonReplyBytes
    apiLimits.jsonReplyBytes = 1024
    try {
      cloud.control.fail({ path: '/api/devices', status: 200, body: [{ name: 'x'.repeat(4096) }] })
      expect((await failure(apiListDevices())).code).toBe('RESPONSE_TOO_LARGE')
    } finally {
      apiLimits.jsonReplyBytes = saved
    }
  })
})

describe('reply bodies', () => {
  it('DELETE and PATCH return nothing for an empty reply and the JSON otherwise', async () => {
    cloud.control.fail({ method: 'DELETE', path: '/api/x', status: 200, body: '' })
    cloud.control.fail({ method: 'PATCH', path: '/api/x', status: 200, body: '' })
    cloud.control.fail({ method: 'DELETE', path: '/api/x', status: 200, body: { done: 1 } })
    cloud.control.fail({ method: 'PATCH', path: '/api/x', status: 200, body: { done: 2 } })
    expect(await apiDelete('/api/x')).toBeUndefined()
    expect(await apiPatch('/api/x', {})).toBeUndefined()
    expect(await apiDelete('/api/x')).toEqual({ done: 1 })
    expect(await apiPatch('/api/x', {})).toEqual({ done: 2 })
  })

  it("a 2xx reply that is not JSON fails with the JSON reader's error", async () => {
    cloud.control.fail({ path: '/api/sync/status', status: 200, body: '<html>portal</html>' })
    await expect(apiSyncStatus()).rejects.toBeInstanceOf(SyntaxError)
  })

  it('a sync page without a usable cursor is refused', async () => {
    cloud.control.fail({ path: '/api/sync', status: 200, body: { items: [], has_more: true } })
    expect((await failure(apiPull(0, ''))).code).toBe('INVALID_RESPONSE')
  })
})

describe('ids in paths', () => {
  const calls: [string, (id: string) => Promise<unknown>][] = [
    ['apiDeleteItem', (id) => apiDeleteItem(id)],
    ['apiSetItemPinboard', (id) => apiSetItemPinboard(id, null)],
    ['apiUploadFile', (id) => apiUploadFile(id, new Uint8Array([1]))],
    ['apiDownloadFile', (id) => apiDownloadFile(id)],
    ['apiUpdatePinboard', (id) => apiUpdatePinboard(id, 'n', null, 0)],
    ['apiDeletePinboard', (id) => apiDeletePinboard(id)],
    ['apiDeviceHeartbeat', (id) => apiDeviceHeartbeat(id)],
    ['apiRemoveDevice', (id) => apiRemoveDevice(id)],
    ['apiUpdateDevice', (id) => apiUpdateDevice(id, { name: 'n' })],
  ]
  const bad = ['../me', '../../me', '', 'abc', `${ITEM}/../../me`, `${ITEM}?x=1`, '%2e%2e%2fme', ` ${ITEM}`]

  it.each(calls)('%s refuses an id that is not a UUID before sending anything', async (_name, call) => {
    cloud.control.seedAccount(USER, { items: [item(ITEM)] })
    for (const id of bad) {
      const err = await failure(call(id))
      expect(err.error).toEqual({ code: 'INVALID_ID', message: 'Invalid id.', status: 0 })
    }
    expect(cloud.control.requests).toEqual([])
    // "../me" would have become DELETE /api/me: the account is still there.
    expect(cloud.control.account(USER)?.items).toHaveLength(1)
  })

  it('accepts upper-case UUIDs', async () => {
    const upper = ITEM.toUpperCase()
    cloud.control.seedAccount(USER, { items: [item(upper)] })
    await apiDeleteItem(upper)
    expect(cloud.control.requests[0].path).toBe(`/api/items/${upper}`)
  })
})

describe('endpoints against the service', () => {
  it('pull asks for the cursor and an empty device id, in that order', async () => {
    await apiPull(0, '')
    expect(cloud.control.requests[0].search).toBe('?since=0&device_id=')
  })

  it('devices: register, heartbeat, rename, list, remove', async () => {
    await apiRegisterDevice({ id: DEVICE, name: 'Desk', platform: 'linux', icon: 'desktopcomputer' })
    await apiDeviceHeartbeat(DEVICE)
    await apiUpdateDevice(DEVICE, { icon: 'laptopcomputer' })
    expect(lastRequest().body).toEqual({ icon: 'laptopcomputer' })
    const [device] = await apiListDevices()
    expect(device).toMatchObject({ id: DEVICE, name: 'Desk', platform: 'linux', icon: 'laptopcomputer' })
    expect(typeof device.last_seen_at).toBe('number')
    await apiRemoveDevice(DEVICE)
    expect(await apiListDevices()).toEqual([])
  })

  it('items: push, pinboard move, attachment bytes both ways, status', async () => {
    const pinboard = '0f6c2d4e-7a1b-4c3d-8e9f-0000000000b1'
    expect(await apiPushItems([item(ITEM, { has_image: true, content_type: 'image' })])).toEqual([
      { ok: true, deduplicated: false },
    ])
    await apiSetItemPinboard(ITEM, pinboard)
    const bytes = new Uint8Array(70_000).map((_, i) => i % 251)
    await apiUploadFile(ITEM, bytes)
    expect(lastRequest().contentType).toBe('application/octet-stream')
    // Compared as text: element-wise equality of 70,000 bytes is slow.
    expect((await apiDownloadFile(ITEM)).join()).toBe(bytes.join())
    expect(await apiSyncStatus()).toEqual({ item_count: 1, pinboard_count: 0 })
    const page = await apiPull(0, '')
    expect(page.items[0]).toMatchObject({ id: ITEM, pinboard_id: pinboard, has_image: true })
  })

  it('key check value: status, first setup, verify', async () => {
    expect(await apiEncryptionStatus()).toBe(false)
    expect(await apiVerifyKeyHash(HASH_A)).toEqual({
      valid: true,
      is_first_setup: true,
      item_count: 0,
      device_count: 0,
      device_names: [],
    })
    await apiSetupKeyHash(HASH_A)
    expect(await apiEncryptionStatus()).toBe(true)
    expect(await apiVerifyKeyHash(HASH_B)).toMatchObject({ valid: false, is_first_setup: false })
    expect(await apiVerifyKeyHash(HASH_A)).toMatchObject({ valid: true, is_first_setup: false })
  })

  it('account deletion takes the data and ends the session', async () => {
    await apiPushItems([item(ITEM)])
    await apiDeleteAccount()
    expect(cloud.control.account(USER)).toBeNull()
    expect((await failure(apiSyncStatus())).code).toBe('UNAUTHORIZED_AFTER_REFRESH')
  })
})

describe('build settings', () => {
  it('sync is configured only with the API address and both sign-in settings', () => {
    const all = { syncApiUrl: 'https://api.example', authServiceUrl: 'https://auth.example', authAnonKey: 'k' }
    for (const missing of Object.keys(all)) {
      setConfig({ ...all, [missing]: '' })
      expect(isSyncConfigured(), missing).toBe(false)
    }
    setConfig(all)
    expect(isSyncConfigured()).toBe(true)
  })

  it('names every missing setting once at start', () => {
    const warnings: string[] = []
    vi.spyOn(console, 'warn').mockImplementation((text: string) => warnings.push(text))
    setConfig({ syncApiUrl: 'https://api.example', authServiceUrl: '', authAnonKey: '' })
    checkSyncSettings()
    setConfig({ syncApiUrl: 'https://api.example', authServiceUrl: 'https://auth.example', authAnonKey: 'k' })
    checkSyncSettings()
    expect(warnings).toEqual([
      'Missing environment variables: TANDRELL_AUTH_SERVICE_URL, TANDRELL_AUTH_ANON_KEY',
      'Sync features will be disabled.',
    ])
  })
})
