// @vitest-environment node
// Roads through sign-in and the account that must never strand the user, in
// the built UI in Chromium with the real clients against the loopback fakes
// of the authentication and cloud services: sign in, Full resync, sign out
// and sign in again; an account deleted on one device ends the session of
// the other at its next pull; a first sync that fails says why and tries
// again; passphrase fields that cannot be sent say why. Screenshots of
// every changed view in both themes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { canRun, launch, openSettingsTab } from './harness'
import { noSecretsInLogs, openWithServices, startSyncServices, type FakeAuth, type FakeCloud, type SyncServices } from './syncServices'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

let services: SyncServices
let browser: Browser
let auth: FakeAuth
let cloud: FakeCloud

const open = (theme: 'light' | 'dark') => openWithServices(browser, services, { theme })

// Once every finite transition and animation has ended (spinners run for ever).
async function shot(page: Page, name: string) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
  await page.screenshot({ path: join(SHOTS, `flows-${name}.png`) })
}

async function codeStep(page: Page, email: string) {
  await page.waitForSelector('.login-page #login-email')
  await page.fill('#login-email', email)
  await page.click('text=Continue with Email')
  await page.waitForSelector('#login-code')
  await page.fill('#login-code', auth.control.lastCode(email)!)
  await page.click('button:has-text("Verify")')
  await page.waitForSelector('.login-page.encryption-mode #login-password')
}

async function passphrase(page: Page, value: string) {
  await page.fill('#login-password', value)
  if (await page.$('#login-confirm')) await page.fill('#login-confirm', value)
  await page.click('button:has-text("Start Syncing")')
}

// Signs in by code from the top bar through the first sync, until the view
// has closed by itself.
async function signIn(page: Page, email: string, key: string) {
  await page.click('button[title="Sign In"]')
  await codeStep(page, email)
  await passphrase(page, key)
  await page.waitForSelector('text=Sync is active!', { timeout: 60_000 })
  await page.waitForSelector('.login-page', { state: 'detached', timeout: 60_000 })
  await page.waitForSelector('button[title="Sign In"]', { state: 'detached' })
}

async function openAccountTab(page: Page) {
  await openSettingsTab(page, 'account')
  await page.waitForSelector('[data-testid="account-tab"]')
}

const unexpected = (errors: string[]) =>
  errors.filter((e) => !e.includes('[API]') && !/Failed to load resource/.test(e) && !e.includes('Failed to enable sync'))

