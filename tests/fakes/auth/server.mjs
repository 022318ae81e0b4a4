// A loopback stand-in for the hosted authentication service, answering the
// requests its own client library sends (e-mail one-time code, verify,
// refresh, PKCE code exchange, provider authorisation, user, logout) with the
// service's reply and error shapes, so the real library runs in tests.
//
// In Vitest:  const auth = await startFakeAuth({ secret }); auth.url; auth.control; await auth.close()
// In shells:  node tests/fakes/auth/server.mjs [--port N] [--secret S] [--anon-key K] [--access-ttl SECONDS]
//             prints {"url": "http://127.0.0.1:N", "jwtSecret": "..."} and runs until SIGTERM.
//
// Access tokens are HS256 JWTs (`sub` = user id, `exp`, `email`) signed with
// the secret, which the fake cloud service is given too (`secret` there). Switches and seeding
// are on `control`, and over HTTP under /__fake/ (loopback only):
//   GET  /__fake/state                      counts of requests by route, logout scopes, users, refresh tokens issued
//   GET  /__fake/otp?email=E                the last code sent to E
//   POST /__fake/fail {route, status, code, message, times}
//   POST /__fake/revoke {email}             every session of the user ends
//   POST /__fake/oauth-user {email}         who the provider signs in
import { createServer } from 'node:http'
import { createHash, randomBytes, randomInt, randomUUID } from 'node:crypto'
import { pathToFileURL } from 'node:url'
import { mintAccessToken, verifyJwt } from './jwt.mjs'

const MAX_BODY = 64 * 1024
const API_VERSION = '2024-01-01'

function newControl(opts) {
  return {
    accessTtl: opts.accessTtl ?? 3600,
    oauthEmail: opts.oauthEmail ?? 'oauth.user@example.com',
    users: new Map(), // email -> user
    codes: new Map(), // email -> { code, challenge }
    refreshTokens: new Map(), // token -> { userId, sessionId, revoked }
    sessions: new Map(), // sessionId -> { userId, ended }
    authCodes: new Map(), // code -> { userId, challenge, method }
    counts: {}, // route -> requests seen
    logoutScopes: [],
    failures: [], // { route, status, code, message, times }
    // The next `times` requests of `route` are answered with this error.
    fail(route, status, code, message, times = 1) {
      this.failures.push({ route, status, code, message, times })
    },
    lastCode(email) {
      return this.codes.get(String(email).toLowerCase())?.code ?? null
    },
    revokeUser(email) {
      const user = this.users.get(String(email).toLowerCase())
      if (!user) return
      for (const s of this.sessions.values()) if (s.userId === user.id) s.ended = true
      for (const r of this.refreshTokens.values()) if (r.userId === user.id) r.revoked = true
    },
    // A one-time code as the provider's round trip leaves it for the page.
    issueAuthCode(email, challenge, method = 's256') {
      const user = ensureUser(this, email)
      const code = randomUUID()
      this.authCodes.set(code, { userId: user.id, challenge, method })
      return code
    },
  }
}

function ensureUser(control, email) {
  const key = String(email).toLowerCase()
  let user = control.users.get(key)
  if (!user) {
    const now = new Date().toISOString()
    user = {
      id: randomUUID(),
      aud: 'authenticated',
      role: 'authenticated',
      email: key,
      email_confirmed_at: now,
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: {},
      identities: [],
      created_at: now,
      updated_at: now,
      is_anonymous: false,
    }
    control.users.set(key, user)
  }
  return user
}

function userById(control, id) {
  for (const u of control.users.values()) if (u.id === id) return u
  return null
}

class ServiceError extends Error {
  constructor(status, code, message) {
    super(message)
    this.status = status
    this.code = code
  }
}

function newSession(control, secret, user, sessionId = randomUUID()) {
  control.sessions.set(sessionId, control.sessions.get(sessionId) ?? { userId: user.id, ended: false })
  const refresh = randomBytes(16).toString('base64url')
  control.refreshTokens.set(refresh, { userId: user.id, sessionId, revoked: false })
  const now = Math.floor(Date.now() / 1000)
  return {
    access_token: mintAccessToken(secret, { sub: user.id, email: user.email, ttlSeconds: control.accessTtl, sessionId }),
    token_type: 'bearer',
    expires_in: control.accessTtl,
    expires_at: now + control.accessTtl,
    refresh_token: refresh,
    user,
  }
}

