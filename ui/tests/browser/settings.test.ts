// @vitest-environment node
// The settings view in the built UI in Chromium, with the fake core and a
// loopback stand-in for the product service's news list: the tray's
// "Settings..." event, the recorder, the news with its counter and badges,
// and screenshots of every tab in both themes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { AddressInfo } from 'node:net'
import type { Browser, Page } from 'playwright-core'
import { canRun, launch, openStrip, serveDist, settingsAtRest, type StaticServer } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

const day = 86_400_000
const MESSAGES = [
  { id: 3, title: 'Welcome to the news', body: 'Messages from the makers land here.', created_at: new Date(Date.now() - 45 * day).toISOString() },
  {
    id: 6,
    title: 'Pinboards are here',
    body: 'Keep snippets for ever: **drag a card** onto a tab.\nWorks with <b>every</b> kind of card.',
    created_at: new Date(Date.now() - 3 * day).toISOString(),
  },
  { id: 7, title: 'Version 0.3.1', body: 'Faster search.\nSmaller memory use.', created_at: new Date().toISOString() },
]

interface NewsServer {
  url: string
  requests: Array<{ path: string; headers: IncomingHttpHeaders }>
  close(): Promise<void>
}

// Speaks the documented list: GET /api/messages answers {"messages": [...]}.
// The page's own origin is another loopback port, so the service names it.
async function serveNews(): Promise<NewsServer> {
  const requests: NewsServer['requests'] = []
  const server: Server = createServer((req, res) => {
    requests.push({ path: req.url ?? '', headers: req.headers })
    if (req.method === 'GET' && req.url === '/api/messages') {
      res.writeHead(200, {
        'content-type': 'application/json',
        'access-control-allow-origin': req.headers.origin ?? '*',
      })
      res.end(JSON.stringify({ messages: MESSAGES }))
      return
    }
    res.writeHead(404).end()
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  }
}

let site: StaticServer
let news: NewsServer
let browser: Browser

const config = () => ({
  productServiceUrl: news.url,
  tutorialPageUrl: 'https://tandrell.app/tutorial',
  contactEmail: 'support@tandrell.app',
  bugReportEmail: 'bugs@tandrell.app',
})

async function openSettings(theme: 'light' | 'dark', lastSeen: string | null) {
  const opened = await openStrip(
    browser,
    site.url,
    {
      theme,
      items: 'realistic',
      config: config(),
      pinboards: [{ id: 'p1', name: 'Snippets', icon: '{"icon":"code","color":"#F59E0B"}', position: 0, created_at: '2026-01-01T00:00:00Z' }],
      stats: { history: 9, local_clips: 8, pinboards: [{ count: 4, id: 'p1', name: 'Snippets' }], total: 13 },
    },
    { width: 1600, height: 432 },
    [news.url],
  )
  const { page } = opened
  await page.evaluate((v) => {
    if (v === null) localStorage.removeItem('news_last_seen_id')
    else localStorage.setItem('news_last_seen_id', v)
  }, lastSeen)
  await page.waitForSelector('[data-testid="clipboard-card"]')
  // The start-up has set up its listeners once it reports ready.
  await page.waitForFunction(() =>
    (window as unknown as { __fakeCore: { commands(): string[] } }).__fakeCore.commands().includes('signal_app_ready'),
  )
  // The tray's "Settings..." reaches the page as this event.
  await page.evaluate(() => (window as unknown as { __fakeCore: { emit(e: string, p: unknown): void } }).__fakeCore.emit('open-settings', null))
  await settingsAtRest(page)
  return opened
}

const commands = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string; args: unknown }> } }).__fakeCore.calls)

