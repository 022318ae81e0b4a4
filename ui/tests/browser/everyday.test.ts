// @vitest-environment node
// The everyday road in the built UI in Chromium, with keys typed at a real
// person's fastest pace: a new copy is what Enter pastes, even with a full
// strip; search results start at the first card and say when nothing
// matched; ages move on; link text in a card both opens and copies, with its
// whole address also when the card shows only the start of it; a search may
// start with any letter, and Ctrl+D marks a favourite, as its star says.
import { describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { tmpdir } from 'node:os'
import type { Page } from 'playwright-core'
import { CARD, canRun, openStrip, useChromium, type Seed } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')
const KEY_GAP = { delay: 10 }

const calls = (page: Page, command: string) =>
  page.evaluate(
    (c) => (window as any).__fakeCore.calls.filter((x: any) => x.command === c).map((x: any) => x.args),
    command,
  )
const selected = (page: Page) =>
  page.$eval(`${CARD}.is-selected`, (c) => c.getAttribute('data-item-id')).catch(() => null)
const scrollLeft = (page: Page) => page.$eval('.timeline-scroll', (el) => el.scrollLeft).catch(() => -1)
// The selected card lies wholly inside the strip's view.
const selectedInView = (page: Page) =>
  page
    .evaluate(() => {
      const card = document.querySelector('[data-testid="clipboard-card"].is-selected')
      const strip = document.querySelector('.timeline-scroll')
      if (!card || !strip) return false
      const c = card.getBoundingClientRect()
      const s = strip.getBoundingClientRect()
      return c.left >= s.left - 1 && c.right <= s.right + 1
    })
    .catch(() => false)

function capture(page: Page, id: string, text: string, replaced: string | null = null) {
  return page.evaluate(
    ([id, text, replaced]) =>
      (window as any).__fakeCore.emit('clipboard-changed', {
        item: { id, content_type: 'text', content_text: text, created_at: new Date().toISOString(), is_favorite: false },
        replaced_item_id: replaced,
      }),
    [id, text, replaced] as const,
  )
}

describe.skipIf(!canRun)('the everyday road in Chromium', () => {
  const chromium = useChromium()

  it('pastes the newest copy with Enter, also when the strip is full', async () => {
    const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { items: 100 })
    await expect.poll(() => selected(page)).toBe('bench-0')
    // The start-up's last call, so that none of its calls land among the
    // ones Enter makes.
    await expect.poll(() => page.evaluate(() => (window as any).__fakeCore.commands())).toContain('plugin:updater|check')
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight']) await page.keyboard.press(key, KEY_GAP)
    await expect.poll(() => selected(page)).toBe('bench-3')
    await expect.poll(() => scrollLeft(page), { timeout: 10_000 }).toBeGreaterThan(0)

    // 100 cards: the new copy pushes the oldest out and keeps the length.
    await capture(page, 'new-1', 'copied at the cap')
    await expect.poll(() => page.locator(CARD).first().getAttribute('data-item-id')).toBe('new-1')
    await expect.poll(() => selected(page)).toBe('new-1')
    await expect.poll(() => scrollLeft(page), { timeout: 10_000 }).toBe(0)

    // A repeated copy takes the older card's place at the front: it too is
    // what Enter pastes next.
    await page.keyboard.press('ArrowRight', KEY_GAP)
    await page.keyboard.press('ArrowRight', KEY_GAP)
    await expect.poll(() => selected(page)).toBe('bench-1')
    await capture(page, 'new-2', 'Item 8 again', 'bench-8')
    await expect.poll(() => selected(page)).toBe('new-2')

    await page.evaluate(() => (window as any).__fakeCore.clearCalls())
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => (window as any).__fakeCore.commands())).toEqual([
      'copy_to_clipboard',
      'hide_window',
      'simulate_paste',
    ])
    expect(await calls(page, 'copy_to_clipboard')).toEqual([{ id: 'new-2' }])
    expect(errors).toEqual([])
    await page.context().close()
  }, 30_000)

  it('types the whole query at 10 ms a key, and opens results and the cleared strip at the first card', async () => {
    const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { items: 60 })
    await expect.poll(() => selected(page)).toBe('bench-0')
    await page.keyboard.press('ArrowRight', KEY_GAP)
    await page.keyboard.press('ArrowRight', KEY_GAP)
    await expect.poll(() => selected(page)).toBe('bench-2')
    await page.$eval('.timeline-scroll', (el) => el.scrollTo({ left: 4000 }))
    await expect.poll(() => scrollLeft(page), { timeout: 10_000 }).toBeGreaterThan(3000)

    await page.mouse.move(5, 5)
    await page.keyboard.type('line two', KEY_GAP)
    await expect.poll(() => page.locator('[data-testid="search-input"]').inputValue()).toBe('line two')
    
    // On a loaded machine the pause after a key can outlast the search delay:
    // what counts is that the last search is for the whole query.
    await expect.poll(async () => (await calls(page, 'search_clipboard')).at(-1)).toEqual({ query: 'line two', limit: 50 })
    await expect.poll(() => page.locator(CARD).first().getAttribute('data-item-id')).toBe('bench-0')
    await expect.poll(() => selected(page)).toBe('bench-0')
    await expect.poll(() => scrollLeft(page), { timeout: 10_000 }).toBe(0)
    await expect.poll(() => selectedInView(page)).toBe(true)

    // Scrolled along the results, then cleared with Escape: the whole
    // history again, from its first card.
    await page.$eval('.timeline-scroll', (el) => el.scrollTo({ left: 1500 }))
    await expect.poll(() => scrollLeft(page), { timeout: 10_000 }).toBeGreaterThan(1000)
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator(CARD).first().getAttribute('data-item-id')).toBe('bench-0')
    await expect.poll(() => selected(page)).toBe('bench-0')
    await expect.poll(() => scrollLeft(page), { timeout: 10_000 }).toBe(0)
    await expect.poll(() => selectedInView(page)).toBe(true)
    expect(errors).toEqual([])
    await page.context().close()
  }, 30_000)

  it('shows what the core found, and says so when nothing matched', async () => {
    mkdirSync(SHOTS, { recursive: true })
    const { page } = await openStrip(chromium.browser, chromium.server.url, { theme: 'dark', items: 'realistic' }, { width: 1920, height: 356 })
    await page.waitForSelector(CARD)
    await page.mouse.move(5, 5)
    // Part of a link's address: the core finds the link by its text.
    await page.keyboard.type('vuejs.org/guide', KEY_GAP)
    await expect.poll(async () => (await calls(page, 'search_clipboard')).at(-1)).toEqual({ query: 'vuejs.org/guide', limit: 50 })
    await expect.poll(() => page.locator(CARD).evaluateAll((cs) => cs.map((c) => c.getAttribute('data-item-id')))).toEqual(['link-1'])

    await page.fill('[data-testid="search-input"]', 'no such words anywhere')
    await expect.poll(() => page.locator('.timeline-empty').innerText()).toContain('No matches for')
    const text = await page.locator('.timeline').innerText()
    expect(text).not.toContain('No clipboard items yet')
    expect(text).toContain('no such words anywhere')
    await page.waitForTimeout(300)
    await page.screenshot({ path: join(SHOTS, 'search-no-match-dark.png') })

    // Cleared, the history is back.
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator(CARD).count()).toBe(9)
    await page.context().close()
  }, 30_000)

  it('starts in the stored dark theme before the settings have loaded', async () => {
    mkdirSync(SHOTS, { recursive: true })
    const seed = { theme: 'dark', items: 'realistic', holdSettings: true } as unknown as Seed
    const { page } = await openStrip(chromium.browser, chromium.server.url, seed, { width: 1920, height: 356 })
    await page.waitForSelector('.app-container')
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
    const background = await page.$eval('.app-container', (el) => getComputedStyle(el).backgroundColor)
    expect(background).toBe('rgba(15, 15, 20, 0.94)')
    await page.waitForTimeout(300)
    await page.screenshot({ path: join(SHOTS, 'start-dark.png') })
    await page.context().close()
  }, 30_000)

  it('moves the ages on while shown and when shown again', async () => {
    const start = new Date('2026-03-02T10:00:00Z')
    const item = { id: 'aging', content_type: 'text', content_text: 'x', created_at: start.toISOString(), is_favorite: false }
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: [item] })
    await page.clock.install({ time: start })
    await page.reload()
    const age = () => page.locator(`${CARD} .time-pill`).innerText()
    await expect.poll(age).toBe('Just now')
    await page.clock.fastForward('05:00')
    await expect.poll(age).toBe('5m ago')
    // Hidden for three hours without timers running, then shown again.
    await page.clock.pauseAt(new Date(start.getTime() + 3 * 3_600_000))
    await page.evaluate(() => window.dispatchEvent(new Event('focus')))
    await expect.poll(age).toBe('3h ago')
    await page.context().close()
  }, 30_000)

  it('opens a link in a card and copies the card with the same click', async () => {
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    await page.evaluate(() => (window as any).__fakeCore.clearCalls())
    await page.click(`${CARD}[data-item-id="md-1"] a`)
    await expect.poll(() => calls(page, 'plugin:shell|open')).toEqual([{ path: 'https://example.test/plan' }])
    await expect.poll(() => calls(page, 'copy_to_clipboard')).toEqual([{ id: 'md-1' }])
    await expect.poll(() => page.locator(`${CARD}[data-item-id="md-1"] .copied-overlay`).count()).toBe(1)
    expect(page.url()).toBe(chromium.server.url)
    await page.context().close()
  }, 30_000)

  it('opens the whole address of a link whose card shows only the start of it', async () => {
    // The preview of the card's text ends inside the link's address.
    const url = `https://maps.example.test/route?stops=${'a1b2'.repeat(3_000)}&end=1`
    const item = {
      id: 'long-link',
      content_type: 'text',
      content_text: 'Directions',
      markdown_cache: `Directions: [the route](${url}) and back.`,
      created_at: new Date().toISOString(),
      is_favorite: false,
    }
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: [item] })
    await page.waitForSelector(`${CARD} a`)
    await page.click(`${CARD}[data-item-id="long-link"] a`)
    const opened = () =>
      calls(page, 'plugin:shell|open').then((c) =>
        c.map(({ path }: { path: string }) => (path === url ? 'the whole address' : `${path.length} characters ending ${path.slice(-12)}`)),
      )
    await expect.poll(opened).toEqual(['the whole address'])
    await page.context().close()
  }, 30_000)

  it('searches "fox" typed from the strip and toggles the favourite with Ctrl+D', async () => {
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await expect.poll(() => selected(page)).toBe('text-1')
    await page.keyboard.press('ArrowRight', KEY_GAP)
    await expect.poll(() => selected(page)).toBe('code-1')
    await page.keyboard.press('Control+d', KEY_GAP)
    await expect.poll(() => calls(page, 'toggle_favorite')).toEqual([{ id: 'code-1' }])
    await expect.poll(() => page.locator(`${CARD}[data-item-id="code-1"] .favorite-mark`).count()).toBe(1)
    expect(await page.getAttribute(`${CARD}[data-item-id="code-1"] .favorite-mark`, 'title')).toBe('Favourite (Ctrl+D)')
    await page.keyboard.press('Control+d', KEY_GAP)
    await expect.poll(() => calls(page, 'toggle_favorite')).toHaveLength(2)
    await expect.poll(() => page.locator(`${CARD}[data-item-id="code-1"] .favorite-mark`).count()).toBe(0)
    expect(await calls(page, 'search_clipboard')).toEqual([])

    // When each key and each search reached the page, by the page's clock.
    await page.evaluate(() => {
      const w = window as any
      w.__keys = []
      w.__searches = []
      window.addEventListener('keydown', () => w.__keys.push(performance.now()), true)
      w.__fakeCore.onCall = (command: string, args: unknown) => {
        if (command === 'search_clipboard') w.__searches.push({ ...(args as object), at: performance.now() })
      }
    })
    await page.keyboard.type('fox', KEY_GAP)
    await expect.poll(() => calls(page, 'search_clipboard').then((s) => s.at(-1))).toEqual({ query: 'fox', limit: 50 })
    // A busy machine may hand the page two keys further apart than the
    // search's pause, and then the word so far is searched on the way: that
    // search must have waited out the pause after its last key, and the next
    // key must have come only after the pause.
    const { keys, searches } = await page.evaluate(() => ({ keys: (window as any).__keys, searches: (window as any).__searches }))
    // (1 ms for the page clock's coarsening.)
    expect(keys).toHaveLength(3)
    const queries = searches.map((s: { query: string }) => s.query)
    expect(['f', 'fo', 'fox'].filter((q) => queries.includes(q))).toEqual(queries)
    for (const { query, limit, at } of searches) {
      expect(limit).toBe(50)
      expect(at - keys[query.length - 1]).toBeGreaterThanOrEqual(299)
      if (query !== 'fox') expect(keys[query.length] - keys[query.length - 1]).toBeGreaterThanOrEqual(299)
    }
    expect(await page.locator('[data-testid="search-input"]').inputValue()).toBe('fox')
    // What shows is the last search's answer: nothing has "fox".
    await expect.poll(() => page.locator('.timeline-empty').innerText()).toContain('No matches for')
    expect(await page.locator(CARD).count()).toBe(0)
    expect(await calls(page, 'toggle_favorite')).toHaveLength(2)
    await page.context().close()
  }, 30_000)
})
