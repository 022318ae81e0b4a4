// The user's session with the hosted authentication service, and the access
// tokens the cloud client sends. Sign-in is by e-mail one-time code, or by
// Apple or Google in the default browser, whose answer comes back as a
// tandrell://auth-callback link (PKCE code flow).
//
// Nothing of the session is written to web storage: the client keeps it (and
// the PKCE verifier) in memory, and only the refresh token outlives the run,
// in the system's credential store, from which the next start restores the
// session. This module refreshes tokens itself (on demand, shared by every
// caller, and every 30 minutes) and tells its listeners when the session has
// ended for good. No token ever reaches a log line.
//
// This module, not the client, decides when the session ends: the client
// drops its session on any refused refresh once the access token has
// expired, also for a passing refusal (429, a 5xx through a proxy). The
// session is kept here through such a failure, with its refresh token in
// the credential store, and refreshed again later; it ends only on our own
// sign-out, a refusal for good of the refresh token, or a cloud service that
// refuses a token the sign-in service has just issued.
import type { GoTrueClient as AuthClient, Session } from '@supabase/auth-js'
import { getCurrentDeepLinks as coreDeepLinks, invoke, listen, openUrl, type UnlistenFn } from '../platform/bridge'
import { pageConfig } from '../platform/pageConfig'
import { isSyncConfigured, onRefusedAfterRefresh, setAccessTokenProvider } from '../sync/api/apiClient'

export type { Session }

// A token closer than this to its expiry is refreshed before it is handed out.
export const FRESHNESS_MARGIN_SECONDS = 120
export const BACKSTOP_INTERVAL_MS = 1_800_000
// The core's event that hands over the links of a second start.
export const DEEP_LINK_EVENT = 'deep-link://new-url'

export const NOT_CONFIGURED = 'Sync is not configured'

export interface AuthErrorLike {
  code?: string | null
  status?: number | null
  message?: string | null
}

export interface AuthServiceError extends Error {
  code?: string
  status?: number
}

let client: Promise<AuthClient | null> | null = null
let cachedToken: string | null = null
// The session this device holds; kept through passing refresh failures.
let current: Session | null = null
// The access token of the last refresh that succeeded: a cloud service that
// refuses this one refuses the account, not a stale token.
let lastRefreshed: string | null = null
// Bumped by every sign-in and every end of a session: a refresh that
// started before decides nothing afterwards.
let epoch = 0
// Set from initializeAuth on: new refresh tokens go to the credential store.
let mirroring = false
let runningRefresh: Promise<string | null> | null = null
const authLostListeners = new Set<() => void>()
const stateListeners = new Set<(session: Session | null) => void>()
const troubleListeners = new Set<(trouble: boolean) => void>()
let backstop: ReturnType<typeof setInterval> | null = null

// The authentication library is fetched the first time a client is needed:
// a build without the service settings never loads it, and a start with them
// loads it while the strip is already shown.
function getClient(): Promise<AuthClient | null> {
  if (client) return client
  const config = pageConfig()
  if (!isSyncConfigured()) return Promise.resolve(null)
  client = import('@supabase/auth-js').then(
    (library) => createClient(library.GoTrueClient, config.authServiceUrl, config.authAnonKey),
    (err: unknown) => {
      // A failed fetch is tried again by the next caller.
      client = null
      throw err
    },
  )
  return client
}

function createClient(Client: typeof AuthClient, url: string, anonKey: string): AuthClient {
  const created = new Client({
    url,
    headers: { apikey: anonKey, Authorization: `Bearer ${anonKey}` },
    // The client then keeps the session and the PKCE verifier in its own
    // memory: no web storage, and no channel to other pages either.
    persistSession: false,
    autoRefreshToken: false,
    detectSessionInUrl: false,
    flowType: 'pkce',
  })
  // Sessions the client makes or renews are taken over here; its own
  // "signed out" is not, see above.
  created.onAuthStateChange((_event, session) => {
    if (session) adopt(session)
  })
  setAccessTokenProvider(getValidAccessToken)
  onRefusedAfterRefresh((token) => {
    if (token !== null && token === lastRefreshed && current) {
      console.warn('[Auth] The cloud service refused a freshly issued token: the session has ended')
      loseSession()
    }
  })
  return created
}

async function requireClient(): Promise<AuthClient> {
  const c = await getClient()
  if (!c) throw new Error(NOT_CONFIGURED)
  return c
}

// Credential-store calls never hold up or fail a sign-in, sign-out or start.
function storeRefreshToken(token: string): void {
  invoke('store_refresh_token', { token }).catch(() => {})
}
function deleteRefreshToken(): void {
  invoke('delete_refresh_token').catch(() => {})
}

// Takes a session the service issued as this device's session.
function adopt(session: Session): void {
  const changed = current?.access_token !== session.access_token || current?.refresh_token !== session.refresh_token
  current = session
  cachedToken = session.access_token ?? null
  if (!changed) return
  if (mirroring && session.refresh_token) storeRefreshToken(session.refresh_token)
  emitState(session)
}