function bearer(req, control, secret) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')
  if (!m) throw new ServiceError(401, 'no_authorization', 'This endpoint requires a valid Bearer token')
  const claims = verifyJwt(m[1], secret)
  if (!claims) throw new ServiceError(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is expired')
  const session = control.sessions.get(claims.session_id)
  if (!session || session.ended) throw new ServiceError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist')
  const user = userById(control, claims.sub)
  if (!user) throw new ServiceError(403, 'user_not_found', 'User from sub claim in JWT does not exist')
  return { claims, user, session }
}

const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url')

async function route(control, secret, name, req, url, body) {
  switch (name) {
    case 'POST /otp': {
      const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : ''
      if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) throw new ServiceError(400, 'validation_failed', 'Unable to validate email address: invalid format')
      if (!control.users.has(email) && body.create_user === false) throw new ServiceError(422, 'otp_disabled', 'Signups not allowed for otp')
      ensureUser(control, email)
      control.codes.set(email, { code: String(randomInt(0, 1_000_000)).padStart(6, '0') })
      return [200, {}]
    }
    case 'POST /verify': {
      const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : ''
      const sent = control.codes.get(email)
      if (body.type !== 'email' && body.type !== 'magiclink') throw new ServiceError(400, 'validation_failed', 'Verify requires a verification type')
      if (!sent || sent.code !== String(body.token ?? '')) throw new ServiceError(403, 'otp_expired', 'Token has expired or is invalid')
      control.codes.delete(email)
      return [200, newSession(control, secret, ensureUser(control, email))]
    }
    case 'POST /token': {
      const grant = url.searchParams.get('grant_type')
      if (grant === 'refresh_token') {
        const entry = control.refreshTokens.get(String(body.refresh_token ?? ''))
        if (!entry) throw new ServiceError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found')
        if (entry.revoked) throw new ServiceError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used')
        const session = control.sessions.get(entry.sessionId)
        if (!session || session.ended) throw new ServiceError(400, 'session_not_found', 'Invalid Refresh Token: Session Expired')
        const user = userById(control, entry.userId)
        if (!user) throw new ServiceError(404, 'user_not_found', 'User not found')
        entry.revoked = true
        return [200, newSession(control, secret, user, entry.sessionId)]
      }
      if (grant === 'pkce') {
        const flow = control.authCodes.get(String(body.auth_code ?? ''))
        if (!flow) throw new ServiceError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found')
        control.authCodes.delete(String(body.auth_code))
        const verifier = String(body.code_verifier ?? '')
        const matches = flow.method === 'plain' ? verifier === flow.challenge : s256(verifier) === flow.challenge
        if (!verifier || !matches) throw new ServiceError(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier')
        return [200, newSession(control, secret, userById(control, flow.userId))]
      }
      throw new ServiceError(400, 'validation_failed', 'unsupported_grant_type')
    }
    case 'GET /authorize': {
      // The provider's whole round trip in one step: sign the configured
      // user in and send the browser to the redirect address with a code.
      const provider = url.searchParams.get('provider')
      if (provider !== 'google' && provider !== 'apple') throw new ServiceError(400, 'validation_failed', 'Unsupported provider: provider is not enabled')
      const challenge = url.searchParams.get('code_challenge')
      const redirect = url.searchParams.get('redirect_to')
      if (!challenge || !redirect) throw new ServiceError(400, 'validation_failed', 'PKCE flow requires code_challenge and redirect_to')
      const method = (url.searchParams.get('code_challenge_method') ?? 's256').toLowerCase()
      const code = control.issueAuthCode(control.oauthEmail, challenge, method)
      const target = new URL(redirect)
      target.searchParams.set('code', code)
      return [302, null, { location: target.toString() }]
    }
    case 'GET /user':
      return [200, bearer(req, control, secret).user]
    case 'POST /logout': {
      const scope = url.searchParams.get('scope') ?? 'global'
      const { user, claims } = bearer(req, control, secret)
      control.logoutScopes.push(scope)
      for (const [id, s] of control.sessions) {
        const mine = id === claims.session_id
        if (s.userId !== user.id) continue
        if (scope === 'global' || (scope === 'local' && mine) || (scope === 'others' && !mine)) s.ended = true
      }
      for (const r of control.refreshTokens.values()) {
        if (control.sessions.get(r.sessionId)?.ended) r.revoked = true
      }
      return [204, null]
    }
    default:
      throw new ServiceError(404, 'not_found', 'Not Found')
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0
    const chunks = []
    req.on('data', (c) => {
      size += c.length
      if (size > MAX_BODY) {
        reject(new ServiceError(413, 'request_too_large', 'Request body too large'))
        req.destroy()
      } else chunks.push(c)
    })
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

function sendPlain(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body))
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
  'access-control-allow-headers': 'authorization, apikey, content-type, x-client-info, x-supabase-api-version',
  'access-control-expose-headers': 'x-supabase-api-version',
}

