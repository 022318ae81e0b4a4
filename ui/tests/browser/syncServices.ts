// The loopback fakes of the sign-in and cloud services that the sync and
// account browser tests run the real client code against, and the strip
// opened with their addresses as the build's settings.
import { afterEach, beforeEach, expect } from 'vitest'
import type { Browser } from 'playwright-core'
import { openStrip, serveDist, type OpenPage, type Seed, type StaticServer } from './harness'
import { linesWithSecrets } from '../doubles/secretsInLogs'
// @ts-expect-error -- the fake is plain JavaScript without declarations
import { startFakeAuth } from '../../../tests/fakes/auth/server.mjs'
import { startFakeCloud, type FakeCloud } from '../../../tests/fakes/cloud/server.mjs'

export type { FakeCloud }

export const ANON = 'anon-key-for-browser-tests'

export interface FakeAuth {
  url: string
  control: {
    lastCode(email: string): string | null
    users: Map<string, { id: string }>
    revokeUser(email: string): void
  }
  close(): Promise<void>
}

export interface SyncServices {
  site: StaticServer
  auth: FakeAuth
  cloud: FakeCloud
  close(): Promise<void>
}

// Both fakes sign and check tokens with one secret, as the real services do.
export async function startSyncServices(): Promise<SyncServices> {
  const secret = 'shared-secret-of-the-two-fakes'
  const site = await serveDist()
  const auth = (await startFakeAuth({ jwtSecret: secret, anonKey: ANON })) as FakeAuth
  const cloud = await startFakeCloud({ secret, origins: [site.url.replace(/\/$/, '')] })
  return {
    site,
    auth,
    cloud,
    async close() {
      await cloud.close()
      await auth.close()
      await site.close()
    },
  }
}

type Fake = { __fakeCore: { commands(): string[] } }

// The pages the running test opened with the services.
const pagesOfTest: OpenPage[] = []

// After each test of the file: no page it opened with the services wrote a
// secret it handled (a passphrase, a sign-in code, a token, the sync key)
// into a line of its console or log, through sign-in, key set-up, unlock and
// the session's life.
export function noSecretsInLogs(): void {
  beforeEach(() => void pagesOfTest.splice(0))
  afterEach(() => {
    expect(pagesOfTest.flatMap((page) => linesWithSecrets(page.logs, page.secrets))).toEqual([])
  })
}

// Resolves once the page has said it is ready.
export async function openWithServices(browser: Browser, s: SyncServices, seed: Seed) {
  const config = {
    syncApiUrl: s.cloud.url,
    authServiceUrl: s.auth.url,
    authAnonKey: ANON,
    oauthRedirectUrl: 'https://tandrell.example/auth-callback',
  }
  const opened = await openStrip(
    browser,
    s.site.url,
    { items: 'realistic', config, ...seed },
    { width: 1600, height: 432 },
    [s.cloud.url, s.auth.url],
  )
  pagesOfTest.push(opened)
  await opened.page.waitForFunction(() => (window as unknown as Fake).__fakeCore.commands().includes('signal_app_ready'))
  return opened
}
