// @vitest-environment node
// The built strip in a real browser: rendering, keys, copy and paste, live
// captures, hostile markup, and screenshots of both themes.
import { describe, expect, it } from 'vitest'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { tmpdir } from 'node:os'
import type { Page } from 'playwright-core'
import { CARD, canRun, openStrip, useChromium } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

describe.skipIf(!canRun)('history strip in Chromium', () => {
  const chromium = useChromium()

  it('renders every kind of card and looks right in both themes', async () => {
    mkdirSync(SHOTS, { recursive: true })
    for (const theme of ['light', 'dark'] as const) {
      const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { theme, items: 'realistic' }, { width: 1920, height: 356 })
      await page.waitForSelector(CARD)
      await expect
        .poll(() => page.evaluate(() => document.documentElement.classList.contains('dark')))
        .toBe(theme === 'dark')
      const types = await page.$$eval(CARD, (cards) => cards.map((c) => c.getAttribute('data-type')))
      expect(new Set(types)).toEqual(new Set(['text', 'link', 'image', 'files', 'audio']))
      // Every card is square and as high as the track.
      const boxes = await page.$$eval(CARD, (cards) => cards.map((c) => c.getBoundingClientRect().toJSON()))
      for (const b of boxes) expect(Math.abs(b.width - b.height)).toBeLessThan(1.5)
      await expect.poll(() => page.locator('img[alt="Image"]').evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0)).toBe(true)
      await page.waitForTimeout(300) // let the hover and fade transitions settle for the picture
      await page.screenshot({ path: join(SHOTS, `strip-${theme}.png`) })
      await page.hover(`${CARD}[data-item-id="code-1"]`)
      await page.waitForTimeout(300)
      await page.screenshot({ path: join(SHOTS, `strip-${theme}-hover.png`) })
      await page.mouse.move(5, 5)
      await page.$eval('.timeline-scroll', (el) => el.scrollTo({ left: el.scrollWidth }))
      await page.waitForTimeout(400)
      await page.screenshot({ path: join(SHOTS, `strip-${theme}-end.png`) })
      expect(errors).toEqual([])
      await page.context().close()
    }
  }, 60_000)

  // How far the band just outside a card changes when it is selected: the
  // mean per-channel difference, 0 to 255, of two screenshots decoded in the page.
  async function selectionContrast(page: Page, id: string): Promise<number> {
    const card = page.locator(`${CARD}[data-item-id="${id}"]`)
    const box = (await card.boundingBox())!
    const pad = 8
    const clip = { x: box.x - pad, y: box.y - pad, width: box.width + 2 * pad, height: box.height + 2 * pad }
    const shot = async () => (await page.screenshot({ clip, animations: 'disabled' })).toString('base64')
    const selectedShot = await shot()
    await page.keyboard.press('Escape')
    await expect.poll(() => card.getAttribute('class')).not.toContain('is-selected')
    await page.mouse.move(1, 1)
    const plainShot = await shot()
    return page.evaluate(
      async ([a, b, pad]) => {
        const read = async (png: string) => {
          const img = new Image()
          img.src = `data:image/png;base64,${png}`
          await img.decode()
          const c = document.createElement('canvas')
          c.width = img.width
          c.height = img.height
          const g = c.getContext('2d')!
          g.drawImage(img, 0, 0)
          return g.getImageData(0, 0, c.width, c.height)
        }
        const [x, y] = [await read(a), await read(b)]
        let sum = 0
        let n = 0
        for (let r = 0; r < x.height; r++) {
          for (let col = 0; col < x.width; col++) {
            const inside = r >= pad && r < x.height - pad && col >= pad && col < x.width - pad
            if (inside) continue
            const i = (r * x.width + col) * 4
            sum += (Math.abs(x.data[i] - y.data[i]) + Math.abs(x.data[i + 1] - y.data[i + 1]) + Math.abs(x.data[i + 2] - y.data[i + 2])) / 3
            n++
          }
        }
        return sum / n
      },
      [selectedShot, plainShot, pad] as const,
    )
  }

  it('shows the keyboard selection plainly on every kind of card in both themes', async () => {
    mkdirSync(SHOTS, { recursive: true })
    for (const theme of ['light', 'dark'] as const) {
      // Wide enough for every card, so that no selection scrolls the strip.
      const { page } = await openStrip(chromium.browser, chromium.server.url, { theme, items: 'realistic' }, { width: 3400, height: 356 })
      await page.waitForSelector(CARD)
      const order = await page.$$eval(CARD, (cards) => cards.map((c) => c.getAttribute('data-item-id')))
      for (const id of ['text-1', 'color-1', 'image-1', 'link-1']) {
        await page.keyboard.press('Escape')
        for (let i = 0; i <= order.indexOf(id); i++) await page.keyboard.press('ArrowRight')
        await expect.poll(() => page.$eval(`${CARD}.is-selected`, (c) => c.getAttribute('data-item-id'))).toBe(id)
        await page.mouse.move(1, 1)
        await page.waitForTimeout(250)
        if (id === 'color-1') await page.screenshot({ path: join(SHOTS, `strip-${theme}-selected.png`) })
        expect(await selectionContrast(page, id), `${theme} ${id}`).toBeGreaterThan(25)
      }
      await page.context().close()
    }
  }, 120_000)

  it('offers no web view menu on a right click, except in the search field', async () => {
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    const rightClick = (selector: string) =>
      page.$eval(selector, (el) => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 })
        el.dispatchEvent(e)
        return e.defaultPrevented
      })
    for (const selector of ['.timeline-scroll', '.top-bar', CARD, '.history-tab']) {
      expect(await rightClick(selector), selector).toBe(true)
    }
    expect(await rightClick('[data-testid="search-input"]')).toBe(false)
    await page.context().close()
  }, 30_000)

  it('moves the selection with the arrows and pastes with Enter', async () => {
    const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    const selected = () => page.$eval(`${CARD}.is-selected`, (c) => c.getAttribute('data-item-id')).catch(() => null)
    // The first load counts as growth and selects the newest card.
    await expect.poll(selected).toBe('text-1')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('ArrowRight')
    await expect.poll(selected).toBe('link-1')
    await page.keyboard.press('ArrowLeft')
    await expect.poll(selected).toBe('code-1')
    await page.evaluate(() => (window as any).__fakeCore.clearCalls())
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => (window as any).__fakeCore.commands())).toEqual([
      'copy_to_clipboard',
      'hide_window',
      'simulate_paste',
    ])
    const args = await page.evaluate(() => (window as any).__fakeCore.calls[0].args)
    expect(args).toEqual({ id: 'code-1' })
    expect(errors).toEqual([])
    await page.context().close()
  }, 30_000)

  it('copies on click and pastes on a second click, and types into search', async () => {
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    await page.evaluate(() => (window as any).__fakeCore.clearCalls())
    await page.click(`${CARD}[data-item-id="color-1"]`)
    await expect.poll(() => page.locator('.copied-overlay').count()).toBe(1)
    await expect.poll(() => page.evaluate(() => (window as any).__fakeCore.commands())).toEqual(['copy_to_clipboard'])
    await page.evaluate(() => (window as any).__fakeCore.clearCalls())
    await page.dblclick(`${CARD}[data-item-id="link-1"]`)
    await expect.poll(() => page.evaluate(() => (window as any).__fakeCore.commands())).toEqual([
      'copy_to_clipboard',
      'copy_to_clipboard',
      'hide_window',
      'simulate_paste',
    ])
    await page.keyboard.type('meet')
    await expect.poll(() => page.locator('[data-testid="search-input"]').inputValue()).toBe('meet')
    await expect
      // The search waits out its pause, longer on a busy machine.
      .poll(() => page.evaluate(() => (window as any).__fakeCore.calls.filter((c: any) => c.command === 'search_clipboard').map((c: any) => c.args.query)), { timeout: 10_000 })
      .toEqual(['meet'])
    await expect.poll(() => page.locator(CARD).count()).toBe(1)
    await page.context().close()
  }, 30_000)

  // WebKit runs its rendering update before the posted message that carries
  // a call to the program: a strip changed for the search before the call
  // left would be painted first, in software, and the core would start late.
  it('lets the search call leave before the strip changes for it', async () => {
    const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    await page.evaluate(() => {
      const fake = (window as any).__fakeCore
      fake.stripWhenSearchLeft = []
      fake.onCall = (command: string, args: { query?: string }) => {
        if (command !== 'search_clipboard') return
        const loading = document.querySelector('.timeline-state--loading') !== null
        const hidden = document.querySelector('.timeline-scroll--waiting') !== null
        fake.stripWhenSearchLeft.push(`${args.query}: loading ${loading}, cards hidden ${hidden}`)
      }
    })
    await page.keyboard.type('meet')
    // A busy machine may let the pause pass between two keys: every search
    // that left must still have left before the strip changed.
    await expect
      .poll(() => page.evaluate(() => (window as any).__fakeCore.stripWhenSearchLeft.at(-1)), { timeout: 10_000 })
      .toBe('meet: loading false, cards hidden false')
    const seen: string[] = await page.evaluate(() => (window as any).__fakeCore.stripWhenSearchLeft)
    for (const line of seen) expect(line).toMatch(/: loading false, cards hidden false$/)
    await expect.poll(() => page.locator(CARD).count()).toBe(1)
    expect(errors).toEqual([])
    await page.context().close()
  }, 30_000)

  // Escape in the search field clears the search and asks for the history.
  // Whatever the page changes in the strip before that call leaves, or sets
  // animating, is painted first and holds the history back: the strip keeps
  // its cards, its selection and its "No matches" as they are until the
  // history comes, and then draws the history, with no "Loading..." between.
  it('clears a search without changing or animating anything before the history call leaves', async () => {
    const { page, errors } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    await page.evaluate(() => {
      const fake = (window as any).__fakeCore
      fake.stripWhenHistoryLeft = []
      fake.onCall = (command: string) => {
        if (command !== 'get_clipboard_history') return
        const selected = document.querySelector('.clipboard-card.is-selected')?.getAttribute('data-item-id') ?? 'none'
        const loading = document.querySelector('.timeline-state--loading') !== null
        const scroll = document.querySelector('.timeline-scroll') !== null
        const animating = document.getAnimations().length
        fake.stripWhenHistoryLeft.push(`selected ${selected}, loading ${loading}, scroll area ${scroll}, animating ${animating}`)
      }
    })
    const left = () => page.evaluate(() => (window as any).__fakeCore.stripWhenHistoryLeft)
    const firstSelected = () => page.$eval(`${CARD}.is-selected`, (c) => c.getAttribute('data-item-id')).catch(() => null)
    for (const [query, found] of [
      ['meet', 1],
      ['zzzz', 0],
    ] as const) {
      await page.keyboard.type(query)
      await expect.poll(() => page.locator(CARD).count(), { timeout: 10_000 }).toBe(found)
      const before = (await firstSelected()) ?? 'none'
      // What the strip holds at each frame, from the result to the history.
      const result = await page.evaluate(() => {
        const w = window as any
        const look = () =>
          document.querySelector('.timeline-state--loading')
            ? 'Loading...'
            : document.querySelector('.timeline-empty')?.textContent?.includes('No matches')
              ? 'No matches'
              : [...document.querySelectorAll('.clipboard-card')].map((c) => c.getAttribute('data-item-id')).join(' ')
        w.__frames = [look()]
        const frame = () => {
          const now = look()
          if (w.__frames.at(-1) !== now) w.__frames.push(now)
          w.__frameLoop = requestAnimationFrame(frame)
        }
        w.__frameLoop = requestAnimationFrame(frame)
        return w.__frames[0]
      })
      await page.keyboard.press('Escape')
      await expect
        .poll(left, { timeout: 10_000 })
        .toEqual([`selected ${before}, loading false, scroll area true, animating 0`])
      await expect
        .poll(() => page.evaluate(() => (window as any).__frames.at(-1).startsWith('text-1 ')), { timeout: 10_000 })
        .toBe(true)
      await expect.poll(firstSelected).toBe('text-1')
      const frames: string[] = await page.evaluate(() => {
        const w = window as any
        cancelAnimationFrame(w.__frameLoop)
        w.__fakeCore.stripWhenHistoryLeft.splice(0)
        return w.__frames
      })
      const drawn = frames.map((f) => (f === result ? 'result' : f.startsWith('text-1 ') ? 'history' : f))
      expect(drawn.filter((f, i) => f !== drawn[i - 1]), query).toEqual(['result', 'history'])
    }
    expect(errors).toEqual([])
    await page.context().close()
  }, 60_000)

  it('scrolls a long text first, then the strip, with the mouse wheel', async () => {
    const now = Date.now()
    const items = Array.from({ length: 12 }, (_, i) => ({
      id: `t${i}`,
      content_type: 'text',
      content_text: i === 0 ? Array.from({ length: 60 }, (_, n) => `line ${n}`).join('\n') : `short ${i}`,
      created_at: new Date(now - i * 60_000).toISOString(),
      is_favorite: false,
    }))
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items })
    await page.waitForSelector(CARD)
    const area = page.locator(`${CARD}[data-item-id="t0"] [data-text-area]`)
    const stripLeft = () => page.$eval('.timeline-scroll', (el) => el.scrollLeft)
    await area.hover()
    await page.mouse.wheel(0, 100)
    await expect.poll(() => area.evaluate((el) => el.scrollTop)).toBeGreaterThan(0)
    expect(await stripLeft()).toBe(0)
    await area.evaluate((el) => (el.scrollTop = el.scrollHeight))
    await page.mouse.wheel(0, 100)
    await expect.poll(stripLeft).toBeGreaterThan(0)
    await page.context().close()
  }, 30_000)

  it('adds a card for a "clipboard-changed" event', async () => {
    const { page } = await openStrip(chromium.browser, chromium.server.url, { items: 'realistic' })
    await page.waitForSelector(CARD)
    const before = await page.locator(CARD).count()
    await page.evaluate(() =>
      (window as any).__fakeCore.emit('clipboard-changed', {
        item: {
          id: 'fresh-1',
          content_type: 'text',
          content_text: 'copied just now',
          created_at: new Date().toISOString(),
          is_favorite: false,
        },
        replaced_item_id: null,
      }),
    )
    await expect.poll(() => page.locator(CARD).first().getAttribute('data-item-id')).toBe('fresh-1')
    expect(await page.locator(CARD).count()).toBe(before + 1)
    await expect.poll(() => page.locator(`${CARD}.is-selected`).getAttribute('data-item-id')).toBe('fresh-1')
    await page.context().close()
  }, 30_000)

  it('shows hostile cards as text or strips them, never running them', async () => {
    const now = new Date().toISOString()
    const hostile = [
      { id: 'h1', content_type: 'text', content_text: '<img src=x onerror=alert(1)><script>alert(2)</script>', created_at: now },
      {
        id: 'h2',
        content_type: 'text',
        content_text: 'x',
        markdown_cache:
          '<img src=x onerror="alert(3)"><style>body{display:none}</style><iframe src="javascript:alert(4)"></iframe><form action="https://evil.test"><button>Go</button></form><p style="position:fixed;inset:0">cover</p><a href="javascript:alert(5)">link</a>',
        created_at: now,
      },
      {
        id: 'h3',
        content_type: 'text',
        content_subtype: 'html',
        content_text: 'x',
        highlighted_html: '<pre class="syntax-highlight"><code><svg onload="alert(6)"></svg><script>alert(7)</script>x</code></pre>',
        created_at: now,
      },
      { id: 'h4', content_type: 'link', content_text: '"><img src=x onerror=alert(8)>', created_at: now },
      { id: 'h5', content_type: 'text', content_text: '#fff', content_subtype: 'color:url(https://evil.test/x)', created_at: now },
      {
        id: 'h6',
        content_type: 'text',
        content_text: 'x',
        markdown_cache: '![t](https://evil.test/pixel.png) <img src="https://evil.test/p2.png">',
        created_at: now,
      },
    ].map((i) => ({ is_favorite: false, ...i }))
    const { page, dialogs, errors, blocked } = await openStrip(chromium.browser, chromium.server.url, { items: hostile })
    await page.waitForSelector(CARD)
    await page.waitForTimeout(500)
    const live = await page.$$eval(`${CARD} script, ${CARD} style, ${CARD} iframe, ${CARD} form, ${CARD} [onerror], ${CARD} [onload]`, (els) =>
      els.map((e) => e.outerHTML),
    )
    expect(live).toEqual([])
    expect(await page.locator(`${CARD} .text-preview [style], ${CARD} .code-preview [style]`).count()).toBe(0)
    expect(await page.locator(`${CARD}[data-item-id="h1"] .text-preview`).innerText()).toContain('<img src=x onerror=alert(1)>')
    await page.click(`${CARD}[data-item-id="h2"] a`)
    await page.waitForTimeout(300)
    expect(dialogs).toEqual([])
    expect(blocked).toEqual([])
    expect(await page.evaluate(() => document.body.style.display)).toBe('')
    expect(page.url()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/$/)
    expect(errors.filter((e) => !/ERR_FAILED|net::|404/.test(e)), errors.join("\n")).toEqual([])
    await page.context().close()
  }, 30_000)
})
