// The web UI's only road to the cloud service. Requests carry the signed-in
// user's bearer token; a 401 is retried once with a freshly refreshed token.
// Every failed request throws an ApiException with a fixed code and message,
// except a 2xx reply that is not the JSON it should be, whose JSON reader
// error passes through. Nothing here retries anything else or keeps state
// but the token provider.
import { urlForLog } from '../../platform/logger'
import { pageConfig } from '../../platform/pageConfig'
import { readPage, ReplyOverBound, type PageRead } from './pageReader'
import type {
  Device,
  DeviceChanges,
  DeviceRegistration,
  EncryptedItem,
  EncryptedPinboard,
  KeyVerifyResult,
  PulledPage,
  PushResult,
  SyncStatus,
} from './types'

export * from './types'

export interface ApiErrorInfo {
  code: string
  message: string
  // The HTTP status; 0 when no response arrived.
  status: number
}

export class ApiException extends Error {
  readonly error: ApiErrorInfo

  constructor(info: ApiErrorInfo) {
    super(info.message)
    this.name = 'ApiException'
    this.error = info
  }

  get status(): number {
    return this.error.status
  }

  get code(): string {
    return this.error.code
  }
}

export type AccessTokenProvider = (force?: boolean) => Promise<string | null | undefined>

// Replies are read whole into memory: a service that answers without end
// must not take the page with it. A pull page is read as it streams, and
// keeps up to the JSON bound of records and, beyond it, the one record it
// reads; a record over the record bound (the largest item the record codec
// accepts, encrypted and in base64, with room for its other fields) is never
// kept. The byte bound is above any attachment sync uploads. A request,
// reply included, that takes longer than its time fails as a network error;
// attachments get longer, and so does a pull page as long as its reply keeps
// arriving: a large page on a slow link would otherwise never be read whole.
// Tests shrink these.
export const apiLimits = {
  jsonReplyBytes: 64 * 1024 * 1024,
  pullRecordChars: 22 * 1024 * 1024,
  bytesReply: 512 * 1024 * 1024,
  errorBodyBytes: 64 * 1024,
  requestTimeoutMs: 60_000,
  transferTimeoutMs: 600_000,
}

// The names under which the start-up check reports missing build settings.
const SETTING_NAMES = {
  syncApiUrl: 'TANDRELL_SYNC_API_URL',
  authServiceUrl: 'TANDRELL_AUTH_SERVICE_URL',
  authAnonKey: 'TANDRELL_AUTH_ANON_KEY',
} as const

let accessTokenProvider: AccessTokenProvider | null = null
// Told the token of a request the service refused even after a forced
// refresh; the sign-in service decides whether that ends the session.
let refusedAfterRefresh: ((token: string | null) => void) | null = null

function log(text: string): void {
  console.error(`[API] ${text}`)
}

function apiBaseUrl(): string {
  return pageConfig().syncApiUrl.replace(/\/+$/, '')
}

// Sync needs sign-in, so it exists only when every setting of both is set.
export function isSyncConfigured(): boolean {
  const config = pageConfig()
  return config.syncApiUrl !== '' && config.authServiceUrl !== '' && config.authAnonKey !== ''
}

// Called once at start: names every missing build setting of sign-in and sync.
export function checkSyncSettings(): void {
  const config = pageConfig()
  const missing = (Object.keys(SETTING_NAMES) as (keyof typeof SETTING_NAMES)[])
    .filter((key) => config[key] === '')
    .map((key) => SETTING_NAMES[key])
  if (missing.length === 0) return
  console.warn(`Missing environment variables: ${missing.join(', ')}`)
  console.warn('Sync features will be disabled.')
}

export function setAccessTokenProvider(provider: AccessTokenProvider | null): void {
  accessTokenProvider = provider
}

export function onRefusedAfterRefresh(listener: ((token: string | null) => void) | null): void {
  refusedAfterRefresh = listener
}

