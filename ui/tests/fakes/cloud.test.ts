// @vitest-environment node
// The fake cloud service itself: the sync and engine tests lean on its
// paging, duplicate rule, token check and switches, so those are pinned here.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { PAGE_ORIGIN, startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'
import { mintToken } from '../../../tests/fakes/cloud/jwt.mjs'

const SECRET = 'shared-test-secret'
const DEVICE = '0f6c2d4e-7a1b-4c3d-8e9f-000000000001'
const id = (n: number) => `0f6c2d4e-7a1b-4c3d-8e9f-${String(n).padStart(12, '0')}`
const KEY = 'K'.repeat(43) + '='

let cloud: FakeCloud

function item(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: id(n),
    device_id: DEVICE,
    content_type: 'text',
    encrypted_content: `enc-${n}`,
    content_hash: String(n % 10).repeat(64),
    has_image: false,
    created_at: 1_700_000_000 + n,
    pinboard_id: null,
    is_favorite: false,
    ...extra,
  }
}

async function call(method: string, path: string, body?: unknown, user = 'user-a', headers: Record<string, string> = {}) {
  const response = await fetch(cloud.url + path, {
    method,
    headers: {
      Authorization: `Bearer ${mintToken(SECRET, user)}`,
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  return { status: response.status, body: text ? JSON.parse(text) : undefined, headers: response.headers }
}

beforeAll(async () => {
  cloud = await startFakeCloud({ secret: SECRET, pageSize: 2 })
})

afterAll(async () => {
  await cloud.close()
})

beforeEach(() => {
  cloud.control.reset()
  cloud.control.setPageSize(2)
})

describe('pulls', () => {
  it('pages changes oldest first and brings deletions in later pulls', async () => {
    cloud.control.seedAccount('user-a', { items: [1, 2, 3, 4, 5].map((n) => item(n)) })
    const pages = []
    let since = 0
    for (;;) {
      const { body } = await call('GET', `/api/sync?since=${since}&device_id=`)
      pages.push(body)
      since = body.sync_timestamp
      if (!body.has_more) break
    }
    expect(pages.map((p) => [p.items.map((i: { id: string }) => i.id), p.has_more])).toEqual([
      [[id(1), id(2)], true],
      [[id(3), id(4)], true],
      [[id(5)], false],
    ])
    await call('DELETE', `/api/items/${id(2)}`)
    const later = await call('GET', `/api/sync?since=${since}&device_id=`)
    expect(later.body).toMatchObject({ items: [], deleted_item_ids: [id(2)], has_more: false })
    expect(later.body.sync_timestamp).toBeGreaterThan(since)
    const nothing = await call('GET', `/api/sync?since=${later.body.sync_timestamp}&device_id=`)
    expect(nothing.body).toMatchObject({ items: [], deleted_item_ids: [], sync_timestamp: later.body.sync_timestamp })
  })

  it("a deleted pinboard's items come back to the history in the same pull", async () => {
    const board = { id: id(900), encrypted_name: 'enc-name', icon: null, position: 0, created_at: 1 }
    await call('POST', '/api/pinboards', board)
    await call('POST', '/api/sync/push', { items: [item(1, { pinboard_id: id(900) })] })
    const { body: start } = await call('GET', '/api/sync?since=0&device_id=')
    await call('DELETE', `/api/pinboards/${id(900)}`)
    const { body } = await call('GET', `/api/sync?since=${start.sync_timestamp}&device_id=`)
    expect(body.items).toMatchObject([{ id: id(1), pinboard_id: null }])
    expect(body.deleted_pinboard_ids).toEqual([id(900)])
  })

  it('keeps a page within its byte bound, but always brings at least one record', async () => {
    cloud.control.setPageSize(100)
    cloud.control.setPageBytes(10)
    cloud.control.seedAccount('user-a', {
      items: [
        item(1, { encrypted_content: 'x'.repeat(6) }),
        item(2, { encrypted_content: 'y'.repeat(6) }),
        item(3, { encrypted_content: 'z'.repeat(30) }),
      ],
    })
    const sizes = []
    let since = 0
    for (;;) {
      const { body } = await call('GET', `/api/sync?since=${since}&device_id=`)
      sizes.push(body.items.length)
      since = body.sync_timestamp
      if (!body.has_more) break
    }
    expect(sizes).toEqual([1, 1, 1])
  })
})

describe('answers a service may give', () => {
  it('carries out a request whose answer it loses, and may send a page with each record twice or reversed', async () => {
    cloud.control.setPageSize(100)
    cloud.control.seedAccount('user-a', { items: [1, 2].map((n) => item(n)) })
    cloud.control.fail({ method: 'DELETE', path: '/api/items/*', lose: true })
    await expect(call('DELETE', `/api/items/${id(1)}`)).rejects.toThrow()
    expect(cloud.control.account('user-a')!.items.map((i) => i.id)).toEqual([id(2)])
    expect(cloud.control.requests.at(-1)).toMatchObject({ status: 0, lost: true })

    await call('POST', '/api/sync/push', { items: [item(3)] })
    cloud.control.fail({ method: 'GET', path: '/api/sync', duplicate: true, reorder: true })
    const { body } = await call('GET', '/api/sync?since=0&device_id=')
    expect(body.items.map((i: { id: string }) => i.id)).toEqual([id(3), id(3), id(2), id(2)])
    expect(body.deleted_item_ids).toEqual([id(1), id(1)])
    const again = await call('GET', '/api/sync?since=0&device_id=')
    expect(again.body.items.map((i: { id: string }) => i.id)).toEqual([id(2), id(3)])
  })
})

describe('pushes', () => {
  it('takes the same text as a duplicate, but never on the content hash alone', async () => {
    const { body } = await call('POST', '/api/sync/push', {
      items: [
        item(1),
        item(11), // same hash and kind: the service's copy is adopted
        item(21, { content_type: 'link' }), // same hash, another kind
        item(2, { content_type: 'image', has_image: true, content_hash: '7'.repeat(64) }),
        item(12, { content_type: 'image', has_image: true, content_hash: '7'.repeat(64) }),
        item(3, { id: '../me' }),
      ],
    })
    expect(body.results).toEqual([
      { ok: true, deduplicated: false },
      { ok: true, deduplicated: true, existing_id: id(1) },
      { ok: true, deduplicated: false },
      { ok: true, deduplicated: false },
      { ok: true, deduplicated: false },
      { ok: false, error: 'Invalid id' },
    ])
    expect(cloud.control.account('user-a')?.items.map((i) => i.id)).toEqual([id(1), id(21), id(2), id(12)])
  })

  it('answers an id pushed again with its content as a duplicate of itself when asked to', async () => {
    const picture = item(2, { content_type: 'image', has_image: true })
    await call('POST', '/api/sync/push', { items: [picture] })
    cloud.control.setDedupRepeat(true)
    const { body } = await call('POST', '/api/sync/push', { items: [picture, item(2, { content_hash: 'f'.repeat(64) })] })
    expect(body.results).toEqual([
      { ok: true, deduplicated: true, existing_id: id(2) },
      { ok: true, deduplicated: false },
    ])
  })

  it('refuses to create a pinboard it holds; an update changes it', async () => {
    const board = { id: id(900), encrypted_name: 'enc-name', icon: null, position: 0, created_at: 1 }
    expect((await call('POST', '/api/pinboards', board)).status).toBe(200)
    expect((await call('POST', '/api/pinboards', { ...board, encrypted_name: 'other' })).status).toBe(409)
    expect((await call('PUT', `/api/pinboards/${id(900)}`, { encrypted_name: 'other', position: 1 })).status).toBe(200)
    expect(cloud.control.account('user-a')?.pinboards).toMatchObject([{ encrypted_name: 'other', position: 1 }])
  })

  it('keeps attachment bytes only for items it holds, within its size bound', async () => {
    const small = await startFakeCloud({ secret: SECRET, maxUploadBytes: 10 })
    try {
      const put = (n: number, size: number) =>
        fetch(`${small.url}/api/storage/${id(n)}`, {
          method: 'PUT',
          headers: { Authorization: `Bearer ${mintToken(SECRET, 'u')}`, 'Content-Type': 'application/octet-stream' },
          body: new Uint8Array(size),
        }).then((r) => r.status)
      small.control.seedAccount('u', { items: [item(1)] })
      expect([await put(1, 10), await put(2, 10), await put(1, 11)]).toEqual([200, 404, 413])
    } finally {
      await small.close()
    }
  })
})

describe('the key check value', () => {
  it('refuses a second setup and a reset after another device reset the key; force-reset empties the account', async () => {
    cloud.control.seedAccount('user-a', { items: [item(1)] })
    expect((await call('POST', '/api/encryption/setup', { hash: KEY })).status).toBe(200)
    expect((await call('POST', '/api/encryption/setup', { hash: KEY })).status).toBe(409)
    const reset = (device: string) =>
      call('POST', '/api/encryption/reset', { new_hash: 'N'.repeat(43) + '=', old_hash: KEY, device_id: device })
    expect((await reset(id(1))).status).toBe(200)
    expect((await reset(id(2))).status).toBe(409)
    expect(cloud.control.account('user-a')?.items).toEqual([])
    await call('POST', '/api/sync/push', { items: [item(5)] })
    await call('POST', '/api/encryption/force-reset', { device_id: 'unknown' })
    const { body } = await call('GET', '/api/encryption/status')
    expect(body).toEqual({ has_encryption_key: false })
    expect(cloud.control.account('user-a')).toMatchObject({ items: [], deletedItemIds: [id(1), id(5)] })
  })
})

describe('who may call', () => {
  const now = Math.floor(Date.now() / 1000)
  const b64 = (v: unknown) => Buffer.from(JSON.stringify(v)).toString('base64url')
  const tokens: [string, string][] = [
    ['another secret', mintToken('other', 'user-a')],
    ['expired', mintToken(SECRET, 'user-a', { expiresIn: -1 })],
    ['alg none', `${b64({ alg: 'none' })}.${b64({ sub: 'user-a', exp: now + 60 })}.`],
    ['no sub', mintToken(SECRET, '')],
    ['garbage', 'abc'],
  ]

  it.each(tokens)('refuses a token: %s', async (_name, token) => {
    const r = await fetch(`${cloud.url}/api/sync/status`, { headers: { Authorization: `Bearer ${token}` } })
    expect(r.status).toBe(401)
  })

  it('keeps accounts apart', async () => {
    await call('POST', '/api/sync/push', { items: [item(1)] }, 'user-a')
    expect((await call('GET', '/api/sync/status', undefined, 'user-b')).body).toEqual({ item_count: 0, pinboard_count: 0 })
  })

  it("answers CORS for the program's page only", async () => {
    const preflight = (origin: string) =>
      fetch(`${cloud.url}/api/sync/push`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
      })
    const ours = await preflight(PAGE_ORIGIN)
    expect(ours.headers.get('access-control-allow-origin')).toBe(PAGE_ORIGIN)
    expect(ours.headers.get('access-control-allow-headers')).toMatch(/Authorization/)
    expect((await preflight('https://evil.example')).headers.get('access-control-allow-origin')).toBeNull()
    const reply = await call('GET', '/api/sync/status', undefined, 'user-a', { Origin: PAGE_ORIGIN })
    expect(reply.headers.get('access-control-allow-origin')).toBe(PAGE_ORIGIN)
    // Failures the switches make carry CORS too, or a page would see them as network errors.
    cloud.control.fail({ path: '/api/sync/status', status: 503, body: {} })
    const failedJson = await call('GET', '/api/sync/status', undefined, 'user-a', { Origin: PAGE_ORIGIN })
    expect([failedJson.status, failedJson.headers.get('access-control-allow-origin')]).toEqual([503, PAGE_ORIGIN])
  })

  it('keeps its switches from pages', async () => {
    const r = await fetch(`${cloud.url}/__fake/reset`, { method: 'POST', headers: { Origin: PAGE_ORIGIN } })
    expect(r.status).toBe(403)
  })
})

describe('from a shell', () => {
  it('prints its address, takes switches and seeds over HTTP, and ends on SIGTERM', async () => {
    const script = fileURLToPath(new URL('../../../tests/fakes/cloud/server.mjs', import.meta.url))
    const child = spawn(process.execPath, [script, '--secret', SECRET], { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      const line: string = await new Promise((resolve) => createInterface({ input: child.stdout! }).once('line', resolve))
      const { url } = JSON.parse(line)
      const control = (path: string, body?: unknown) =>
        fetch(url + path, { method: body ? 'POST' : 'GET', body: body ? JSON.stringify(body) : undefined }).then((r) => r.json())
      await control('/__fake/seed', { user_id: 'user-s', key_hash: KEY, items: [item(1)] })
      await control('/__fake/fail', { path: '/api/sync/status', status: 500, body: { error: 'wipe_failed' } })
      const { token } = await control('/__fake/token', { sub: 'user-s' })
      const status = (t: string) =>
        fetch(`${url}/api/sync/status`, { headers: { Authorization: `Bearer ${t}` } }).then(async (r) => [r.status, await r.json()])
      expect(await status(token)).toEqual([500, { error: 'wipe_failed' }])
      expect(await status(mintToken(SECRET, 'user-s'))).toEqual([200, { item_count: 1, pinboard_count: 0 }])
      expect((await control('/__fake/state?user_id=user-s')).keyHash).toBe(KEY)
    } finally {
      const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)))
      child.kill('SIGTERM')
      expect(await exited).toBe(0)
    }
  })
})
