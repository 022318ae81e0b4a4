// @vitest-environment node
// A keyring that waits for its password, or is not there at all, in the
// built UI in Chromium: the start still ends (the strip works) and the
// Account tab says what the keyring is doing. Screenshots in both themes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser } from 'playwright-core'
import { canRun, CARD, launch, openSettingsTab } from './harness'
import { noSecretsInLogs, openWithServices, startSyncServices, type SyncServices } from './syncServices'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

let services: SyncServices
let browser: Browser

describe.skipIf(!canRun)('the keyring state in Chromium', () => {
  noSecretsInLogs()

  beforeAll(async () => {
    services = await startSyncServices()
    browser = await launch()
    mkdirSync(SHOTS, { recursive: true })
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await services?.close()
  }, 60_000)

  it.each([
    ['locked', 'The system keyring is locked: enter its password where it asks for it.'],
    ['unavailable', 'The system keyring is not available: sign-in and the sync key last until Tandrell quits.'],
  ] as const)('a %s keyring holds no part of the start and shows in the Account tab', async (keyring, text) => {
    for (const theme of ['light', 'dark'] as const) {
      const { page } = await openWithServices(browser, services, { theme, keyring, refreshToken: 'stored-token' })
      expect(await page.locator(CARD).count()).toBeGreaterThan(0)
      await openSettingsTab(page, 'account')
      await page.waitForSelector('[data-testid="keyring-state"]')
      expect(await page.textContent('[data-testid="keyring-state"]')).toBe(text)
      // Once the tab bar's finite transitions have ended.
      await page.waitForFunction(() =>
        document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
      )
      await page.screenshot({ path: join(SHOTS, `keyring-${keyring}-${theme}.png`) })
      await page.context().close()
    }
  }, 60_000)
})
