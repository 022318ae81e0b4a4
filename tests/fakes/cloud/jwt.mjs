// Access tokens as the fakes share them: JSON web tokens signed with HS256
// and a secret both fakes are given. `sub` is the user id, `exp` the end of
// the token's life in Unix seconds.
import { createHmac, timingSafeEqual } from 'node:crypto'

function base64url(data) {
  return Buffer.from(data).toString('base64url')
}

export function mintToken(secret, sub, { expiresIn = 3600, claims = {}, now = Date.now() } = {}) {
  const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))
  const iat = Math.floor(now / 1000)
  const payload = base64url(JSON.stringify({ sub, iat, exp: iat + expiresIn, ...claims }))
  const signature = createHmac('sha256', secret).update(`${header}.${payload}`).digest('base64url')
  return `${header}.${payload}.${signature}`
}

// The token's user id, or null for anything that is not a live token signed
// with the secret.
export function verifyToken(secret, token, now = Date.now()) {
  if (typeof token !== 'string' || token.length > 8192) return null
  const parts = token.split('.')
  if (parts.length !== 3) return null
  const [header, payload, signature] = parts
  let head
  let claims
  try {
    head = JSON.parse(Buffer.from(header, 'base64url').toString('utf8'))
    claims = JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'))
  } catch {
    return null
  }
  // Only the one algorithm: "none" or a public-key name must not pass.
  if (!head || head.alg !== 'HS256') return null
  const expected = createHmac('sha256', secret).update(`${header}.${payload}`).digest()
  const given = Buffer.from(signature, 'base64url')
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null
  if (!claims || typeof claims.sub !== 'string' || claims.sub === '' || claims.sub.length > 128) return null
  if (typeof claims.exp !== 'number' || claims.exp * 1000 <= now) return null
  return claims.sub
}