// The session has ended (signed out, or refused for good).
function endSession(): void {
  epoch++
  const had = current !== null
  current = null
  cachedToken = null
  lastRefreshed = null
  deleteRefreshToken()
  if (had) emitState(null)
}

function emitState(session: Session | null): void {
  for (const listener of [...stateListeners]) {
    try {
      listener(session)
    } catch (err) {
      console.error('[Auth] session listener threw:', err)
    }
  }
}

function reportTrouble(trouble: boolean): void {
  for (const listener of [...troubleListeners]) {
    try {
      listener(trouble)
    } catch (err) {
      console.error('[Auth] session-trouble listener threw:', err)
    }
  }
}

function serviceError(error: AuthErrorLike & { name?: string }): AuthServiceError {
  const err: AuthServiceError = new Error(error.message ?? '')
  // The client calls both "no reply" and a 5xx reply retryable; the status tells them apart.
  if (error.name === 'AuthRetryableFetchError') err.code = error.status ? 'unavailable' : 'network'
  else if (error.code) err.code = String(error.code)
  if (typeof error.status === 'number') err.status = error.status
  return err
}

export function decodeJwtExp(token: string): number | null {
  try {
    const parts = token.split('.')
    if (parts.length !== 3) return null
    let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/').replace(/=+$/, '')
    if (b64.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(b64)) return null
    b64 += '='.repeat((4 - (b64.length % 4)) % 4)
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
    const payload: unknown = JSON.parse(new TextDecoder().decode(bytes))
    const exp = (payload as { exp?: unknown } | null)?.exp
    return typeof exp === 'number' && Number.isFinite(exp) ? exp : null
  } catch {
    return null
  }
}

export function isTokenFresh(token: string | null | undefined): boolean {
  if (!token) return false
  const exp = decodeJwtExp(token)
  if (exp === null) return false
  return exp - Math.floor(Date.now() / 1000) >= FRESHNESS_MARGIN_SECONDS
}

const TERMINAL_CODES = new Set(['refresh_token_not_found', 'invalid_grant', 'user_banned', 'user_not_found'])

export function isTerminalAuthError(error: AuthErrorLike | null | undefined): boolean {
  if (!error) return false
  if (error.code && TERMINAL_CODES.has(error.code)) return true
  if (error.status !== 400 && error.status !== 401 && error.status !== 403) return false
  const m = (error.message ?? '').toLowerCase()
  if (m.includes('refresh') && (m.includes('invalid') || m.includes('not found') || m.includes('expired'))) return true
  return m.includes('user not found') || m.includes('banned')
}

function loseSession(): void {
  endSession()
  notifyAuthLost()
}

function notifyAuthLost(): void {
  for (const listener of [...authLostListeners]) {
    try {
      listener()
    } catch (err) {
      console.error('[Auth] auth-lost listener threw:', err)
    }
  }
}

export function onAuthLost(listener: () => void): () => void {
  authLostListeners.add(listener)
  return () => authLostListeners.delete(listener)
}

// Told true when a refresh failed for a passing reason (the session is
// kept and tried again), false when a later refresh succeeded.
export function onSessionTrouble(listener: (trouble: boolean) => void): () => void {
  troubleListeners.add(listener)
  return () => troubleListeners.delete(listener)
}

async function refreshOnce(c: AuthClient): Promise<string | null> {
  const refreshToken = current?.refresh_token
  if (!refreshToken) return cachedToken
  const started = epoch
  try {
    // The client renews a session it reads within its own margin of the end
    // (90 s) by itself. Reading first makes that renewal the only one: a
    // second request with the token it has just used up is refused as
    // already used, which would end the session.
    const loaded = await c.getSession()
    if (epoch !== started) return cachedToken
    const renewed = loaded.error !== null || (loaded.data.session !== null && loaded.data.session.refresh_token !== refreshToken)
    const { data, error } = renewed ? loaded : await c.refreshSession({ refresh_token: refreshToken })
    // A sign-out or a new sign-in while the request ran decides instead.
    if (epoch !== started) return cachedToken
    if (error) {
      if (isTerminalAuthError(error)) {
        loseSession()
        return null
      }
      console.warn('[Auth] Could not renew the session now, keeping it:', error.message)
      lastRefreshed = null
      reportTrouble(true)
      return cachedToken
    }
    if (data.session) {
      adopt(data.session)
      lastRefreshed = cachedToken
      reportTrouble(false)
    }
    return cachedToken
  } catch (err) {
    console.warn('[Auth] Could not renew the session now, keeping it:', err)
    lastRefreshed = null
    reportTrouble(true)
    return cachedToken
  }
}