async function buildHeaders(
  contentType: string | undefined,
  force: boolean,
): Promise<{ headers: Headers; token: string | null }> {
  const headers = new Headers()
  if (contentType) headers.set('Content-Type', contentType)
  let token: string | null | undefined = null
  try {
    token = accessTokenProvider ? await accessTokenProvider(force) : null
  } catch {
    // The provider is not meant to fail; without a token the service answers 401.
  }
  if (token) headers.set('Authorization', `Bearer ${token}`)
  return { headers, token: token || null }
}

function networkError(): ApiException {
  return new ApiException({
    code: 'NETWORK_ERROR',
    message: 'Network error. Please check your connection.',
    status: 0,
  })
}

// Sends the request, and once more with a refreshed token after a 401.
// `signal` ends a request that takes too long; it then fails as a network
// error.
export async function fetchWithAuth(
  url: string,
  method: string,
  contentType?: string,
  body?: BodyInit | null,
  signal?: AbortSignal,
): Promise<Response> {
  const upper = method.toUpperCase()
  let sentToken: string | null = null
  const send = async (force: boolean): Promise<Response | null> => {
    const { headers, token } = await buildHeaders(contentType, force)
    sentToken = token
    try {
      return await fetch(url, { method: upper, headers, body: body ?? undefined, signal, credentials: 'omit' })
    } catch {
      return null
    }
  }
  const first = await send(false)
  if (!first) {
    log(`${upper} ${urlForLog(url)} - Network error`)
    throw networkError()
  }
  if (first.status !== 401) return first
  discard(first)
  const second = await send(true)
  if (!second) {
    log(`${upper} ${urlForLog(url)} - Network error on auth retry`)
    throw networkError()
  }
  if (second.status === 401) {
    discard(second)
    log(`${upper} ${urlForLog(url)} - Still 401 after force refresh — session likely expired`)
    try {
      refusedAfterRefresh?.(sentToken)
    } catch {
      // The listener's trouble is its own.
    }
    throw new ApiException({
      code: 'UNAUTHORIZED_AFTER_REFRESH',
      message: 'Session expired. Please sign in again.',
      status: 401,
    })
  }
  return second
}

function discard(response: Response): void {
  response.body?.cancel().catch(() => {})
}

class ReplyTooLarge extends Error {}

// The reply's bytes, refused past `limit` without reading further.
async function readBounded(response: Response, limit: number): Promise<Uint8Array> {
  const declared = Number(response.headers.get('Content-Length'))
  if (Number.isFinite(declared) && declared > limit) {
    discard(response)
    throw new ReplyTooLarge()
  }
  if (!response.body) return new Uint8Array(await response.arrayBuffer())
  const reader = response.body.getReader()
  const chunks: Uint8Array[] = []
  let total = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    total += value.byteLength
    if (total > limit) {
      reader.cancel().catch(() => {})
      throw new ReplyTooLarge()
    }
    chunks.push(value)
  }
  if (chunks.length === 1) return chunks[0]
  const whole = new Uint8Array(total)
  let at = 0
  for (const chunk of chunks) {
    whole.set(chunk, at)
    at += chunk.byteLength
  }
  return whole
}

async function readText(response: Response, limit: number): Promise<string> {
  return new TextDecoder().decode(await readBounded(response, limit))
}

function field(body: unknown, key: string): string | undefined {
  if (typeof body !== 'object' || body === null) return undefined
  const value = (body as Record<string, unknown>)[key]
  return typeof value === 'string' && value !== '' ? value : undefined
}

