// The sign-in service with the real authentication client against the
// loopback fake of the service: token freshness, the one shared refresh,
// terminal and passing refresh failures, restoring from the credential
// store, OAuth callbacks, and sign-out of this device only.
// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
// @ts-expect-error the fake is plain JavaScript
import { startFakeAuth } from '../../tests/fakes/auth/server.mjs'
import type { FakeCore } from '../tests/doubles/fakeCore'
import { noSecretsInLogs } from '../tests/doubles/secretsInLogs'

type Service = typeof import('./authService')
import { signInFailureText, SIGN_IN_UNAVAILABLE_TEXT, SIGN_IN_UNREACHABLE_TEXT, WRONG_CODE_TEXT } from './authTexts'

interface FakeAuth {
  url: string
  jwtSecret: string
  control: {
    accessTtl: number
    counts: Record<string, number>
    logoutScopes: string[]
    fail(route: string, status: number, code: string, message: string, times?: number): void
    lastCode(email: string): string | null
    revokeUser(email: string): void
    issueAuthCode(email: string, challenge: string, method?: string): string
    refreshTokens: Map<string, unknown>
  }
  close(): Promise<void>
}

const ANON = 'anon-key-for-tests'
let fake: FakeAuth
let core: FakeCore
let keychain: string | null
// Every token the credential store was handed or gave back during a test,
// the ones since replaced or removed too.
const kept = new Set<string>()
// Every refresh token the service issued; its access tokens are JWTs.
noSecretsInLogs(
  () => core,
  () => [...fake.control.refreshTokens.keys(), ...kept, keychain],
)

function jwt(payload: object): string {
  const part = (o: object) => btoa(JSON.stringify(o)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
  return `${part({ alg: 'HS256' })}.${part(payload)}.sig`
}

beforeAll(async () => {
  fake = await startFakeAuth({ anonKey: ANON })
})
afterAll(() => fake.close())

async function loadService(syncApiUrl = 'http://127.0.0.1:9/'): Promise<Service> {
  vi.resetModules()
  window.__TANDRELL_CONFIG__ = {
    syncApiUrl,
    authServiceUrl: fake.url,
    authAnonKey: ANON,
    oauthRedirectUrl: 'https://tandrell.example/auth-callback',
  }
  // A fresh module graph has a bridge of its own: the fake core goes there.
  const { installFakeCore } = await import('../tests/doubles/fakeCore')
  core = installFakeCore({
    get_refresh_token: () => {
      if (keychain !== null) kept.add(keychain)
      return keychain
    },
    store_refresh_token: (a) => {
      keychain = String(a.token)
      kept.add(keychain)
    },
    delete_refresh_token: () => void (keychain = null),
  })
  return import('./authService')
}

beforeEach(() => {
  keychain = null
  kept.clear()
})
afterEach(() => {
  vi.useRealTimers()
  delete window.__TANDRELL_CONFIG__
})

async function signInByCode(svc: Service, email = 'ann@example.com') {
  await svc.signInWithMagicLink(email)
  return svc.verifyOtp(email, fake.control.lastCode(email)!)
}

// Up to ten seconds: on a loaded machine a request to the loopback fake has
// taken over one.
const until = async (cond: () => boolean) => {
  const end = Date.now() + 10_000
  while (!cond() && Date.now() < end) await new Promise((r) => setTimeout(r, 5))
  expect(cond()).toBe(true)
}

describe('token rules', () => {
  it('reads exp from base64url payloads and refuses anything else', async () => {
    const svc = await loadService()
    // "?>" and "~~~" encode to payloads holding "-" and "_" in base64url.
    const tricky = jwt({ exp: 1_900_000_000, s: '?>?>~~~' })
    expect(tricky.split('.')[1]).toMatch(/[-_]/)
    expect(svc.decodeJwtExp(tricky)).toBe(1_900_000_000)
    for (const bad of ['a.b', 'a.b.c.d', jwt({ exp: '17' }), jwt({}), 'x.!!!.y', '', `${jwt({ exp: 1 })}.z`]) {
      expect(svc.decodeJwtExp(bad), bad).toBeNull()
      expect(svc.isTokenFresh(bad)).toBe(false)
    }
  })

  it('treats a token as fresh from 120 seconds before its expiry', async () => {
    const svc = await loadService()
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(1_800_000_000_000))
    const now = 1_800_000_000
    expect(svc.isTokenFresh(jwt({ exp: now + 120 }))).toBe(true)
    expect(svc.isTokenFresh(jwt({ exp: now + 119 }))).toBe(false)
  })

  it.each([
    [{ code: 'invalid_grant', status: 500, message: '' }, true],
    [{ code: 'refresh_token_not_found', status: 400, message: '' }, true],
    [{ code: 'user_banned' }, true],
    [{ code: 'user_not_found' }, true],
    [{ status: 400, message: 'Invalid Refresh Token: Refresh Token NOT FOUND' }, true],
    [{ status: 401, message: 'refresh token expired' }, true],
    [{ status: 403, message: 'User Not Found' }, true],
    [{ status: 400, message: 'account banned' }, true],
    [{ status: 500, message: 'Invalid Refresh Token: Not Found' }, false],
    [{ status: 0, message: 'Failed to fetch' }, false],
    [{ status: 400, message: 'refresh failed' }, false],
    [{ status: 400, message: 'token invalid' }, false],
  ])('terminal %o → %s', async (error, terminal) => {
    const svc = await loadService()
    expect(svc.isTerminalAuthError(error)).toBe(terminal)
  })
})

