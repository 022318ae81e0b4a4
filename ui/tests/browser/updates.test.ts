// @vitest-environment node
// Updates in the built UI in Chromium with the fake core: a found update is
// downloaded and offered in the dialog, "Later" leaves the banner, the tray's
// "Check for Updates" checks again without hiding it, and a build without an
// update source says so in the Updates tab without an error. Screenshots of
// the dialog and the banner in both themes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { canRun, launch, openStrip, serveDist, settingsAtRest, type Seed, type StaticServer } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

type Fake = { __fakeCore: { commands(): string[]; emit(e: string, p: unknown): void } }
const commands = (page: Page) => page.evaluate(() => (window as unknown as Fake).__fakeCore.commands())
const count = async (page: Page, command: string) => (await commands(page)).filter((c) => c === command).length

// Waits until the element's enter transition has finished (the framework
// takes its transition classes off at the end).
async function settled(page: Page, selector: string) {
  await page.waitForSelector(selector)
  await page.waitForFunction(
    (sel) => {
      const el = document.querySelector(sel)
      return (
        !!el &&
        !/-enter-/.test(el.className) &&
        getComputedStyle(el).opacity === '1' &&
        el.getAnimations({ subtree: true }).filter((a) => a.playState === 'running').length === 0
      )
    },
    selector,
  )
}

let site: StaticServer
let browser: Browser

async function open(seed: Seed) {
  const opened = await openStrip(browser, site.url, { items: 'realistic', ...seed }, { width: 1600, height: 432 })
  await opened.page.waitForSelector('[data-testid="clipboard-card"]')
  await opened.page.waitForFunction(() => (window as unknown as Fake).__fakeCore.commands().includes('signal_app_ready'))
  return opened
}

describe.skipIf(!canRun)('updates in Chromium', () => {
  beforeAll(async () => {
    site = await serveDist()
    browser = await launch()
    mkdirSync(SHOTS, { recursive: true })
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await site?.close()
  }, 60_000)

  for (const theme of ['light', 'dark'] as const) {
    it(`offers a found update, keeps it in the banner after Later (${theme})`, async () => {
      const { page, errors } = await open({
        theme,
        update: { version: '0.4.0', body: 'Faster search across pinboards.\nSmaller memory use.\nrollout:100' },
      })
      await settled(page, '[data-testid="update-modal"]')
      expect(await page.textContent('#update-modal-title')).toBe('Tandrell v0.4.0 available')
      expect(await page.textContent('[data-testid="update-notes"]')).toContain('rollout:100')
      await page.screenshot({ path: join(SHOTS, `update-modal-${theme}.png`) })

      await page.keyboard.press('Escape') // the overlay has no focus yet: nothing happens
      await page.click('.update-dialog__title')
      await page.keyboard.press('Escape')
      await page.waitForSelector('[data-testid="update-modal"]', { state: 'detached' })
      await settled(page, '[data-testid="update-banner"]')
      expect(await page.textContent('[data-testid="update-banner"]')).toContain('Tandrell v0.4.0 available')
      await page.screenshot({ path: join(SHOTS, `update-banner-${theme}.png`) })

      // The tray's "Check for Updates": checks again, keeps the banner and
      // does not fetch the same package a second time.
      const checks = await count(page, 'plugin:updater|check')
      await page.evaluate(() => (window as unknown as Fake).__fakeCore.emit('check-for-updates', null))
      await page.waitForFunction(
        (n) => (window as unknown as Fake).__fakeCore.commands().filter((c) => c === 'plugin:updater|check').length > n,
        checks,
      )
      expect(await page.$('[data-testid="update-banner"]')).not.toBeNull()
      expect(await count(page, 'plugin:updater|download')).toBe(1)

      await page.click('.update-banner__button')
      await page.waitForFunction(() => (window as unknown as Fake).__fakeCore.commands().includes('plugin:process|restart'))
      const cmds = await commands(page)
      expect(cmds.slice(cmds.indexOf('plugin:updater|install'))).toEqual(['plugin:updater|install', 'plugin:process|restart'])
      expect(errors).toEqual([])
      await page.context().close()
    }, 60_000)
  }

  for (const theme of ['light', 'dark'] as const) {
    it(`says updates are off in the Updates tab of a build without an update source (${theme})`, async () => {
      const { page, errors } = await open({ theme })
      await page.evaluate(() => (window as unknown as Fake).__fakeCore.emit('open-settings', null))
      await settingsAtRest(page)
      await page.click('[data-tab="updates"]')
      await page.waitForSelector('[data-section="updates"]')
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="update-status"]')?.textContent?.includes('Updates are off'),
      )
      await page.waitForFunction(
        () => document.querySelector('[data-testid="current-version"]')?.textContent === '0.3.1',
      )
      expect(await page.$('[data-testid="update-modal"]')).toBeNull()
      // Nothing to check and nothing checked at launch in such a build.
      expect(await page.getAttribute('[data-testid="check-updates"]', 'disabled')).not.toBeNull()
      expect(await page.getAttribute('[data-testid="toggle-auto-check"]', 'disabled')).not.toBeNull()
      expect((await page.textContent('[data-testid="toggle-auto-check"]'))?.trim()).toBe('Off')
      await settled(page, '[data-testid="settings-page"]')
      await page.screenshot({ path: join(SHOTS, `settings-updates-off-${theme}.png`) })
      expect(errors).toEqual([])
      await page.context().close()
    }, 60_000)
  }
})
