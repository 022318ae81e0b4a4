// A loopback fake of the product's cloud service for tests: the REST API the
// web UI's client speaks (sync pages, pushes, items, pinboards, attachments,
// devices, the key check value, account deletion), kept in memory.
//
// Two ways to use it:
//   import { startFakeCloud } from '.../tests/fakes/cloud/server.mjs'
//   const cloud = await startFakeCloud({ secret })   // { url, close(), control }
// or from a shell:
//   node tests/fakes/cloud/server.mjs [--port N] [--secret S] [--origin O]... [--page-size N]
// which listens on 127.0.0.1, prints {"url":"http://127.0.0.1:N"} on one line
// and runs until SIGTERM.
//
// Requests carry "Authorization: Bearer <token>": a JSON web token (HS256)
// signed with the shared secret (`secret` here and in the fake
// authentication service), whose `sub` names the account. Without a secret
// a random one is drawn; `control.mintToken` and POST /__fake/token sign
// tokens with it.
//
// Test switches and seeding live in `control` and, for shell tests, under
// /__fake/ (loopback peers only, never for a page: no CORS there).
import http from 'node:http'
import { randomBytes } from 'node:crypto'
import { pathToFileURL } from 'node:url'
import { Account, Refused, checkDevice, checkItem, checkKeyHash, checkPinboard, checkPinboardFields, isUuid } from './accounts.mjs'
import { mintToken, verifyToken } from './jwt.mjs'

// The web UI's page is served from this origin inside the program.
export const PAGE_ORIGIN = 'tandrell-ui://localhost'
// A JSON body past this is answered 413 {"error": "Request body too large"}.
export const MAX_JSON_BODY = 32 * 1024 * 1024
const MAX_PUSH_ITEMS = 1000
// The request log keeps the newest entries only, so long runs (benchmarks)
// do not grow without end.
const LOGGED_BODY_BYTES = 16 * 1024
const LOGGED_REQUESTS = 10_000

function isLoopback(address) {
  return (
    typeof address === 'string' &&
    (address === '::1' || address.startsWith('127.') || address.startsWith('::ffff:127.'))
  )
}

function matchesPath(rule, path) {
  if (rule.path === undefined) return true
  if (rule.path instanceof RegExp) return rule.path.test(path)
  return rule.path.endsWith('*') ? path.startsWith(rule.path.slice(0, -1)) : path === rule.path
}