// A token for the cloud client, refreshed first when it is about to expire
// or when `force` says the service refused it. Every caller that arrives
// while a refresh runs shares that one refresh. Never rejects.
export async function getValidAccessToken(force = false): Promise<string | null> {
  const c = await getClient().catch(() => null)
  if (!c) return null
  if (!force && isTokenFresh(cachedToken)) return cachedToken
  if (runningRefresh) return runningRefresh
  runningRefresh = refreshOnce(c).finally(() => {
    runningRefresh = null
  })
  return runningRefresh
}

export function startTokenRefreshBackstop(): void {
  if (backstop) return
  backstop = setInterval(() => {
    getValidAccessToken().catch((err) => console.error('[Auth] Backstop refresh threw:', err))
  }, BACKSTOP_INTERVAL_MS)
}

export function stopTokenRefreshBackstop(): void {
  if (backstop) clearInterval(backstop)
  backstop = null
}

export async function initializeAuth(): Promise<Session | null> {
  const c = await getClient()
  if (!c) return null
  let session = (await c.getSession()).data.session
  if (!session) {
    const stored = await invoke<string | null>('get_refresh_token').catch(() => null)
    if (stored) {
      const { data, error } = await c.refreshSession({ refresh_token: stored })
      if (data.session) {
        console.log('[Auth] Session recovered silently from keychain refresh token')
        session = data.session
      } else if (error && isTerminalAuthError(error)) {
        console.warn('[Auth] Keychain refresh token invalid, clearing:', error.message)
        deleteRefreshToken()
      } else {
        // Offline or the service failing: the token may still be good, so
        // it stays for the next start rather than signing the user out.
        console.warn('[Auth] Could not restore the session now:', error?.message ?? 'no session')
      }
    }
  }
  mirroring = true
  if (session) adopt(session)
  if (session?.refresh_token) storeRefreshToken(session.refresh_token)
  startTokenRefreshBackstop()
  return session
}

export async function signInWithMagicLink(email: string): Promise<void> {
  const c = await requireClient()
  const { error } = await c.signInWithOtp({ email, options: { shouldCreateUser: true } })
  if (error) throw serviceError(error)
}

export async function verifyOtp(email: string, code: string): Promise<Session> {
  const c = await requireClient()
  const { data, error } = await c.verifyOtp({ email, token: code, type: 'email' })
  if (error) throw serviceError(error)
  if (!data.session) throw new Error('No session returned')
  epoch++
  adopt(data.session)
  return data.session
}

async function signInWithProvider(provider: 'apple' | 'google'): Promise<void> {
  const c = await requireClient()
  const { data, error } = await c.signInWithOAuth({
    provider,
    options: { redirectTo: pageConfig().oauthRedirectUrl || undefined, skipBrowserRedirect: true },
  })
  if (error) throw new Error(error.message)
  if (!data?.url) throw new Error('No authorization URL returned')
  await openUrl(data.url)
}

export const signInWithApple = (): Promise<void> => signInWithProvider('apple')
export const signInWithGoogle = (): Promise<void> => signInWithProvider('google')

export async function handleOAuthCallback(url: string): Promise<Session | null> {
  const c = await requireClient()
  const params = new URL(url).searchParams
  const code = params.get('code')
  if (!code) {
    throw new Error(
      params.get('error_description') || params.get('error') || 'OAuth callback URL did not contain an authorization code',
    )
  }
  const { data, error } = await c.exchangeCodeForSession(code)
  if (error) throw serviceError(error)
  epoch++
  if (data.session) adopt(data.session)
  return data.session ?? null
}

// Ends this device's session only; the user's other devices stay signed in.
// A sign-out the service did not take changes nothing here: the session,
// its stored refresh token and the backstop stay, and the failure is told.
export async function signOut(): Promise<void> {
  const c = await getClient()
  if (!c) return
  const { error } = await c.signOut({ scope: 'local' })
  if (error) throw serviceError(error)
  stopTokenRefreshBackstop()
  endSession()
}

// This device's session. The client's own may outlive it (kept after a
// refusal for good, or dropped on a passing failure): this one is the truth.
// Ends this device's session here without asking the service: for an
// account that no longer exists, whose sign-out the service may refuse.
export function forgetSession(): void {
  stopTokenRefreshBackstop()
  endSession()
}

export async function getSession(): Promise<Session | null> {
  const c = await getClient()
  if (!c) return null
  return current
}

// Told each new session of this device, and none when it ended.
export async function onAuthStateChange(
  listener: (session: Session | null) => void,
): Promise<(() => void) | null> {
  const c = await getClient()
  if (!c) return null
  stateListeners.add(listener)
  return () => stateListeners.delete(listener)
}

// ---- deep links ----------------------------------------------------------

function urlList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []
}

// The links the program was started with.
export async function getCurrentDeepLinks(): Promise<string[] | null> {
  const links = await coreDeepLinks()
  return links ? urlList(links) : null
}

// Links handed over by later starts of the program.
export function onDeepLinkUrls(listener: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<unknown>(DEEP_LINK_EVENT, (e) => listener(urlList(e.payload)))
}