describe.skipIf(!canRun)('account roads in Chromium', () => {
  noSecretsInLogs()

  beforeAll(async () => {
    services = await startSyncServices()
    ;({ auth, cloud } = services)
    browser = await launch()
    mkdirSync(SHOTS, { recursive: true })
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await services?.close()
  }, 60_000)

  it('signs in, resyncs in full, signs out and signs in again', async () => {
    const { page, errors } = await open('light')
    await signIn(page, 'jo@example.com', 'jo passphrase')

    await openAccountTab(page)
    await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'On')
    await page.click('[data-testid="full-resync"]')
    await page.waitForSelector('.login-page .syncing')
    await page.waitForSelector('text=Sync is active!', { timeout: 60_000 })
    await page.waitForSelector('.login-page', { state: 'detached', timeout: 60_000 })

    await openAccountTab(page)
    await page.click('[data-testid="sign-out"]')
    await page.waitForSelector('[data-testid="account-sign-in"]')
    await page.click('button[title="Back"]')

    // The view opens where the user can act, not on the resync's last step.
    await page.click('button[title="Sign In"]')
    await page.waitForSelector('.login-page #login-email')
    expect(await page.$('.login-page .syncing')).toBeNull()
    await page.click('.login-page button[title="Close"]')
    await page.waitForSelector('.login-page', { state: 'detached' })

    await page.click('button[title="Sign In"]')
    await codeStep(page, 'jo@example.com')
    await page.waitForSelector('text=Unlock sync')
    await passphrase(page, 'jo passphrase')
    await page.waitForSelector('.login-page', { state: 'detached', timeout: 60_000 })
    await openAccountTab(page)
    expect(await page.textContent('[data-testid="account-email"]')).toBe('jo@example.com')
    await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'On')
    expect(unexpected(errors)).toEqual([])
    await page.context().close()
  }, 150_000)

  it('ends the session of a device whose account was deleted on another, at its next pull', async () => {
    const a = await open('dark')
    await signIn(a.page, 'kit@example.com', 'kit passphrase')
    const b = await open('light')
    // B's minute between pulls is made to pass at once below.
    await b.page.clock.install()
    await b.page.click('button[title="Sign In"]')
    await codeStep(b.page, 'kit@example.com')
    await passphrase(b.page, 'kit passphrase')
    await b.page.waitForSelector('.login-page', { state: 'detached', timeout: 60_000 })

    await openAccountTab(a.page)
    await a.page.click('[data-testid="delete-account"]')
    await a.page.waitForSelector('.delete-dialog')
    // The dialog follows the dark theme.
    expect(await a.page.$eval('.delete-dialog', (d) => getComputedStyle(d).backgroundColor)).not.toBe('rgb(255, 255, 255)')
    await shot(a.page, 'delete-warning-dark')
    await a.page.click('[data-testid="delete-continue"]')
    await a.page.fill('[data-testid="delete-confirm-input"]', 'DELETE')
    await shot(a.page, 'delete-confirm-dark')
    await a.page.click('[data-testid="delete-forever"]')
    await a.page.waitForSelector('.login-page #login-email')
    await a.page.context().close()

    // B, on its strip, meets the deleted account at its next pull.
    expect(await b.page.$('[data-testid="auth-expired-banner"]')).toBeNull()
    await b.page.clock.fastForward(61_000)
    await b.page.waitForSelector('[data-testid="auth-expired-banner"]')
    await b.page.waitForSelector('button[title="Sign In"]')
    await shot(b.page, 'session-expired-light')
    await b.page.context().close()
  }, 150_000)

  for (const theme of ['light', 'dark'] as const) {
    it(`says why a first sync failed and tries again (${theme})`, async () => {
      const { page } = await open(theme)
      await page.click('button[title="Sign In"]')
      await codeStep(page, `lee-${theme}@example.com`)
      await page.waitForSelector('#login-confirm')
      await page.fill('#login-password', 'short')
      await page.press('#login-password', 'Enter')
      await page.waitForSelector('text=Use at least 8 characters')
      await page.fill('#login-password', 'lee passphrase')
      await page.fill('#login-confirm', 'lee passphras')
      await page.waitForSelector('text=Passwords don\'t match')
      await shot(page, `passphrase-mismatch-${theme}`)

      // The engine cannot register this device.
      cloud.control.fail({ method: 'POST', path: '/api/devices', status: 503, times: 1 })
      await page.fill('#login-confirm', 'lee passphrase')
      await page.click('button:has-text("Start Syncing")')
      await page.waitForSelector('text=Sync could not finish', { timeout: 60_000 })
      expect(await page.$('text=Sync is active!')).toBeNull()
      await shot(page, `sync-failed-${theme}`)
      await page.click('button:has-text("Try again")')
      await page.waitForSelector('text=Sync is active!', { timeout: 60_000 })
      await page.waitForSelector('.login-page', { state: 'detached', timeout: 60_000 })

      // Turning sync off and on again is no second first sync.
      const wipes = async () =>
        (await page.evaluate(() => (window as unknown as { __fakeCore: { commands(): string[] } }).__fakeCore.commands())).filter(
          (c) => c === 'wipe_all_data',
        ).length
      const before = await wipes()
      await openAccountTab(page)
      await page.click('[data-testid="sync-toggle"]')
      await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'Off')
      await page.click('[data-testid="sync-toggle"]')
      await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'On')
      await page.waitForFunction(() => !document.querySelector('[data-testid="sync-now"]')?.hasAttribute('disabled'))
      expect(await page.$('.login-page')).toBeNull()
      expect(await wipes()).toBe(before)
      await page.context().close()
    }, 120_000)
  }

  for (const theme of ['light', 'dark'] as const) {
    it(`says in the Account tab when the session could not be renewed and when sign-out failed (${theme})`, async () => {
      const { page } = await open(theme)
      await signIn(page, `ned-${theme}@example.com`, 'ned passphrase')
      await openAccountTab(page)
      await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'On')

      // The service refuses the token and the renewal is rate limited: the
      // session stays, and the tab says why sync does not go on.
      const control = auth.control as unknown as { fail(route: string, status: number, code: string, message: string): void }
      control.fail('POST /token', 429, 'over_request_rate_limit', 'Request rate limit reached')
      cloud.control.fail({ path: '/api/sync', status: 401, times: 2 })
      await page.click('[data-testid="sync-now"]')
      await page.waitForSelector('[data-testid="session-trouble"]')
      expect(await page.$('[data-testid="account-sign-in"]')).toBeNull()
      await shot(page, `session-trouble-${theme}`)

      control.fail('POST /logout', 500, 'unexpected_failure', 'Internal Server Error')
      await page.click('[data-testid="sign-out"]')
      await page.waitForSelector('[data-testid="sign-out-error"]')
      expect(await page.textContent('[data-testid="account-email"]')).toBe(`ned-${theme}@example.com`)
      await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'On')
      await page.evaluate(() => document.querySelector('[data-testid="sign-out-error"]')?.scrollIntoView())
      await shot(page, `account-errors-${theme}`)
      await page.context().close()
    }, 120_000)
  }

  it('offers Close on the encryption step, in both themes', async () => {
    for (const theme of ['light', 'dark'] as const) {
      const { page } = await open(theme)
      await page.click('button[title="Sign In"]')
      await codeStep(page, `max-${theme}@example.com`)
      await page.waitForSelector('#login-confirm')
      await shot(page, `encryption-${theme}`)
      await page.click('.login-page button[title="Close"]')
      await page.waitForSelector('.login-page', { state: 'detached' })
      await openAccountTab(page)
      await page.waitForSelector('[data-testid="open-encryption"]')
      await page.context().close()
    }
  }, 120_000)
})