// Maps a failed reply (never a 401: fetchWithAuth has dealt with those).
export async function toApiError(response: Response, path: string, method: string): Promise<ApiErrorInfo> {
  const upper = method.toUpperCase()
  const n = response.status
  let body: unknown
  let parses = false
  try {
    body = JSON.parse(await readText(response, apiLimits.errorBodyBytes))
    parses = true
  } catch {
    parses = false
  }
  if (n === 403) {
    log(`${upper} ${urlForLog(path)} - 403 Forbidden (insufficient permissions)`)
    return {
      code: (parses && field(body, 'error')) || 'FORBIDDEN',
      message: (parses && field(body, 'message')) || 'Access denied. Insufficient permissions.',
      status: n,
    }
  }
  if (n === 404) {
    log(`${upper} ${urlForLog(path)} - 404 Not Found`)
    return {
      code: (parses && field(body, 'code')) || 'NOT_FOUND',
      message: (parses && (field(body, 'error') || field(body, 'message'))) || 'Resource not found.',
      status: n,
    }
  }
  if (n >= 500) {
    log(`${upper} ${urlForLog(path)} - ${n} Server Error`)
    if (!parses) return { code: 'SERVER_ERROR', message: `Server error (${n}). Please try again later.`, status: n }
    return {
      code: field(body, 'code') || 'SERVER_ERROR',
      message: field(body, 'error') || field(body, 'message') || `Server error (${n}).`,
      status: n,
    }
  }
  if (parses) {
    log(`${upper} ${urlForLog(path)} - ${n} API Error`)
    return {
      code: field(body, 'code') || 'UNKNOWN_ERROR',
      message: field(body, 'message') || response.statusText,
      status: n,
    }
  }
  log(`${upper} ${urlForLog(path)} - ${n} (could not parse error body)`)
  return { code: 'PARSE_ERROR', message: response.statusText || 'Unknown error', status: n }
}

// `arrived`, for a reader that reads the reply as it streams: call it for
// every part of the reply that arrives.
type Reader<T> = (response: Response, arrived: () => void) => Promise<T>

// One request under a deadline that covers the reply's body too. With
// `stallMs`, the request also ends when the reply (its headers, then each
// part of its body) keeps it waiting longer than that.
async function request<T>(
  path: string,
  method: string,
  contentType: string | undefined,
  body: BodyInit | undefined,
  timeoutMs: number,
  read: Reader<T>,
  stallMs?: number,
): Promise<T> {
  const url = apiBaseUrl() + path
  const controller = new AbortController()
  const abort = () => controller.abort()
  const timer = setTimeout(abort, timeoutMs)
  let stall = stallMs === undefined ? null : setTimeout(abort, stallMs)
  const arrived = () => {
    if (stall === null) return
    clearTimeout(stall)
    stall = setTimeout(abort, stallMs)
  }
  try {
    const response = await fetchWithAuth(url, method, contentType, body, controller.signal)
    if (!response.ok) throw new ApiException(await toApiError(response, path, method))
    try {
      arrived()
      return await read(response, arrived)
    } catch (err) {
      if (err instanceof ReplyTooLarge) {
        log(`${method} ${urlForLog(url)} - Reply too large`)
        throw new ApiException({ code: 'RESPONSE_TOO_LARGE', message: 'The reply was too large.', status: response.status })
      }
      if (err instanceof SyntaxError) throw err
      log(`${method} ${urlForLog(url)} - Network error`)
      throw networkError()
    }
  } finally {
    clearTimeout(timer)
    if (stall !== null) clearTimeout(stall)
  }
}

const readJson = async (response: Response): Promise<unknown> =>
  JSON.parse(await readText(response, apiLimits.jsonReplyBytes))

const readJsonOrNothing = async (response: Response): Promise<unknown> => {
  const text = await readText(response, apiLimits.jsonReplyBytes)
  return text === '' ? undefined : JSON.parse(text)
}

export function apiGet<T = unknown>(path: string): Promise<T> {
  return request(path, 'GET', undefined, undefined, apiLimits.requestTimeoutMs, readJson) as Promise<T>
}

export function apiPost<T = unknown>(path: string, body: unknown): Promise<T> {
  return request(path, 'POST', 'application/json', JSON.stringify(body), apiLimits.requestTimeoutMs, readJson) as Promise<T>
}

export function apiPut<T = unknown>(path: string, body: unknown): Promise<T> {
  return request(path, 'PUT', 'application/json', JSON.stringify(body), apiLimits.requestTimeoutMs, readJson) as Promise<T>
}

export function apiDelete<T = unknown>(path: string): Promise<T | undefined> {
  return request(path, 'DELETE', undefined, undefined, apiLimits.requestTimeoutMs, readJsonOrNothing) as Promise<T | undefined>
}

export function apiPatch<T = unknown>(path: string, body: unknown): Promise<T | undefined> {
  return request(
    path,
    'PATCH',
    'application/json',
    JSON.stringify(body),
    apiLimits.requestTimeoutMs,
    readJsonOrNothing,
  ) as Promise<T | undefined>
}