// One route: method, a pattern whose ":id" segments must be UUIDs, the kind
// of body it reads and the handler (account, ids, body, query) -> reply.
function routes(state) {
  const ok = { ok: true }
  return [
    ['GET', '/api/sync', null, (a, _ids, _b, q) => {
      const since = q.get('since') ?? '0'
      const deviceId = q.get('device_id') ?? ''
      if (!/^\d{1,15}$/.test(since)) throw new Refused(400, 'Invalid since')
      if (deviceId !== '' && !isUuid(deviceId)) throw new Refused(400, 'Invalid device_id')
      return a.page(Number(since), state.pageSize, state.pageBytes)
    }],
    ['GET', '/api/sync/status', null, (a) => ({ item_count: a.items.size, pinboard_count: a.pinboards.size })],
    ['POST', '/api/sync/push', 'json', (a, _ids, body) => {
      if (!body || !Array.isArray(body.items) || body.items.length > MAX_PUSH_ITEMS) throw new Refused(400, 'Invalid items')
      return { results: a.push(body.items, { dedup: state.dedup, repeat: state.dedupRepeat }) }
    }],
    ['DELETE', '/api/items/:id', null, (a, [id]) => (a.deleteItem(id), ok)],
    ['PUT', '/api/items/:id/pinboard', 'json', (a, [id], body) => {
      if (!body || !('pinboard_id' in body)) throw new Refused(400, 'Invalid pinboard_id')
      a.setItemPinboard(id, body.pinboard_id)
      return ok
    }],
    ['PUT', '/api/storage/:id', 'bytes', (a, [id], bytes) => {
      if (!a.items.has(id)) throw new Refused(404, 'Item not found')
      a.files.set(id, bytes)
      return ok
    }],
    ['GET', '/api/storage/:id', null, (a, [id]) => {
      const bytes = a.files.get(id)
      if (!bytes) throw new Refused(404, 'File not found')
      return { bytes }
    }],
    ['POST', '/api/pinboards', 'json', (a, _ids, body) => (a.createPinboard(checkPinboard(body)), ok)],
    ['PUT', '/api/pinboards/:id', 'json', (a, [id], body) => (a.updatePinboard(id, checkPinboardFields(body)), ok)],
    ['DELETE', '/api/pinboards/:id', null, (a, [id]) => (a.deletePinboard(id), ok)],
    ['POST', '/api/devices', 'json', (a, _ids, body) => {
      const device = { ...checkDevice(body), last_seen_at: state.nowSeconds() }
      a.devices.set(device.id, device)
      return device
    }],
    ['GET', '/api/devices', null, (a) => [...a.devices.values()]],
    ['POST', '/api/devices/:id/heartbeat', 'json', (a, [id]) => {
      const device = a.devices.get(id)
      if (!device) throw new Refused(404, 'Device not found')
      device.last_seen_at = state.nowSeconds()
      return ok
    }],
    ['PATCH', '/api/devices/:id', 'json', (a, [id], body) => {
      const device = a.devices.get(id)
      if (!device) throw new Refused(404, 'Device not found')
      const changed = checkDevice({ ...device, ...(body ?? {}), id })
      a.devices.set(id, { ...device, name: changed.name, icon: changed.icon })
      return ok
    }],
    ['DELETE', '/api/devices/:id', null, (a, [id]) => {
      if (!a.devices.delete(id)) throw new Refused(404, 'Device not found')
      return ok
    }],
    ['DELETE', '/api/me', null, (_a, _ids, _b, _q, user) => {
      state.accounts.delete(user)
      state.deletedUsers.add(user)
      return ok
    }],
    ['GET', '/api/encryption/status', null, (a) => ({ has_encryption_key: a.keyHash !== null })],
    ['POST', '/api/encryption/verify', 'json', (a, _ids, body) => a.verify(checkKeyHash(body?.hash))],
    ['POST', '/api/encryption/setup', 'json', (a, _ids, body) => (a.setupKey(checkKeyHash(body?.hash)), ok)],
    ['POST', '/api/encryption/force-reset', 'json', (a, _ids, body) => {
      if (typeof body?.device_id !== 'string' || body.device_id.length > 64) throw new Refused(400, 'Invalid device_id')
      a.forceResetKey()
      return ok
    }],
    ['POST', '/api/encryption/reset', 'json', (a, _ids, body) => {
      const newHash = checkKeyHash(body?.new_hash, 'new_hash')
      checkKeyHash(body?.old_hash, 'old_hash')
      if (typeof body?.device_id !== 'string' || body.device_id.length > 64) throw new Refused(400, 'Invalid device_id')
      a.resetKey(newHash, body.device_id)
      return ok
    }],
  ]
}

function findRoute(table, method, path) {
  const segments = path.split('/')
  let pathMatched = false
  for (const [m, pattern, bodyKind, handler] of table) {
    const parts = pattern.split('/')
    if (parts.length !== segments.length) continue
    const ids = []
    let match = true
    for (let i = 0; i < parts.length && match; i++) {
      if (parts[i] === ':id') ids.push(segments[i])
      else match = parts[i] === segments[i]
    }
    if (!match) continue
    pathMatched = true
    if (m !== method) continue
    return { ids, bodyKind, handler }
  }
  return pathMatched ? { methodNotAllowed: true } : null
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = []
    let size = 0
    req.on('data', (chunk) => {
      size += chunk.length
      if (size > limit) {
        // Answered at once; the rest is read and dropped so the reply arrives.
        chunks.length = 0
        req.removeAllListeners('data')
        req.resume()
        reject(new Refused(413, 'Request body too large'))
        return
      }
      chunks.push(chunk)
    })
    req.on('end', () => resolve(Buffer.concat(chunks)))
    req.on('error', reject)
  })
}

