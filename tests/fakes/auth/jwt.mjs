// HS256 tokens as the authentication service issues them: the fake cloud
// service (or any test) that shares the secret can check and mint them.
import { createHmac, timingSafeEqual } from 'node:crypto'

const b64url = (buf) => Buffer.from(buf).toString('base64url')

export function signJwt(payload, secret) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))
  const body = b64url(JSON.stringify(payload))
  const sig = createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url')
  return `${head}.${body}.${sig}`
}

// The payload of a token signed with `secret` that has not expired, else null.
export function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  if (typeof token !== 'string') return null
  const parts = token.split('.')
  if (parts.length !== 3) return null
  const want = createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest()
  const got = Buffer.from(parts[2], 'base64url')
  if (got.length !== want.length || !timingSafeEqual(got, want)) return null
  try {
    const header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'))
    if (header.alg !== 'HS256') return null
    const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'))
    if (typeof payload.exp !== 'number' || payload.exp <= nowSeconds) return null
    if (typeof payload.sub !== 'string') return null
    return payload
  } catch {
    return null
  }
}

// An access token for user `sub`, valid `ttlSeconds` from now.
export function mintAccessToken(secret, { sub, email = '', ttlSeconds = 3600, sessionId = '' }) {
  const iat = Math.floor(Date.now() / 1000)
  return signJwt(
    { aud: 'authenticated', exp: iat + ttlSeconds, iat, sub, email, role: 'authenticated', session_id: sessionId },
    secret,
  )
}
