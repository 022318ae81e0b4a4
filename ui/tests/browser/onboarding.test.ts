// @vitest-environment node
// The tutorial in the built UI in a real browser, with the fake core: the
// whole road from the splash to the strip, a screenshot of every step, the
// confetti loaded only when first fired, and reduced motion.
import { describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { tmpdir } from 'node:os'
import type { Page } from 'playwright-core'
import { CARD, canRun, openStrip, useChromium } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')
// The window in large mode on a 1920×1080 screen.
const LARGE = { width: 1920, height: 432 }

const step = (page: Page) => page.$eval('.onboarding', (el) => el.getAttribute('data-step')).catch(() => null)
const stepState = (page: Page, id: string) =>
  page.$eval(`.ob-step[data-step="${id}"]`, (el) => el.getAttribute('data-state')).catch(() => null)
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as any).__fakeCore.emit(e, p), [event, payload] as const)
const commands = (page: Page): Promise<string[]> => page.evaluate(() => (window as any).__fakeCore.commands())

function textItem(text: string) {
  return { item: { id: `live-${text.length}`, content_type: 'text', content_text: text, created_at: new Date().toISOString(), is_favorite: false } }
}

describe.skipIf(!canRun)('onboarding tutorial in Chromium', () => {
  const chromium = useChromium()

  it('walks from the splash through every step to the strip', async () => {
    mkdirSync(SHOTS, { recursive: true })
    const { page, errors, blocked } = await openStrip(chromium.browser, chromium.server.url, { tutorialCompleted: false, items: 'realistic' }, LARGE)
    const confettiLoads: string[] = []
    page.on('request', (r) => {
      if (/confetti/.test(r.url())) confettiLoads.push(r.url())
    })
    const shot = (name: string) => page.screenshot({ path: join(SHOTS, `onboarding-${name}.png`) })

    await page.waitForSelector('.ob-splash')
    await shot('splash')
    await page.waitForSelector('.ob-splash', { state: 'detached' })
    expect(await step(page)).toBe('welcome')
    expect(await commands(page)).toEqual(expect.arrayContaining(['seed_tutorial_data', 'enter_large_mode']))
    await page.waitForTimeout(1200)
    await shot('welcome')

    await page.keyboard.press('Enter')
    await expect.poll(() => step(page)).toBe('live-copy')
    await page.waitForTimeout(400)
    await shot('live-copy')
    // Blocking: neither the keys nor the dot of a later blocking step move on.
    await page.keyboard.press('ArrowRight')
    await page.click('.ob-dot[data-step="shortcut"]', { force: true })
    expect(await step(page)).toBe('live-copy')
    expect(confettiLoads).toEqual([])

    // A picture does not count; text counts, and is shown as text.
    await emit(page, 'clipboard-changed', { item: { id: 'pic', content_type: 'image', content_text: 'Image', created_at: new Date().toISOString() } })
    await page.waitForTimeout(200)
    expect(await stepState(page, 'live-copy')).toBe('waiting')
    const hostile = '<img src="x" onerror="window.__pwned = 1"><b>bold?</b> copied from the editor'
    await emit(page, 'clipboard-changed', textItem(hostile))
    await expect.poll(() => stepState(page, 'live-copy')).toBe('detected')
    expect(await page.$eval('[data-testid="copied-text"]', (el) => el.textContent)).toBe(hostile)
    expect(await page.$$('[data-testid="copied-text"] img, [data-testid="copied-text"] b')).toHaveLength(0)
    await page.waitForTimeout(700)
    await shot('live-copy-detected')
    await expect.poll(() => confettiLoads.length).toBe(1)

    await page.waitForSelector('.ob-celebration')
    await page.waitForTimeout(500)
    await shot('celebration-one-second')
    await expect.poll(() => step(page), { timeout: 8000 }).toBe('history')
    await page.waitForTimeout(800)
    await shot('history')
    await page.click('.ob-demo-card[data-kind="text"]', { force: true })
    await expect.poll(() => stepState(page, 'history')).toBe('copied')
    await page.waitForTimeout(400)
    await shot('history-copied')

    await expect.poll(() => step(page), { timeout: 12_000 }).toBe('paste')
    // A clip on its way to its tab, with the pointer over it.
    await page.waitForSelector('.ob-paste__ghost', { timeout: 5000 })
    await page.waitForTimeout(700)
    await shot('paste')
    await page.click('.ob-paste__action .ob-primary', { timeout: 8000 })
    await page.waitForSelector('.ob-celebration[data-icon="infinity"]')
    await page.waitForTimeout(1300)
    await shot('celebration-infinite')

    await expect.poll(() => step(page), { timeout: 8000 }).toBe('shortcut')
    await page.waitForTimeout(700)
    await shot('shortcut')
    expect(await page.$$eval('.ob-key--large', (keys) => keys.map((k) => k.textContent))).toEqual(['Ctrl', 'B'])
    await emit(page, 'window-focus-changed', false)
    await expect.poll(() => stepState(page, 'shortcut')).toBe('reopen')
    await emit(page, 'window-focus-changed', true)
    await expect.poll(() => stepState(page, 'shortcut')).toBe('success')
    await page.waitForTimeout(300)
    await shot('shortcut-success')

    await expect.poll(() => step(page), { timeout: 8000 }).toBe('final')
    await page.waitForSelector('.ob-final .ob-primary')
    await page.waitForTimeout(400)
    await shot('final')
    await page.click('.ob-final .ob-primary')
    await page.waitForSelector('.onboarding', { state: 'detached' })
    await page.waitForSelector(CARD)
    await shot('strip-after')
    const calls = await commands(page)
    expect(calls.filter((c) => c === 'mark_tutorial_completed')).toHaveLength(1)
    expect(calls.lastIndexOf('exit_large_mode')).toBeGreaterThan(calls.indexOf('mark_tutorial_completed'))
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined()
    expect(confettiLoads).toHaveLength(1)
    expect(blocked).toEqual([])
    expect(errors).toEqual([])
    await page.context().close()
  }, 120_000)

  it('with reduced motion fires no confetti, shows the welcome at once and keeps the demos still', async () => {
    const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { tutorialCompleted: false, items: [] }, LARGE, [], 'reduce')
    const confettiLoads: string[] = []
    page.on('request', (r) => {
      if (/confetti/.test(r.url())) confettiLoads.push(r.url())
    })
    await page.waitForSelector('.ob-splash', { state: 'detached' })
    // Every word and the button are fully shown right after the splash.
    const opacities = await page.$$eval('.ob-welcome .ob-word, .ob-welcome .ob-primary', (els) =>
      els.map((e) => getComputedStyle(e).opacity),
    )
    expect(opacities.every((o) => o === '1')).toBe(true)

    await page.click('.ob-welcome .ob-primary')
    await expect.poll(() => step(page)).toBe('live-copy')
    await emit(page, 'clipboard-changed', textItem('reduced motion copy'))
    await expect.poll(() => step(page), { timeout: 10_000 }).toBe('history')
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => step(page)).toBe('paste')
    // The pinboard demonstration never moves: no pointer, no flying clip.
    await page.waitForTimeout(2500)
    expect(await page.$$('.ob-paste__ghost, .ob-paste__pointer--shown')).toHaveLength(0)
    await page.screenshot({ path: join(SHOTS, 'onboarding-paste-reduced.png') })
    expect(confettiLoads).toEqual([])
    expect(await page.$$('body > canvas')).toHaveLength(0)

    // Escape after the splash ends the tutorial and stores it.
    await page.keyboard.press('Escape')
    await page.waitForSelector('.onboarding', { state: 'detached' })
    expect(await commands(page)).toContain('mark_tutorial_completed')
    expect(errors).toEqual([])
    await page.context().close()
  }, 60_000)
})