describe.skipIf(!canRun)('settings view in Chromium', () => {
  beforeAll(async () => {
    site = await serveDist()
    news = await serveNews()
    browser = await launch()
    mkdirSync(SHOTS, { recursive: true })
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await news?.close()
    await site?.close()
  }, 60_000)

  it('reads the news across origins once, counts the unseen and badges them', async () => {
    const before = news.requests.length
    const { page, errors, blocked } = await openSettings('light', '5')
    await page.waitForSelector('[data-testid="news-unread"]')
    expect(await page.textContent('[data-testid="news-unread"]')).toBe('2')
    await page.click('[data-tab="news"]')
    await page.waitForSelector('[data-testid="news-message"]')
    const bubbles = await page.$$eval('[data-testid="news-message"]', (els) =>
      els.map((e) => ({
        title: e.querySelector('.news-title')?.textContent,
        bold: e.querySelector('.news-body strong')?.textContent ?? null,
        elements: e.querySelectorAll('.news-body b').length,
        meta: e.querySelector('.news-meta')?.textContent?.trim() ?? null,
      })),
    )
    expect(bubbles).toEqual([
      { title: 'Welcome to the news', bold: null, elements: 0, meta: '1 month ago' },
      { title: 'Pinboards are here', bold: 'drag a card', elements: 0, meta: '3 days ago New' },
      { title: 'Version 0.3.1', bold: null, elements: 0, meta: 'today New' },
    ])
    expect(await page.textContent('[data-testid="news-message"]:nth-child(2) .news-body')).toContain('<b>every</b>')
    expect(await page.$('[data-testid="news-unread"]')).toBeNull()
    expect(await page.evaluate(() => localStorage.getItem('news_last_seen_id'))).toBe('7')

    const mine = news.requests.slice(before)
    expect(mine.map((r) => r.path)).toEqual(['/api/messages'])
    expect(mine[0].headers.origin).toBe(site.url.replace(/\/$/, ''))
    expect(mine[0].headers.authorization).toBeUndefined()
    expect(errors).toEqual([])
    expect(blocked).toEqual([])

    await page.click('[data-testid="report-bug"]')
    await page.waitForFunction(() =>
      (window as unknown as { __fakeCore: { commands(): string[] } }).__fakeCore.commands().includes('plugin:shell|open'),
    )
    const open = (await commands(page)).find((c) => c.command === 'plugin:shell|open')!.args as { path: string }
    expect(open.path.startsWith('mailto:bugs@tandrell.app?subject=Bug%20Report%20%E2%80%94%20Tandrell&body=')).toBe(true)
    expect(decodeURIComponent(open.path.split('&body=')[1])).toContain('Recent logs:\n[2026-01-01][INFO] started\n')
    await page.context().close()
  }, 60_000)

  it('records a shortcut from real key presses and stores what was pressed', async () => {
    const { page } = await openSettings('dark', null)
    await page.click('[data-testid="shortcut-box"]')
    await page.waitForSelector('text=Press a key combo...')
    await page.keyboard.press('Shift+KeyV')
    await page.waitForSelector('[data-testid="shortcut-error"]')
    expect(await page.textContent('[data-testid="shortcut-error"]')).toBe('At least one modifier key is required')
    await page.keyboard.press('Control+Alt+KeyK')
    await page.waitForFunction(
      () => document.querySelector('[data-testid="shortcut-box"]')?.textContent?.trim() === 'Ctrl+Alt+K',
    )
    const shortcuts = (await commands(page))
      .filter((c) => c.command === 'update_global_shortcut')
      .map((c) => (c.args as { shortcut: string }).shortcut)
    expect(shortcuts).toEqual(['CmdOrCtrl+B', 'Ctrl+Alt+K'])
    // The strip's keys stayed out of it: no search began, nothing was pasted.
    expect((await commands(page)).map((c) => c.command)).not.toContain('copy_to_clipboard')
    await page.context().close()
  }, 60_000)

  for (const theme of ['light', 'dark'] as const) {
    it(`looks right in the ${theme} theme on every tab`, async () => {
      const { page, errors } = await openSettings(theme, '5')
      await page.waitForSelector('[data-testid="news-unread"]')
      for (const tab of ['general', 'display', 'data', 'news']) {
        await page.click(`[data-tab="${tab}"]`)
        await page.waitForSelector(`[data-section="${tab}"]`)
        if (tab === 'data') {
          await page.waitForSelector('[data-testid="stats"]')
          // The figures' own labels are read whole, never cut short.
          const cut = await page.$$eval('.stat-card:not([data-stat="pinboard"]) .stat-label', (labels) =>
            labels.filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent),
          )
          expect(cut).toEqual([])
        }
        if (tab === 'news') await page.waitForSelector('[data-testid="news-message"]')
        await page.waitForTimeout(350) // the slide-up transition
        await page.screenshot({ path: join(SHOTS, `settings-${tab}-${theme}.png`) })
      }
      // The page sits on the right background for its theme.
      const dark = await page.evaluate(() => document.documentElement.classList.contains('dark'))
      expect(dark).toBe(theme === 'dark')
      expect(errors).toEqual([])
      await page.context().close()
    }, 60_000)
  }
})
