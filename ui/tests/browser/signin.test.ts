// @vitest-environment node
// Sign-in in the built UI in Chromium, with the real authentication client
// against the loopback fakes of the authentication and cloud services: an
// e-mail code through key setup to the first sync, no token left in web
// storage, the refresh token handed to the credential store; unlocking an
// account that has a key, with the forgotten-passphrase confirmations; and
// an account whose key state cannot be read. Screenshots of every step.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { canRun, launch } from './harness'
import { noSecretsInLogs, openWithServices, startSyncServices, type FakeAuth, type FakeCloud, type SyncServices } from './syncServices'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

type Fake = { __fakeCore: { calls: Array<{ command: string; args: Record<string, unknown> }>; commands(): string[] } }

let services: SyncServices
let browser: Browser
let auth: FakeAuth
let cloud: FakeCloud

const open = (theme: 'light' | 'dark') => openWithServices(browser, services, { theme })

async function shot(page: Page, name: string) {
  // The view has slid in once its enter transition's classes are gone.
  await page.waitForFunction(() => {
    const view = document.querySelector('.login-page')
    return !view || (!/-enter-/.test(view.className) && getComputedStyle(view).transform === 'none')
  })
  await page.screenshot({ path: join(SHOTS, `signin-${name}.png`) })
}

async function signInByCode(page: Page, email: string, shots: string | null) {
  await page.click('button[title="Sign In"]')
  await page.waitForSelector('.login-page #login-email')
  if (shots) await shot(page, `${shots}-email`)
  await page.fill('#login-email', email)
  await page.click('text=Continue with Email')
  await page.waitForSelector('#login-code')
  await page.fill('#login-code', '000000')
  await page.click('button:has-text("Verify")')
  await page.waitForSelector('.error-box')
  if (shots) await shot(page, `${shots}-code-wrong`)
  await page.fill('#login-code', auth.control.lastCode(email)!)
  await page.click('button:has-text("Verify")')
  await page.waitForSelector('.login-page.encryption-mode')
}

describe.skipIf(!canRun)('sign-in in Chromium', () => {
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

  it('signs in by code, sets up the key and starts the first sync; no token in web storage', async () => {
    const { page, errors } = await open('light')
    await shot(page, 'strip-signed-out')
    await signInByCode(page, 'ann@example.com', 'light')
    await page.waitForSelector('#login-confirm')
    await shot(page, 'light-new-key')
    await page.fill('#login-password', 'correct horse battery')
    await page.fill('#login-confirm', 'correct horse battery')
    await page.click('button:has-text("Start Syncing")')
    await page.waitForSelector('.syncing')
    await shot(page, 'light-syncing')
    await page.waitForSelector('text=Sync is active!')
    await shot(page, 'light-sync-done')
    // The page closes by itself after the first sync.
    await page.waitForSelector('.login-page', { state: 'detached', timeout: 20_000 })
    await page.waitForSelector('[data-testid="clipboard-card"]')
    expect(await page.$('button[title="Sign In"]')).toBeNull()

    const user = auth.control.users.get('ann@example.com')!
    const account = cloud.control.account(user.id)!
    expect(account.keyHash).toMatch(/^[A-Za-z0-9+/]{43}=$/)
    expect(account.devices.length).toBeGreaterThan(0) // the fake core keeps no device id: each read makes one

    const calls = await page.evaluate(() => (window as unknown as Fake).__fakeCore.calls)
    const stored = calls.filter((c) => c.command === 'store_refresh_token').map((c) => String(c.args.token))
    expect(stored.length).toBeGreaterThan(0)
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }))
    for (const token of stored) expect(storage).not.toContain(token)
    expect(storage).not.toMatch(/eyJ[\w-]+\.eyJ/) // no access token either
    expect(storage).not.toContain('tandrell_auth_')
    // Only the wrong code of the first try was reported.
    expect(errors.filter((e) => !/Failed to load resource/.test(e))).toEqual([
      expect.stringContaining('Failed to verify code: Error: Token has expired or is invalid'),
    ])
    await page.context().close()
  }, 90_000)

  it('unlocks an account that has a key, and walks the forgotten-passphrase warnings', async () => {
    // A first device set the key up.
    const { page } = await open('dark')
    await signInByCode(page, 'bob@example.com', 'dark')
    await page.waitForSelector('#login-confirm')
    await page.fill('#login-password', 'bob passphrase one')
    await page.fill('#login-confirm', 'bob passphrase one')
    await page.click('button:has-text("Start Syncing")')
    await page.waitForSelector('.login-page', { state: 'detached', timeout: 20_000 })
    await page.context().close()

    // The second device is asked for it.
    const second = await open('dark')
    await signInByCode(second.page, 'bob@example.com', null)
    await second.page.waitForSelector('text=Unlock sync')
    expect(await second.page.$('#login-confirm')).toBeNull()
    await shot(second.page, 'dark-unlock')
    for (let i = 0; i < 3; i++) {
      await second.page.fill('#login-password', `not it ${i}`)
      await second.page.click('button:has-text("Start Syncing")')
      await second.page.waitForSelector('text=Incorrect password')
      await second.page.waitForSelector('button:has-text("Start Syncing"):not([disabled])')
    }
    await second.page.waitForSelector('text=Forgot password?')
    await shot(second.page, 'dark-unlock-failed')
    await second.page.click('text=Forgot password?')
    await shot(second.page, 'dark-reset-first')
    await second.page.click('text=I understand, continue')
    expect(await second.page.isDisabled('button:has-text("Delete all my data")')).toBe(true)
    await shot(second.page, 'dark-reset-second')
    await second.page.click('text=Go back')
    await second.page.fill('#login-password', 'bob passphrase one')
    await second.page.click('button:has-text("Start Syncing")')
    await second.page.waitForSelector('.syncing')
    await second.page.waitForSelector('.login-page', { state: 'detached', timeout: 20_000 })
    await second.page.context().close()
  }, 120_000)

  it('says the service cannot be reached when the key state cannot be read', async () => {
    cloud.control.fail({ method: 'GET', path: '/api/encryption/status', status: 503, times: 1 })
    const { page } = await open('light')
    await signInByCode(page, 'cy@example.com', null)
    await page.waitForSelector('text=Could not reach the sync service')
    expect(await page.$('#login-password')).toBeNull()
    await shot(page, 'light-unreachable')
    await page.click('button:has-text("Try again")')
    await page.waitForSelector('#login-confirm')
    await page.context().close()
  }, 60_000)
})
