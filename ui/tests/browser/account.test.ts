// @vitest-environment node
// The Account & Sync tab and account deletion in the built UI in Chromium,
// with the real clients against the loopback fakes of the authentication
// and cloud services: a signed-in, syncing device lists the account's
// devices (a hostile name from another device stays text); a restored
// session without a key sets up, then unlocks and finally replaces the key
// through the encryption dialog; the account is deleted and the sign-in
// view opens; a session that ended for good shows the bar over the strip; a
// kept key that no longer matches the account's keeps the clips until the
// user confirms their removal.
// Screenshots of the tab and every dialog.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomUUID } from 'node:crypto'
import type { Browser, Page } from 'playwright-core'
import { canRun, launch, openSettingsTab, type Seed } from './harness'
import { ANON, noSecretsInLogs, openWithServices, startSyncServices, type FakeAuth, type FakeCloud, type SyncServices } from './syncServices'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')
const HOSTILE = '<img src=x onerror="window.__pwned=1">Phone'

type Fake = { __fakeCore: { commands(): string[] }; __pwned?: number }

let services: SyncServices
let browser: Browser
let auth: FakeAuth
let cloud: FakeCloud

// A session as a finished e-mail sign-in leaves it: the user id and the
// refresh token the credential store would hold.
async function signedInUser(email: string): Promise<{ userId: string; refreshToken: string }> {
  const headers = { apikey: ANON, 'content-type': 'application/json' }
  const post = (path: string, body: unknown) =>
    fetch(`${auth.url}${path}`, { method: 'POST', headers, body: JSON.stringify(body) })
  expect((await post('/otp', { email, create_user: true })).ok).toBe(true)
  const reply = await post('/verify', { type: 'email', email, token: auth.control.lastCode(email) })
  const session = (await reply.json()) as { refresh_token: string; user: { id: string } }
  return { userId: session.user.id, refreshToken: session.refresh_token }
}

// The sign-in is restored beside the start, after the ready signal: a test
// that begins signed in waits until the top bar says so.
async function open(theme: 'light' | 'dark', refreshToken?: string, more: Partial<Seed> = {}) {
  const opened = await openWithServices(browser, services, { theme, refreshToken, ...more })
  if (refreshToken) await opened.page.waitForSelector('button[title="Sign In"]', { state: 'detached' })
  return opened
}

// Once every finite transition and animation has ended (spinners and the
// pulsing button run for ever).
async function shot(page: Page, name: string) {
  // A transition starts on the frame after the change that causes it.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
  await page.screenshot({ path: join(SHOTS, `account-${name}.png`) })
}

async function openAccountTab(page: Page) {
  await openSettingsTab(page, 'account')
  await page.waitForSelector('[data-testid="account-tab"]')
}

async function signInByCode(page: Page, email: string) {
  await page.click('button[title="Sign In"]')
  await page.fill('#login-email', email)
  await page.click('text=Continue with Email')
  await page.waitForSelector('#login-code')
  await page.fill('#login-code', auth.control.lastCode(email)!)
  await page.click('button:has-text("Verify")')
  await page.waitForSelector('#login-confirm')
}

const unexpected = (errors: string[]) => errors.filter((e) => !e.includes('[API]') && !/Failed to load resource/.test(e))