export async function apiPutBytes(path: string, bytes: Uint8Array): Promise<void> {
  await request(path, 'PUT', 'application/octet-stream', bytes as BodyInit, apiLimits.transferTimeoutMs, async (r) => {
    discard(r)
  })
}

export function apiGetBytes(path: string): Promise<Uint8Array> {
  return request(path, 'GET', undefined, undefined, apiLimits.transferTimeoutMs, (r) => readBounded(r, apiLimits.bytesReply))
}

// --- ids in paths ---

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

export function isUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value)
}

// Ids come from peers' records too: one that is not a UUID never reaches the
// address, so it cannot name another endpoint ("../me").
function idSegment(id: unknown): string {
  if (!isUuid(id)) {
    log(`Refused a request for the malformed id ${JSON.stringify(String(id).slice(0, 64))}`)
    throw new ApiException({ code: 'INVALID_ID', message: 'Invalid id.', status: 0 })
  }
  return encodeURIComponent(id)
}

// --- replies read as records ---

function invalidReply(what: string): ApiException {
  log(`Unexpected reply: ${what}`)
  return new ApiException({ code: 'INVALID_RESPONSE', message: 'Unexpected reply from the sync service.', status: 200 })
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

function list<T>(value: unknown, what: string): T[] {
  if (value === undefined || value === null) return []
  if (!Array.isArray(value)) throw invalidReply(what)
  return value as T[]
}

// --- endpoints ---

export function apiRegisterDevice(device: DeviceRegistration): Promise<unknown> {
  const { id, name, platform, icon } = device
  return apiPost('/api/devices', { id, name, platform, icon })
}

export async function apiDeviceHeartbeat(id: string): Promise<void> {
  await apiPost(`/api/devices/${idSegment(id)}/heartbeat`, {})
}

export async function apiListDevices(): Promise<Device[]> {
  const reply = await apiGet('/api/devices')
  if (!Array.isArray(reply)) throw invalidReply('device list')
  return reply as Device[]
}

export async function apiRemoveDevice(id: string): Promise<void> {
  await apiDelete(`/api/devices/${idSegment(id)}`)
}

export async function apiUpdateDevice(id: string, changes: DeviceChanges): Promise<void> {
  const segment = idSegment(id)
  const body: DeviceChanges = {}
  if (changes.name !== undefined) body.name = changes.name
  if (changes.icon !== undefined) body.icon = changes.icon
  await apiPatch(`/api/devices/${segment}`, body)
}

// `applied`: the keys (`pageRecordKey`) of records already applied from a
// page read earlier from the same cursor; they are left out of this read.
export async function apiPull(
  since: number,
  deviceId: string,
  applied: ReadonlySet<string> = new Set(),
): Promise<PulledPage> {
  const query = new URLSearchParams({ since: String(since), device_id: deviceId })
  const read = await request(
    `/api/sync?${query.toString()}`,
    'GET',
    undefined,
    undefined,
    apiLimits.transferTimeoutMs,
    (r, arrived) => readPulledPage(r, applied, arrived),
    apiLimits.requestTimeoutMs,
  )
  const reply = read.page
  if (!isObject(reply)) throw invalidReply('sync page')
  const cursor = reply.sync_timestamp
  // A page without a usable cursor would make the next pull start anywhere.
  if (typeof cursor !== 'number' || !Number.isSafeInteger(cursor) || cursor < 0) throw invalidReply('sync cursor')
  return {
    items: list(reply.items, 'items'),
    pinboards: list(reply.pinboards, 'pinboards'),
    deleted_item_ids: list(reply.deleted_item_ids, 'deleted_item_ids'),
    deleted_pinboard_ids: list(reply.deleted_pinboard_ids, 'deleted_pinboard_ids'),
    has_more: reply.has_more === true,
    sync_timestamp: cursor,
    deferred: read.deferred,
    refused_item_ids: read.refusedItemIds,
  }
}

async function readPulledPage(
  response: Response,
  applied: ReadonlySet<string>,
  arrived: () => void,
): Promise<PageRead> {
  if (!response.body) {
    const page = JSON.parse(await readText(response, apiLimits.jsonReplyBytes)) as Record<string, unknown>
    return { page, deferred: 0, refusedItemIds: [] }
  }
  const parts = new TransformStream<Uint8Array, Uint8Array>({
    transform(part, next) {
      arrived()
      next.enqueue(part)
    },
  })
  try {
    return await readPage(
      response.body.pipeThrough(parts),
      { pageChars: apiLimits.jsonReplyBytes, recordChars: apiLimits.pullRecordChars },
      applied,
    )
  } catch (err) {
    if (err instanceof ReplyOverBound) throw new ReplyTooLarge()
    throw err
  }
}

export async function apiSyncStatus(): Promise<SyncStatus> {
  const reply = await apiGet('/api/sync/status')
  if (!isObject(reply)) throw invalidReply('sync status')
  return { item_count: count(reply.item_count), pinboard_count: count(reply.pinboard_count) }
}

export async function apiPushItems(items: EncryptedItem[]): Promise<PushResult[]> {
  const reply = await apiPost('/api/sync/push', { items })
  if (!isObject(reply) || !Array.isArray(reply.results)) throw invalidReply('push results')
  return reply.results as PushResult[]
}

export async function apiDeleteItem(id: string): Promise<void> {
  await apiDelete(`/api/items/${idSegment(id)}`)
}

export async function apiSetItemPinboard(id: string, pinboardId: string | null): Promise<void> {
  await apiPut(`/api/items/${idSegment(id)}/pinboard`, { pinboard_id: pinboardId })
}

export async function apiUploadFile(id: string, blob: Uint8Array): Promise<void> {
  await apiPutBytes(`/api/storage/${idSegment(id)}`, blob)
}

export async function apiDownloadFile(id: string): Promise<Uint8Array> {
  return apiGetBytes(`/api/storage/${idSegment(id)}`)
}

export async function apiCreatePinboard(pinboard: EncryptedPinboard): Promise<void> {
  await apiPost('/api/pinboards', pinboard)
}

export async function apiUpdatePinboard(
  id: string,
  encryptedName: string,
  icon: string | null,
  position: number,
): Promise<void> {
  await apiPut(`/api/pinboards/${idSegment(id)}`, { encrypted_name: encryptedName, icon, position })
}

export async function apiDeletePinboard(id: string): Promise<void> {
  await apiDelete(`/api/pinboards/${idSegment(id)}`)
}

export async function apiDeleteAccount(): Promise<void> {
  await apiDelete('/api/me')
}

export async function apiEncryptionStatus(): Promise<boolean> {
  const reply = await apiGet('/api/encryption/status')
  return isObject(reply) && reply.has_encryption_key === true
}

export async function apiVerifyKeyHash(hash: string): Promise<KeyVerifyResult> {
  const reply = await apiPost('/api/encryption/verify', { hash })
  if (!isObject(reply)) throw invalidReply('key check')
  return {
    valid: reply.valid === true,
    is_first_setup: reply.is_first_setup === true,
    item_count: count(reply.item_count),
    device_count: count(reply.device_count),
    device_names: list<unknown>(reply.device_names, 'device_names').filter((n): n is string => typeof n === 'string'),
  }
}

export async function apiSetupKeyHash(hash: string): Promise<void> {
  try {
    await apiPost('/api/encryption/setup', { hash })
  } catch (err) {
    if (err instanceof ApiException && err.status === 409) {
      throw new Error('Encryption key already configured on server')
    }
    throw err
  }
}

export async function apiForceResetKey(deviceId: string): Promise<void> {
  await apiPost('/api/encryption/force-reset', { device_id: deviceId })
}

export async function apiResetKey(newHash: string, oldHash: string, deviceId: string): Promise<void> {
  try {
    await apiPost('/api/encryption/reset', { new_hash: newHash, old_hash: oldHash, device_id: deviceId })
  } catch (err) {
    if (err instanceof ApiException && err.status === 409) {
      throw new Error('Key already reset from another device')
    }
    throw err
  }
}
