// @vitest-environment node
// Links out of the settings on a desktop with no program for them, in the
// built UI in Chromium with the fake core: "Full guide online", "Contact us"
// and "Report a bug" say so and give the address instead of failing
// silently. Screenshots in both themes.
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { canRun, openStrip, useChromium } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

describe.skipIf(!canRun)('links with no program to open them', () => {
  const env = useChromium()

  for (const theme of ['light', 'dark'] as const) {
    it(`says so with the address (${theme})`, async () => {
      mkdirSync(SHOTS, { recursive: true })
      const { page } = await openStrip(
        env.browser,
        env.server.url,
        {
          theme,
          items: 'realistic',
          noOpener: true,
          config: {
            tutorialPageUrl: 'https://tandrell.app/tutorial',
            contactEmail: 'support@tandrell.app',
            bugReportEmail: 'bugs@tandrell.app',
          },
        },
        { width: 1600, height: 432 },
      )
      await page.waitForSelector('[data-testid="clipboard-card"]')
      await page.evaluate(() =>
        (window as unknown as { __fakeCore: { emit(e: string, p: unknown): void } }).__fakeCore.emit('open-settings', null),
      )
      await page.click('[data-testid="full-guide"]')
      await page.waitForSelector('[data-testid="open-failed"]')
      expect((await page.textContent('[data-testid="open-failed"]'))?.trim()).toBe(
        'No web browser is set up on this desktop. The guide is at https://tandrell.app/tutorial.',
      )
      // The view has slid in before the picture is taken.
      await page.waitForFunction(
        () =>
          document.querySelector('[data-testid="settings-page"]')?.getAnimations({ subtree: true })
            .filter((a) => a.playState === 'running').length === 0,
      )
      await page.screenshot({ path: join(SHOTS, `settings-guide-no-browser-${theme}.png`) })

      await page.click('[data-tab="news"]')
      await page.click('[data-testid="contact-us"]')
      await page.waitForSelector('[data-testid="open-failed"]')
      expect((await page.textContent('[data-testid="open-failed"]'))?.trim()).toBe(
        'No mail program is set up on this desktop. Write to support@tandrell.app.',
      )
      await page.click('[data-testid="report-bug"]')
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="open-failed"]')?.textContent?.includes('bugs@tandrell.app'),
      )
      await page.screenshot({ path: join(SHOTS, `settings-news-no-mail-${theme}.png`) })
      await page.context().close()
    }, 60_000)
  }
})