function isPage(reply) {
  return !!reply && Array.isArray(reply.items) && typeof reply.sync_timestamp === 'number'
}

// A page as a service may send it: each record twice (`duplicate`), or its
// lists in another order (`reorder`: reversed). Its changes are the same.
function quirkyPage(page, { duplicate, reorder }) {
  const list = (records) => {
    let out = records ?? []
    if (duplicate) out = out.flatMap((r) => [r, r])
    if (reorder) out = [...out].reverse()
    return out
  }
  return {
    ...page,
    items: list(page.items),
    pinboards: list(page.pinboards),
    deleted_item_ids: list(page.deleted_item_ids),
    deleted_pinboard_ids: list(page.deleted_pinboard_ids),
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// A reply over a slow link: written in parts every 50 ms at `bytesPerSecond`,
// and, past `stallAfterBytes`, never finished (a connection that went dead
// while the client waits).
async function writePaced(res, payload, { bytesPerSecond = Infinity, stallAfterBytes = Infinity }) {
  const bytes = Buffer.from(payload)
  const part = Math.max(1, Math.floor(bytesPerSecond / 20))
  for (let at = 0; at < bytes.length && !res.destroyed; ) {
    const end = Math.min(bytes.length, at + part, stallAfterBytes)
    if (end <= at) return
    res.write(bytes.subarray(at, end))
    at = end
    await sleep(50)
  }
  if (!res.destroyed) res.end()
}

export async function startFakeCloud(options = {}) {
  const state = {
    secret: options.secret ?? randomBytes(32).toString('hex'),
    origins: new Set(options.origins ?? [PAGE_ORIGIN]),
    pageSize: options.pageSize ?? 100,
    // Records of one page past the first, in characters; Infinity pages by
    // count alone, as a service that lets a page outgrow its client would.
    pageBytes: options.pageBytes ?? 32 * 1024 * 1024,
    dedup: options.dedup ?? true,
    dedupRepeat: options.dedupRepeat ?? false,
    maxUploadBytes: options.maxUploadBytes ?? 64 * 1024 * 1024,
    maxJsonBytes: options.maxJsonBytes ?? MAX_JSON_BODY,
    now: options.now ?? (() => Date.now()),
    nowSeconds: () => Math.floor(state.now() / 1000),
    // An extra way in for tokens of another issuer (token -> user id or null).
    acceptToken: options.acceptToken ?? null,
    accounts: new Map(),
    deletedUsers: new Set(),
    faults: [],
    requests: [],
  }
  const table = routes(state)

  const account = (user) => {
    let a = state.accounts.get(user)
    if (!a) {
      a = new Account()
      state.accounts.set(user, a)
    }
    return a
  }

  const userOf = (req) => {
    const header = req.headers.authorization ?? ''
    if (!header.startsWith('Bearer ')) return null
    const token = header.slice('Bearer '.length)
    const user = verifyToken(state.secret, token, state.now()) ?? state.acceptToken?.(token) ?? null
    return user && !state.deletedUsers.has(user) ? user : null
  }

  const corsHeaders = (req) => {
    const origin = req.headers.origin
    return origin && state.origins.has(origin) ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : {}
  }

  const send = (req, res, status, body, contentType, pace) => {
    const headers = { ...corsHeaders(req), 'Cache-Control': 'no-store' }
    let payload = ''
    if (Buffer.isBuffer(body) || body instanceof Uint8Array) {
      payload = Buffer.from(body)
      headers['Content-Type'] = contentType ?? 'application/octet-stream'
    } else if (typeof body === 'string') {
      payload = body
      headers['Content-Type'] = contentType ?? (body.trimStart().startsWith('<') ? 'text/html' : 'text/plain')
    } else if (body !== undefined) {
      payload = JSON.stringify(body)
      headers['Content-Type'] = contentType ?? 'application/json'
    }
    headers['Content-Length'] = Buffer.byteLength(payload)
    res.writeHead(status, headers)
    if (pace?.bytesPerSecond || pace?.stallAfterBytes !== undefined) {
      // A client that stops waiting closes the connection mid-reply.
      req.on('error', () => {})
      res.on('error', () => {})
      void writePaced(res, payload, pace)
    } else {
      res.end(payload)
    }
  }

  const takeFault = (method, path) => {
    const i = state.faults.findIndex((f) => (!f.method || f.method === method) && matchesPath(f, path))
    if (i < 0) return null
    const fault = state.faults[i]
    fault.times -= 1
    if (fault.times <= 0) state.faults.splice(i, 1)
    return fault
  }

  const handleApi = async (req, res, url, entry) => {
    const method = req.method
    const fault = takeFault(method, url.pathname)
    if (fault?.delayMs) await sleep(fault.delayMs)
    if (fault?.drop) {
      entry.status = 0
      req.socket.destroy()
      return
    }
    if (fault?.status) {
      entry.status = fault.status
      send(req, res, fault.status, fault.body, fault.contentType)
      return
    }
    const route = findRoute(table, method, url.pathname)
    if (!route) throw new Refused(404, 'Not found')
    if (route.methodNotAllowed) throw new Refused(405, 'Method not allowed')
    const user = userOf(req)
    entry.user = user
    if (!user) throw new Refused(401, 'Unauthorized')
    const ids = route.ids.map((segment) => {
      let id
      try {
        id = decodeURIComponent(segment)
      } catch {
        id = segment
      }
      if (!isUuid(id)) throw new Refused(400, 'Invalid id')
      return id
    })
    let body
    if (route.bodyKind === 'bytes') {
      body = await readBody(req, state.maxUploadBytes)
      entry.body = body.length
    } else if (route.bodyKind === 'json') {
      const raw = await readBody(req, state.maxJsonBytes)
      try {
        body = raw.length === 0 ? undefined : JSON.parse(raw.toString('utf8'))
      } catch {
        throw new Refused(400, 'Invalid JSON')
      }
      entry.body = raw.length <= LOGGED_BODY_BYTES ? body : raw.length
    }
    let reply = route.handler(account(user), ids, body, url.searchParams, user)
    if (fault?.lose) {
      // Carried out, and the connection goes before the answer does.
      entry.status = 0
      entry.lost = true
      req.socket.destroy()
      return
    }
    if (isPage(reply) && (fault?.duplicate || fault?.reorder)) reply = quirkyPage(reply, fault)
    entry.status = 200
    if (reply && reply.bytes) send(req, res, 200, reply.bytes, undefined, fault)
    else send(req, res, 200, reply, undefined, fault)
  }

  const handleControl = async (req, res, url) => {
    // Only a test on this machine may drive the switches, never a page.
    if (!isLoopback(req.socket.remoteAddress) || req.headers.origin) {
      send(req, res, 403, { error: 'Forbidden' })
      return
    }
    const raw = req.method === 'POST' ? await readBody(req, MAX_JSON_BODY) : Buffer.alloc(0)
    let body = {}
    try {
      body = raw.length ? JSON.parse(raw.toString('utf8')) : {}
    } catch {
      throw new Refused(400, 'Invalid JSON')
    }
    const route = `${req.method} ${url.pathname}`
    if (route === 'POST /__fake/token') {
      send(req, res, 200, { token: control.mintToken(body.sub, { expiresIn: body.expires_in }) })
    } else if (route === 'POST /__fake/seed') {
      const files = Object.fromEntries(Object.entries(body.files ?? {}).map(([id, b64]) => [id, Buffer.from(b64, 'base64')]))
      control.seedAccount(body.user_id, {
        keyHash: body.key_hash,
        items: body.items,
        pinboards: body.pinboards,
        devices: body.devices,
        files,
      })
      send(req, res, 200, { ok: true })
    } else if (route === 'GET /__fake/state') {
      const snapshot = control.account(url.searchParams.get('user_id') ?? '')
      if (snapshot) {
        snapshot.files = Object.fromEntries(Object.entries(snapshot.files).map(([id, b]) => [id, b.toString('base64')]))
      }
      send(req, res, 200, snapshot)
    } else if (route === 'POST /__fake/fail') {
      control.fail({
        method: body.method,
        path: body.path,
        times: body.times,
        drop: body.drop,
        status: body.status,
        body: body.body,
        contentType: body.content_type,
        delayMs: body.delay_ms,
        bytesPerSecond: body.bytes_per_second,
        stallAfterBytes: body.stall_after_bytes,
        lose: body.lose,
        duplicate: body.duplicate,
        reorder: body.reorder,
      })
      send(req, res, 200, { ok: true })
    } else if (route === 'POST /__fake/clear-faults') {
      control.clearFaults()
      send(req, res, 200, { ok: true })
    } else if (route === 'POST /__fake/settings') {
      if (body.dedup !== undefined) state.dedup = body.dedup === true
      if (body.dedup_repeat !== undefined) state.dedupRepeat = body.dedup_repeat === true
      if (body.page_bytes !== undefined) state.pageBytes = Math.max(1, Number(body.page_bytes) || Infinity)
      if (body.page_size !== undefined) state.pageSize = Math.max(1, Number(body.page_size) | 0)
      send(req, res, 200, { ok: true })
    } else if (route === 'GET /__fake/requests') {
      send(req, res, 200, state.requests)
    } else if (route === 'POST /__fake/reset') {
      control.reset()
      send(req, res, 200, { ok: true })
    } else {
      throw new Refused(404, 'Not found')
    }
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://fake.invalid')
    try {
      if (url.pathname.startsWith('/__fake/')) {
        await handleControl(req, res, url)
        return
      }
      if (req.method === 'OPTIONS') {
        const headers = corsHeaders(req)
        if (headers['Access-Control-Allow-Origin']) {
          headers['Access-Control-Allow-Methods'] = 'GET, POST, PUT, PATCH, DELETE'
          headers['Access-Control-Allow-Headers'] = 'Authorization, Content-Type'
          headers['Access-Control-Max-Age'] = '600'
        }
        res.writeHead(204, headers)
        res.end()
        return
      }
      const entry = {
        method: req.method,
        path: url.pathname,
        search: url.search,
        query: Object.fromEntries(url.searchParams),
        authorization: req.headers.authorization ?? null,
        contentType: req.headers['content-type'] ?? null,
        origin: req.headers.origin ?? null,
        user: null,
        status: null,
      }
      state.requests.push(entry)
      if (state.requests.length > LOGGED_REQUESTS) state.requests.splice(0, state.requests.length - LOGGED_REQUESTS)
      try {
        await handleApi(req, res, url, entry)
      } catch (err) {
        entry.status = err instanceof Refused ? err.status : 500
        throw err
      }
    } catch (err) {
      if (res.headersSent || res.destroyed) return
      if (err instanceof Refused) send(req, res, err.status, { error: err.message })
      else send(req, res, 500, { error: 'Internal error' })
    }
  })

  const control = {
    get secret() {
      return state.secret
    },
    mintToken(sub, { expiresIn = 3600, claims } = {}) {
      return mintToken(state.secret, sub, { expiresIn, claims, now: state.now() })
    },
    // A ready-made account: key check value, records, devices and attachment
    // bytes by item id, each checked as the API would.
    seedAccount(user, { keyHash = null, items = [], pinboards = [], devices = [], files = {} } = {}) {
      if (typeof user !== 'string' || user === '') throw new Error('seedAccount needs a user id')
      state.deletedUsers.delete(user)
      const a = account(user)
      if (keyHash !== null) a.keyHash = checkKeyHash(keyHash)
      for (const p of pinboards) a.putPinboard(checkPinboard(p))
      for (const i of items) a.putItem(checkItem(i))
      for (const d of devices) {
        const device = { ...checkDevice(d), last_seen_at: d.last_seen_at ?? state.nowSeconds() }
        a.devices.set(device.id, device)
      }
      for (const [id, bytes] of Object.entries(files)) a.files.set(id, Buffer.from(bytes))
    },
    // What the account holds (null when it does not exist).
    account(user) {
      return state.accounts.get(user)?.snapshot() ?? null
    },
    // The next `times` requests matching `method` and `path` (exact, a
    // prefix ending in "*", or a RegExp) fail: `drop` closes the connection
    // without a reply; `status` answers with `body` (an object as JSON, a
    // text as HTML when it starts with "<"); `delayMs` waits first (alone it
    // only slows the reply); `bytesPerSecond` sends the service's own reply
    // at that rate, and `stallAfterBytes` stops it after that many bytes
    // without ending it. `lose` carries the request out and closes the
    // connection before the answer goes (the client cannot tell whether it
    // happened); `duplicate` and `reorder` change a sync page's answer (see
    // quirkyPage).
    fail({ method, path, times = 1, drop = false, ...reply } = {}) {
      const { status, body, contentType, delayMs, bytesPerSecond, stallAfterBytes } = reply
      const quirks = { lose: reply.lose === true, duplicate: reply.duplicate === true, reorder: reply.reorder === true }
      const fault = { path, times, drop, status, body, contentType, delayMs, bytesPerSecond, stallAfterBytes, ...quirks }
      state.faults.push({ method: method?.toUpperCase(), ...fault })
    },
    clearFaults() {
      state.faults.length = 0
    },
    // Every API request so far: method, path, search (the raw query text),
    // query, authorization header,
    // content type, origin, account, status (0 = dropped, or `lost` when
    // carried out with its answer lost), body (JSON, or its size in bytes
    // when large or raw); the newest 10,000.
    get requests() {
      return state.requests
    },
    clearRequests() {
      state.requests.length = 0
    },
    setDedup(on) {
      state.dedup = on
    },
    // A push of an id the account holds, with the same content hash, is
    // answered `deduplicated` with that same id.
    setDedupRepeat(on) {
      state.dedupRepeat = on
    },
    setPageSize(n) {
      state.pageSize = n
    },
    setPageBytes(n) {
      state.pageBytes = n
    },
    // The largest JSON body the API takes, in bytes.
    setMaxJsonBytes(n) {
      state.maxJsonBytes = n
    },
    reset() {
      state.dedup = options.dedup ?? true
      state.dedupRepeat = options.dedupRepeat ?? false
      state.pageSize = options.pageSize ?? 100
      state.pageBytes = options.pageBytes ?? 32 * 1024 * 1024
      state.maxJsonBytes = options.maxJsonBytes ?? MAX_JSON_BODY
      state.accounts.clear()
      state.deletedUsers.clear()
      state.faults.length = 0
      state.requests.length = 0
    },
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(options.port ?? 0, '127.0.0.1', resolve)
  })
  const url = `http://127.0.0.1:${server.address().port}`
  return {
    url,
    control,
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve())
        server.closeAllConnections()
      })
    },
  }
}

function parseArgs(argv) {
  const options = { origins: [PAGE_ORIGIN] }
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1]
    switch (argv[i]) {
      case '--port':
        options.port = Number(value)
        i++
        break
      case '--secret':
        options.secret = value
        i++
        break
      case '--origin':
        options.origins.push(value)
        i++
        break
      case '--page-size':
        options.pageSize = Number(value)
        i++
        break
      default:
        throw new Error(`unknown argument ${argv[i]}`)
    }
  }
  return options
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const cloud = await startFakeCloud(parseArgs(process.argv.slice(2)))
  process.stdout.write(`${JSON.stringify({ url: cloud.url })}\n`)
  const stop = () => cloud.close().then(() => process.exit(0))
  process.on('SIGTERM', stop)
  process.on('SIGINT', stop)
}