describe.skipIf(!canRun)('the account views in Chromium', () => {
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

  it('shows a syncing device, the account devices as text, and changes this device name', async () => {
    const { page, errors } = await open('light')
    await signInByCode(page, 'dana@example.com')
    // Another device of the account, with a name meant to run as markup.
    const userId = auth.control.users.get('dana@example.com')!.id
    cloud.control.seedAccount(userId, {
      devices: [{ id: randomUUID(), name: HOSTILE, platform: 'macos', icon: 'iphone', last_seen_at: Math.floor(Date.now() / 1000) - 5400 }],
    })
    await page.fill('#login-password', 'dana passphrase')
    await page.fill('#login-confirm', 'dana passphrase')
    await page.click('button:has-text("Start Syncing")')
    await page.waitForSelector('.login-page', { state: 'detached', timeout: 20_000 })

    await openAccountTab(page)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="device-row"]').length === 2)
    expect(await page.textContent('[data-testid="account-email"]')).toBe('dana@example.com')
    expect((await page.textContent('[data-testid="sync-toggle"]'))?.trim()).toBe('On')
    const names = await page.$$eval('[data-testid="device-name-text"]', (els) => els.map((e) => e.textContent))
    expect(names).toContain(HOSTILE)
    expect(await page.$('[data-testid="device-list"] img')).toBeNull()
    expect(await page.evaluate(() => (window as unknown as Fake).__pwned)).toBeUndefined()
    expect(await page.textContent('[data-testid="device-list"]')).toContain('This device')
    expect(await page.textContent('[data-testid="device-list"]')).toContain('macos · 1h ago')
    expect(await page.textContent('[data-testid="last-synced"]')).toBe('Just now')
    await shot(page, 'tab-light')
    await page.evaluate(() => document.querySelector('[data-testid="device-list"]')?.scrollIntoView())
    await shot(page, 'devices-light')
    await page.evaluate(() => document.documentElement.classList.add('dark'))
    await shot(page, 'devices-dark')

    await page.fill('[data-testid="device-name"]', 'Dana Workstation')
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid="device-name-text"]')].some((e) => e.textContent === 'Dana Workstation'),
    )
    const devices = cloud.control.account(userId)!.devices
    expect(devices.map((d) => d.name).sort()).toEqual(['Dana Workstation', HOSTILE].sort())

    // The session ends for good: sync stops and a bar over the strip asks to
    // sign in again.
    auth.control.revokeUser('dana@example.com')
    cloud.control.fail({ path: '/api/sync', status: 401, times: 2 })
    await page.click('[data-testid="sync-now"]')
    await page.waitForSelector('[data-testid="account-sign-in"]')
    await page.click('button[title="Back"]')
    await page.waitForSelector('[data-testid="auth-expired-banner"]')
    expect((await page.textContent('[data-testid="auth-expired-banner"]'))?.trim()).toContain(
      'Session expired — sign in again to resume sync.',
    )
    await shot(page, 'session-expired-dark')
    await page.click('[data-testid="auth-expired-banner"] button')
    await page.waitForSelector('.login-page #login-email')
    expect(await page.$('[data-testid="auth-expired-banner"]')).toBeNull()
    // The pull that met the ended session says so in the log.
    expect(unexpected(errors).filter((e) => !e.includes('Session expired. Please sign in again.'))).toEqual([])
    await page.context().close()
  }, 120_000)

  it('sets up, unlocks and replaces the key in the dialog, then deletes the account', async () => {
    const { userId, refreshToken } = await signedInUser('erin@example.com')
    cloud.control.seedAccount(userId, {
      devices: [
        { id: randomUUID(), name: 'Erin Laptop', platform: 'macos', icon: 'laptopcomputer' },
        { id: randomUUID(), name: 'Erin Phone', platform: 'ios', icon: 'iphone' },
      ],
    })
    const { page, errors } = await open('dark', refreshToken)
    await openAccountTab(page)
    expect(await page.textContent('[data-testid="account-tab"]')).toContain('Set up encryption')
    await shot(page, 'tab-no-key-dark')

    // The account has no key yet: the dialog offers to set one up.
    await page.click('[data-testid="open-encryption"]')
    await page.waitForSelector('.encryption-dialog[data-mode="setup"]')
    await page.fill('[data-testid="key-input"]', 'first key 123')
    await page.fill('[data-testid="key-confirm"]', 'first key 12')
    await page.check('[data-testid="key-understood"]')
    await shot(page, 'encryption-setup-dark')
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-testid="encryption-modal"]', { state: 'detached' })

    // Meanwhile another device set the account's key.
    cloud.control.seedAccount(userId, { keyHash: Buffer.alloc(32, 7).toString('base64') })
    await page.click('[data-testid="open-encryption"]')
    await page.waitForSelector('.encryption-dialog[data-mode="unlock"]')
    for (const attempt of ['wrong key one', 'wrong key two']) {
      await page.fill('[data-testid="key-input"]', attempt)
      await page.click('[data-testid="key-submit"]')
      await page.waitForFunction(
        (n) => document.querySelector('[data-testid="encryption-error"]') && document.querySelectorAll('[data-testid="forgot-key"]').length === n,
        attempt === 'wrong key one' ? 0 : 1,
      )
    }
    expect((await page.textContent('[data-testid="unlock-text"]'))?.trim()).toBe(
      'You have 0 items synced from Erin Laptop, Erin Phone, Tandrell Desktop (linux). Enter the same encryption key you use on your other devices.',
    )
    await shot(page, 'encryption-unlock-dark')
    await page.click('[data-testid="forgot-key"]')
    await shot(page, 'encryption-reset-confirm1-dark')
    await page.click('[data-testid="reset-continue"]')
    expect(await page.isDisabled('[data-testid="reset-delete-all"]')).toBe(true)
    await shot(page, 'encryption-reset-confirm2-dark')
    await page.waitForFunction(() => !(document.querySelector('[data-testid="reset-delete-all"]') as HTMLButtonElement).disabled)
    await page.click('[data-testid="reset-delete-all"]')
    await page.waitForSelector('.encryption-dialog[data-mode="reset-password"]')
    await page.fill('[data-testid="new-key-input"]', 'erin new key')
    await page.fill('[data-testid="new-key-confirm"]', 'erin new key')
    await page.check('[data-testid="new-key-understood"]')
    await shot(page, 'encryption-new-key-dark')
    await page.click('[data-testid="key-submit"]')
    await page.waitForSelector('[data-testid="encryption-modal"]', { state: 'detached' })
    await page.waitForSelector('[data-testid="sync-toggle"]')
    await page.waitForFunction(() => document.querySelector('[data-testid="sync-toggle"]')?.textContent?.trim() === 'On')
    expect(cloud.control.account(userId)!.keyHash).not.toBe(Buffer.alloc(32, 7).toString('base64'))

    // Account deletion.
    await page.click('[data-testid="delete-account"]')
    await page.waitForSelector('[data-testid="delete-account-modal"]')
    await shot(page, 'delete-warning-dark')
    await page.click('[data-testid="delete-continue"]')
    await page.fill('[data-testid="delete-confirm-input"]', 'delete')
    expect(await page.isDisabled('[data-testid="delete-forever"]')).toBe(true)
    await page.fill('[data-testid="delete-confirm-input"]', 'DELETE')
    await shot(page, 'delete-confirm-dark')
    await page.click('[data-testid="delete-forever"]')
    await page.waitForSelector('.login-page #login-email')
    expect(cloud.control.account(userId)).toBeNull()
    expect(await page.evaluate(() => (window as unknown as Fake).__fakeCore.commands())).toContain('wipe_all_data')
    await shot(page, 'after-delete-dark')
    await page.click('.login-page button[title="Close"]')
    await page.waitForSelector('button[title="Sign In"]')
    expect(await page.$$('[data-testid="clipboard-card"]')).toHaveLength(0)
    expect(unexpected(errors)).toEqual([])
    await page.context().close()
  }, 120_000)

  it('keeps the clips under a key the account no longer has until the user confirms their removal', async () => {
    const { userId, refreshToken } = await signedInUser('faye@example.com')
    cloud.control.seedAccount(userId, { keyHash: Buffer.alloc(32, 1).toString('base64') })
    const { page, errors } = await open('light', refreshToken, {
      encryptionKey: Buffer.alloc(32, 9).toString('base64'),
      webStorage: { tandrell_encryption_key_hash: Buffer.alloc(32, 2).toString('base64') },
      pendingSync: 2,
    })
    await page.waitForSelector('[data-testid="key-mismatch-banner"]')
    const cards = (await page.$$('[data-testid="clipboard-card"]')).length
    expect(cards).toBeGreaterThan(0)
    expect(await page.evaluate(() => (window as unknown as Fake).__fakeCore.commands())).not.toContain('wipe_all_data')
    await shot(page, 'key-mismatch-light')
    await page.click('[data-testid="mismatch-remove"]')
    await page.waitForFunction(() => /never synced/.test(document.querySelector('[data-testid="mismatch-confirm-text"]')?.textContent ?? ''))
    expect(await page.textContent('[data-testid="mismatch-confirm-text"]')).toContain('2 clips were never synced and will stay.')
    await shot(page, 'key-mismatch-confirm-light')
    await page.click('[data-testid="mismatch-confirm-remove"]')
    await page.waitForSelector('[data-testid="key-mismatch-banner"]', { state: 'detached' })
    // Only the clips never synced stay.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="clipboard-card"]').length === 2)
    expect(await page.evaluate(() => (window as unknown as Fake).__fakeCore.commands())).not.toContain('wipe_all_data')
    await shot(page, 'key-mismatch-removed-light')
    expect(unexpected(errors)).toEqual([])
    await page.context().close()
  }, 90_000)
})