describe('refresh', () => {
  it('hands out a fresh token without asking the service, and refreshes one close to expiry', async () => {
    const svc = await loadService()
    const session = await signInByCode(svc)
    const before = fake.control.counts['POST /token'] ?? 0
    expect(await svc.getValidAccessToken()).toBe(session.access_token)
    expect(fake.control.counts['POST /token'] ?? 0).toBe(before)

    fake.control.accessTtl = 100 // every new token is already inside the margin
    const short = await svc.getValidAccessToken(true)
    expect(short).not.toBe(session.access_token)
    await svc.getValidAccessToken()
    expect(fake.control.counts['POST /token']).toBe(before + 2)
    fake.control.accessTtl = 3600
  })

  it('shares one refresh among concurrent callers, forced or holding a stale token', async () => {
    const svc = await loadService()
    // A token already inside the margin: the caller that is not forced
    // needs the refresh too, and waits for the running one.
    fake.control.accessTtl = 100
    const session = await signInByCode(svc)
    // The new token's expiry differs from the old one's, whenever it is made.
    fake.control.accessTtl = 3600
    const before = fake.control.counts['POST /token'] ?? 0
    const tokens = await Promise.all([svc.getValidAccessToken(true), svc.getValidAccessToken(true), svc.getValidAccessToken()])
    expect(fake.control.counts['POST /token']).toBe(before + 1)
    expect(tokens[0]).not.toBe(session.access_token)
    expect(tokens).toEqual([tokens[0], tokens[0], tokens[0]])
    expect(svc.isTokenFresh(tokens[0])).toBe(true)
  })

  it('answers parallel 401s of the cloud client with one refresh', async () => {
    // A cloud service that trusts another signer refuses every token.
    const { startFakeCloud } = await import('../../tests/fakes/cloud/server.mjs')
    const cloud = await startFakeCloud({ secret: 'not-the-signer-of-these-tokens', origins: [window.location.origin] })
    try {
      const svc = await loadService(cloud.url)
      await signInByCode(svc)
      const api = await import('../sync/api/apiClient')
      const before = fake.control.counts['POST /token'] ?? 0
      const results = await Promise.allSettled([api.apiSyncStatus(), api.apiListDevices()])
      expect(results.map((r) => r.status === 'rejected' && (r.reason as { code?: string }).code)).toEqual([
        'UNAUTHORIZED_AFTER_REFRESH',
        'UNAUTHORIZED_AFTER_REFRESH',
      ])
      expect(fake.control.counts['POST /token']).toBe(before + 1)
    } finally {
      await cloud.close()
    }
  })

  it('ends the session once on a terminal refresh error and keeps the token on a passing one', async () => {
    const svc = await loadService()
    const session = await signInByCode(svc)
    const lost = vi.fn()
    svc.onAuthLost(lost)

    fake.control.fail('POST /token', 429, 'over_request_rate_limit', 'Request rate limit reached')
    expect(await svc.getValidAccessToken(true)).toBe(session.access_token)
    expect(lost).not.toHaveBeenCalled()

    await signInByCode(svc) // the client keeps a failed refresh token's answer for a minute
    fake.control.revokeUser('ann@example.com')
    const [a, b] = await Promise.all([svc.getValidAccessToken(true), svc.getValidAccessToken(true)])
    expect([a, b]).toEqual([null, null])
    expect(lost).toHaveBeenCalledTimes(1)
  })

  it('keeps telling the other listeners when one throws', async () => {
    const svc = await loadService()
    await signInByCode(svc)
    const second = vi.fn()
    svc.onAuthLost(() => {
      throw new Error('boom')
    })
    svc.onAuthLost(second)
    fake.control.fail('POST /token', 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found')
    await svc.getValidAccessToken(true)
    expect(second).toHaveBeenCalledTimes(1)
  })
})

describe('a session kept through passing failures', () => {
  it('keeps an expired session and its stored token through a 429, says so, and renews it later', async () => {
    const svc = await loadService()
    await svc.initializeAuth()
    const trouble: boolean[] = []
    svc.onSessionTrouble((t) => trouble.push(t))
    const sessions: Array<string | null> = []
    await svc.onAuthStateChange((s) => sessions.push(s ? s.user.email ?? '' : null))
    const lost = vi.fn()
    svc.onAuthLost(lost)
    fake.control.accessTtl = -10 // issued already expired
    const session = await signInByCode(svc, 'gil@example.com')
    fake.control.accessTtl = 3600
    await until(() => keychain === session.refresh_token)

    fake.control.fail('POST /token', 429, 'over_request_rate_limit', 'Request rate limit reached')
    expect(await svc.getValidAccessToken()).toBe(session.access_token)
    await new Promise((r) => setTimeout(r, 20))
    expect(keychain).toBe(session.refresh_token)
    expect(core.called('delete_refresh_token')).toHaveLength(0)
    expect(lost).not.toHaveBeenCalled()
    expect(sessions).not.toContain(null)
    expect(trouble).toEqual([true])
    expect((await svc.getSession())?.refresh_token).toBe(session.refresh_token)

    // The client answers a refused token from memory for a minute; after
    // that the same session renews.
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(Date.now() + 61_000)
    const renewed = await svc.getValidAccessToken()
    expect(renewed).not.toBe(session.access_token)
    expect(svc.isTokenFresh(renewed)).toBe(true)
    expect(trouble).toEqual([true, false])
    await until(() => keychain !== null && keychain !== session.refresh_token)
    svc.stopTokenRefreshBackstop()
  })

  it('ends the session when the cloud service refuses a token just issued, not when the refresh itself failed', async () => {
    const { startFakeCloud } = await import('../../tests/fakes/cloud/server.mjs')
    const cloud = await startFakeCloud({ secret: fake.jwtSecret, origins: [window.location.origin] })
    try {
      const svc = await loadService(cloud.url)
      await svc.initializeAuth()
      const lost = vi.fn()
      svc.onAuthLost(lost)
      const api = await import('../sync/api/apiClient')
      await signInByCode(svc, 'hal@example.com')
      await api.apiSyncStatus()

      // A refresh that fails for now, while the service refuses the token:
      // the request fails, the session stays.
      fake.control.fail('POST /token', 429, 'over_request_rate_limit', 'Request rate limit reached')
      cloud.control.fail({ path: '/api/sync/status', status: 401, times: 2 })
      await expect(api.apiSyncStatus()).rejects.toMatchObject({ code: 'UNAUTHORIZED_AFTER_REFRESH' })
      expect(lost).not.toHaveBeenCalled()
      expect(keychain).not.toBeNull()

      // The account was deleted on another device.
      const session = await signInByCode(svc, 'hal@example.com')
      const gone = await fetch(`${cloud.url}/api/me`, {
        method: 'DELETE',
        headers: { Authorization: `Bearer ${cloud.control.mintToken(session.user.id)}` },
      })
      expect(gone.ok).toBe(true)
      await expect(api.apiSyncStatus()).rejects.toMatchObject({ code: 'UNAUTHORIZED_AFTER_REFRESH' })
      expect(lost).toHaveBeenCalledTimes(1)
      await until(() => keychain === null)
      expect(await svc.getSession()).toBeNull()
      expect(await svc.getValidAccessToken()).toBeNull()
      svc.stopTokenRefreshBackstop()
    } finally {
      await cloud.close()
    }
  })
})

describe('start and the credential store', () => {
  it('restores the session from the stored refresh token and mirrors every new one', async () => {
    const first = await loadService()
    await first.initializeAuth()
    await signInByCode(first)
    await until(() => keychain !== null)
    const stored = keychain

    const svc = await loadService() // a new start: nothing in memory
    const session = await svc.initializeAuth()
    expect(session?.user.email).toBe('ann@example.com')
    await until(() => keychain !== stored) // the rotated token replaced the used one
    expect(await svc.getValidAccessToken()).toBe(session!.access_token)
    svc.stopTokenRefreshBackstop()
    first.stopTokenRefreshBackstop()
  })

  it('clears a refused stored token, but keeps it when the service cannot be reached', async () => {
    keychain = 'no-such-token'
    let svc = await loadService()
    expect(await svc.initializeAuth()).toBeNull()
    await until(() => keychain === null)
    svc.stopTokenRefreshBackstop()

    keychain = 'maybe-good'
    fake.control.fail('POST /token', 429, 'over_request_rate_limit', 'Request rate limit reached')
    svc = await loadService()
    expect(await svc.initializeAuth()).toBeNull()
    expect(keychain).toBe('maybe-good')
    expect(core.called('delete_refresh_token')).toHaveLength(0)
    svc.stopTokenRefreshBackstop()
  })

  it('never writes the session to web storage', async () => {
    localStorage.clear()
    const svc = await loadService()
    await svc.initializeAuth()
    const session = await signInByCode(svc)
    const stored = JSON.stringify({ ...localStorage })
    expect(stored).not.toContain(session.refresh_token)
    expect(stored).not.toContain(session.access_token)
    expect(localStorage.length).toBe(0)
    svc.stopTokenRefreshBackstop()
  })

  // The token ends within the authentication library's own margin, so the
  // library renews it by itself as soon as it reads the session: one renewal
  // must come of it, and the session must stay.
  it('refreshes every 30 minutes while started, once, and keeps the session', async () => {
    const svc = await loadService()
    await svc.initializeAuth()
    fake.control.accessTtl = 60
    const signedIn = await signInByCode(svc)
    fake.control.accessTtl = 3600
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    svc.stopTokenRefreshBackstop()
    svc.startTokenRefreshBackstop()
    const before = fake.control.counts['POST /token'] ?? 0
    vi.advanceTimersByTime(1_800_000)
    vi.useRealTimers()
    // Shares the refresh the backstop began.
    const token = await svc.getValidAccessToken()
    expect(fake.control.counts['POST /token']).toBe(before + 1)
    expect(token).not.toBeNull()
    expect(token).not.toBe(signedIn.access_token)
    expect(svc.isTokenFresh(token)).toBe(true)
    expect((await svc.getSession())?.access_token).toBe(token)
    svc.stopTokenRefreshBackstop()
  })
})

describe('sign-in failures', () => {
  it('says a wrong code and an unreachable service in the product words, and refuses every call without configuration', async () => {
    const svc = await loadService()
    await svc.signInWithMagicLink('bob@example.com')
    const wrong = await svc.verifyOtp('bob@example.com', '000000x').catch((e: unknown) => e)
    expect(wrong).toMatchObject({ message: 'Token has expired or is invalid', code: 'otp_expired' })
    expect(signInFailureText(wrong)).toBe(WRONG_CODE_TEXT)

    vi.resetModules()
    window.__TANDRELL_CONFIG__ = { syncApiUrl: 'http://127.0.0.1:9/', authServiceUrl: 'http://127.0.0.1:9', authAnonKey: ANON }
    const unreachable: Service = await import('./authService')
    const down = await unreachable.signInWithMagicLink('bob@example.com').catch((e: unknown) => e)
    expect(signInFailureText(down)).toBe(SIGN_IN_UNREACHABLE_TEXT)

    vi.resetModules()
    window.__TANDRELL_CONFIG__ = {}
    const off: Service = await import('./authService')
    await expect(off.signInWithMagicLink('a@b.co')).rejects.toThrow('Sync is not configured')
    await expect(off.signInWithGoogle()).rejects.toThrow('Sync is not configured')
    expect(await off.initializeAuth()).toBeNull()
    expect(await off.getValidAccessToken(true)).toBeNull()
  })
})

describe('browser sign-in', () => {
  async function startGoogle(svc: Service): Promise<URL> {
    await svc.signInWithGoogle()
    const [{ path }] = core.called('plugin:shell|open') as Array<{ path: string }>
    return new URL(path)
  }

  it('opens the provider address and completes PKCE with the code of the callback link', async () => {
    const svc = await loadService()
    const authorize = await startGoogle(svc)
    expect(authorize.origin + authorize.pathname).toBe(`${fake.url}/authorize`)
    expect(authorize.searchParams.get('provider')).toBe('google')
    expect(authorize.searchParams.get('redirect_to')).toBe('https://tandrell.example/auth-callback')
    expect(authorize.searchParams.get('code_challenge_method')).toBe('s256')

    // The provider and the redirect page, which turn the address into the link.
    const reply = await fetch(authorize, { redirect: 'manual' })
    const code = new URL(reply.headers.get('location')!).searchParams.get('code')
    const session = await svc.handleOAuthCallback(`tandrell://auth-callback?code=${code}`)
    expect(session?.user.email).toBe('oauth.user@example.com')
  })

  it('refuses a code issued for another sign-in, and reads the errors of a callback', async () => {
    const svc = await loadService()
    await startGoogle(svc)
    const stranger = fake.control.issueAuthCode('eve@example.com', 'a-challenge-that-is-not-ours')
    await expect(svc.handleOAuthCallback(`tandrell://auth-callback?code=${stranger}`)).rejects.toThrow(
      'code challenge does not match previously saved code verifier',
    )
    await expect(svc.handleOAuthCallback('tandrell://auth-callback?error=access_denied')).rejects.toThrow('access_denied')
    await expect(
      svc.handleOAuthCallback('tandrell://auth-callback?error=x&error_description=User%20cancelled'),
    ).rejects.toThrow('User cancelled')
    await expect(svc.handleOAuthCallback('tandrell://auth-callback')).rejects.toThrow(
      'OAuth callback URL did not contain an authorization code',
    )
  })
})

describe('sign-out', () => {
  it('keeps the session and its stored token when the service does not take the sign-out', async () => {
    const svc = await loadService()
    await svc.initializeAuth()
    const session = await signInByCode(svc, 'ida@example.com')
    await until(() => keychain === session.refresh_token)
    fake.control.fail('POST /logout', 500, 'unexpected_failure', 'Internal Server Error')
    const refused = await svc.signOut().catch((e: unknown) => e)
    expect(signInFailureText(refused)).toBe(SIGN_IN_UNAVAILABLE_TEXT)
    await new Promise((r) => setTimeout(r, 20))
    expect(keychain).toBe(session.refresh_token)
    expect((await svc.getSession())?.user.email).toBe('ida@example.com')
    expect(await svc.getValidAccessToken()).toBe(session.access_token)

    await svc.signOut()
    await until(() => keychain === null)
    expect(await svc.getSession()).toBeNull()
  })

  it('ends this device session only and forgets the stored token', async () => {
    const svc = await loadService()
    await svc.initializeAuth()
    const other = await signInByCode(svc, 'carl@example.com') // "another device"
    await signInByCode(svc, 'carl@example.com')
    await until(() => keychain !== null)
    await svc.signOut()
    expect(fake.control.logoutScopes[fake.control.logoutScopes.length - 1]).toBe('local')
    expect(keychain).toBeNull()
    expect(await svc.getSession()).toBeNull()
    // The other session still refreshes.
    const res = await fetch(`${fake.url}/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: ANON, 'content-type': 'application/json' },
      body: JSON.stringify({ refresh_token: other.refresh_token }),
    })
    expect(res.status).toBe(200)
  })
})