function send(res, status, body, extra = {}) {
  const headers = { ...CORS, ...extra }
  if (body === null) {
    res.writeHead(status, headers).end()
    return
  }
  res.writeHead(status, { ...headers, 'content-type': 'application/json' }).end(JSON.stringify(body))
}

// The service answers errors in the shape the caller's API version asks for:
// {code, message} from 2024-01-01 on, the older {code: status, error_code, msg} before.
function sendError(req, res, err) {
  if (req.headers['x-supabase-api-version'] === API_VERSION) {
    send(res, err.status, { code: err.code, message: err.message }, { 'x-supabase-api-version': API_VERSION })
  } else {
    send(res, err.status, { code: err.status, error_code: err.code, msg: err.message })
  }
}

// Test switches answer no page: no CORS headers here.
async function handleFake(control, req, res, url) {
  const body = req.method === 'POST' ? JSON.parse((await readBody(req)) || '{}') : {}
  const send = (r, status, reply) => sendPlain(r, status, reply)
  switch (`${req.method} ${url.pathname}`) {
    case 'GET /__fake/state':
      return send(res, 200, {
        counts: control.counts,
        logoutScopes: control.logoutScopes,
        users: [...control.users.values()].map((u) => ({ id: u.id, email: u.email })),
        // For tests that look for tokens where none may be kept.
        refreshTokens: [...control.refreshTokens.keys()],
      })
    case 'GET /__fake/otp':
      return send(res, 200, { code: control.lastCode(url.searchParams.get('email') ?? '') })
    case 'POST /__fake/fail':
      control.fail(body.route, body.status, body.code, body.message, body.times ?? 1)
      return send(res, 200, {})
    case 'POST /__fake/revoke':
      control.revokeUser(body.email)
      return send(res, 200, {})
    case 'POST /__fake/oauth-user':
      control.oauthEmail = String(body.email)
      return send(res, 200, {})
    default:
      return send(res, 404, {})
  }
}

export async function startFakeAuth(opts = {}) {
  const secret = opts.jwtSecret ?? opts.secret ?? randomBytes(32).toString('hex')
  const anonKey = opts.anonKey ?? ''
  const control = newControl(opts)

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    try {
      if (req.method === 'OPTIONS') return send(res, 204, null)
      if (url.pathname.startsWith('/__fake/')) return await handleFake(control, req, res, url)
      const name = `${req.method} ${url.pathname}`
      control.counts[name] = (control.counts[name] ?? 0) + 1
      // The gateway in front of the service refuses calls without the project's key.
      if (anonKey && req.headers.apikey !== anonKey && name !== 'GET /authorize') {
        return send(res, 401, { message: 'Invalid API key' })
      }
      const failure = control.failures.find((f) => f.route === name && f.times > 0)
      if (failure) {
        failure.times -= 1
        if (req.method === 'POST') await readBody(req)
        if (failure.status >= 500) return send(res, failure.status, { message: failure.message })
        throw new ServiceError(failure.status, failure.code, failure.message)
      }
      let body = {}
      if (req.method === 'POST') {
        const text = await readBody(req)
        try {
          body = text ? JSON.parse(text) : {}
        } catch {
          throw new ServiceError(400, 'bad_json', 'Could not parse request body as JSON')
        }
      }
      const [status, reply, headers] = await route(control, secret, name, req, url, body ?? {})
      send(res, status, reply, { 'x-supabase-api-version': API_VERSION, ...(headers ?? {}) })
    } catch (err) {
      if (err instanceof ServiceError) return sendError(req, res, err)
      send(res, 500, { message: 'Internal Server Error' })
    }
  })

  await new Promise((ok) => server.listen(opts.port ?? 0, '127.0.0.1', ok))
  const { port } = server.address()
  return {
    url: `http://127.0.0.1:${port}`,
    jwtSecret: secret,
    control,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections?.()
        server.close(() => ok())
      }),
  }
}

function argValue(args, name) {
  const i = args.indexOf(name)
  return i >= 0 ? args[i + 1] : undefined
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2)
  const fake = await startFakeAuth({
    port: Number(argValue(args, '--port') ?? 0),
    jwtSecret: argValue(args, '--jwt-secret') ?? argValue(args, '--secret'),
    anonKey: argValue(args, '--anon-key'),
    accessTtl: argValue(args, '--access-ttl') ? Number(argValue(args, '--access-ttl')) : undefined,
  })
  process.stdout.write(JSON.stringify({ url: fake.url, jwtSecret: fake.jwtSecret }) + '\n')
  process.on('SIGTERM', () => fake.close().then(() => process.exit(0)))
}
