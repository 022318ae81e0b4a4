// @vitest-environment node
// The pinboard tabs of the built UI in a real browser: creating, editing and
// deleting a pinboard, and dropping a picture card on a tab; screenshots of
// the tab row, the popover, a drag in progress and the delete question.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { tmpdir } from 'node:os'
import type { Browser, Page } from 'playwright-core'
import { CARD, canRun, launch, openStrip, serveDist, type StaticServer } from './harness'

const SHOTS = process.env.SCREENSHOT_DIR ?? join(tmpdir(), 'tandrell-ui-screenshots')

const calls = (page: Page, command: string) =>
  page.evaluate(
    (c) => (window as unknown as { __fakeCore: { calls: Array<{ command: string; args: unknown }> } }).__fakeCore.calls
      .filter((x) => x.command === c)
      .map((x) => x.args),
    command,
  )

async function center(page: Page, selector: string) {
  const box = await page.locator(selector).first().boundingBox()
  if (!box) throw new Error(`no box for ${selector}`)
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 }
}

describe.skipIf(!canRun)('pinboard tabs in Chromium', () => {
  let server: StaticServer
  let browser: Browser

  beforeAll(async () => {
    server = await serveDist()
    browser = await launch()
    mkdirSync(SHOTS, { recursive: true })
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await server?.close()
  }, 60_000)

  it('creates, fills, edits and deletes a pinboard', async () => {
    const { page, errors } = await openStrip(browser, server.url, { theme: 'light', items: 'realistic' }, { width: 1600, height: 356 })
    await page.waitForSelector(CARD)

    // Create: name with spaces around it, a glyph and a palette colour.
    await page.click('.add-tab')
    await page.waitForSelector('[data-testid="pinboard-popover"]')
    await page.click('.pill:has-text("Work")')
    await page.click('[data-icon="briefcase"]')
    await page.click('.color-dot[title="Green"]')
    await page.keyboard.type('  Client work  ')
    expect(await page.inputValue('.name-input')).toBe('  Client work  ')
    await page.waitForTimeout(200)
    await page.screenshot({ path: join(SHOTS, 'pinboard-popover.png') })
    await page.keyboard.press('Enter')
    await expect.poll(() => calls(page, 'create_pinboard')).toEqual([
      { name: 'Client work', icon: '{"icon":"briefcase","color":"#22C55E"}' },
    ])
    await expect.poll(() => page.locator('.pinboard-tab.active').textContent()).toBe('Client work')
    expect(await page.locator('[data-testid="pinboard-popover"]').count()).toBe(0)

    // Back to the history, then drag the picture card onto the new tab.
    await page.click('.history-tab')
    await page.waitForSelector(`${CARD}[data-item-id="image-1"]`)
    const from = await center(page, `${CARD}[data-item-id="image-1"] [data-testid="press-layer"]`)
    const to = await center(page, '.tab-drop-zone')
    await page.mouse.move(from.x, from.y)
    await page.mouse.down()
    for (let i = 1; i <= 12; i++) {
      await page.mouse.move(from.x + ((to.x - from.x) * i) / 12, from.y + ((to.y - from.y) * i) / 12)
    }
    await expect.poll(() => page.locator('.tab-drop-zone').getAttribute('class')).toContain('drop-target')
    expect(await page.locator('.history-tab').getAttribute('class')).toContain('drop-ready')
    await page.screenshot({ path: join(SHOTS, 'pinboard-drag.png') })
    await page.mouse.up()
    const boardId = await page.evaluate(() =>
      document.querySelector('.tab-drop-zone')?.getAttribute('data-drop-zone')?.slice('pinboard-'.length),
    )
    await expect.poll(() => calls(page, 'add_item_to_pinboard')).toEqual([{ itemId: 'image-1', pinboardId: boardId }])
    await expect.poll(() => page.locator(`${CARD}[data-item-id="image-1"]`).count()).toBe(0)
    expect(await page.locator('.drag-floating').count()).toBe(0)
    // The drag ended at a tab, not in a copy.
    expect(await calls(page, 'copy_to_clipboard')).toEqual([])

    // The pinboard shows the card.
    await page.click('.pinboard-tab')
    await expect.poll(() => page.$$eval(CARD, (cards) => cards.map((c) => c.getAttribute('data-item-id')))).toEqual(['image-1'])
    await page.keyboard.down('Control')
    await expect.poll(() => page.locator('.digit-badge').count()).toBe(2)
    await page.screenshot({ path: join(SHOTS, 'pinboard-tabs-ctrl.png') })
    await page.keyboard.up('Control')

    // Edit through the context menu.
    await page.click('.pinboard-tab', { button: 'right' })
    await page.click('[data-testid="tab-menu"] .menu-item:has-text("Edit")')
    await page.waitForSelector('[data-testid="pinboard-popover"].is-edit')
    await page.keyboard.press('Control+A')
    await page.keyboard.type('Projects')
    await page.keyboard.press('Enter')
    await expect.poll(() => calls(page, 'update_pinboard')).toEqual([
      { id: boardId, name: 'Projects', icon: '{"icon":"briefcase","color":"#22C55E"}' },
    ])
    await expect.poll(() => page.locator('.pinboard-tab').textContent()).toBe('Projects')
    await page.screenshot({ path: join(SHOTS, 'pinboard-tabs.png') })

    // Delete: it holds one clip, so it asks first.
    await page.click('.pinboard-tab', { button: 'right' })
    await page.click('[data-testid="tab-menu"] .menu-item:has-text("Delete")')
    await expect
      .poll(() => page.locator('.confirm-text').textContent())
      .toBe('This pinboard contains 1 clip. They will be moved back to history.')
    await page.screenshot({ path: join(SHOTS, 'pinboard-delete.png') })
    expect(await calls(page, 'delete_pinboard')).toEqual([])
    await page.click('.confirm-delete')
    await expect.poll(() => calls(page, 'delete_pinboard')).toEqual([{ id: boardId }])
    await expect.poll(() => page.locator('.pinboard-tab').count()).toBe(0)
    // The shown pinboard went away: the history shows again, the card back in it.
    await expect.poll(() => page.locator(`${CARD}[data-item-id="image-1"]`).count()).toBe(1)
    expect(errors).toEqual([])
    await page.context().close()
  }, 180_000)

  it('drags a picture of the dragged card itself out of the window, and of a text card within it', async () => {
    const { page, errors } = await openStrip(browser, server.url, { theme: 'dark', items: 'realistic' })
    await page.waitForSelector(`${CARD}[data-item-id="image-1"]`)
    const card = page.locator(`${CARD}[data-item-id="image-1"]`)
    await expect.poll(() => card.locator('img[alt="Image"]').evaluate((i: HTMLImageElement) => i.complete)).toBe(true)
    const box = (await card.boundingBox())!
    const from = await center(page, `${CARD}[data-item-id="image-1"] [data-testid="press-layer"]`)
    await page.mouse.move(from.x, from.y)
    await page.mouse.down()
    // Into the bottom band, until the snapshot is ready and the drag starts.
    for (let i = 1; i <= 40 && (await calls(page, 'plugin:drag|start_drag')).length === 0; i++) {
      await page.mouse.move(from.x + 10, 340 + (i % 2))
      await page.waitForTimeout(50)
    }
    await page.mouse.up()
    const [drag] = (await calls(page, 'plugin:drag|start_drag')) as Array<{ image: string }>
    expect(drag.image).toMatch(/^data:image\/png;base64,/)
    const size = await page.evaluate(async (src) => {
      const img = new Image()
      img.src = src
      await img.decode()
      return { width: img.width, height: img.height }
    }, drag.image)
    expect(Math.abs(size.width - box.width)).toBeLessThan(2)
    expect(Math.abs(size.height - box.height)).toBeLessThan(2)
    writeFileSync(join(SHOTS, 'drag-image-picture-dark.png'), Buffer.from(drag.image.split(',')[1], 'base64'))

    // A text card: the image held under the pointer is the card drawn.
    await page.evaluate(() => {
      const held: string[] = []
      ;(window as unknown as { __held: string[] }).__held = held
      const own = DataTransfer.prototype.setDragImage
      DataTransfer.prototype.setDragImage = function (el: Element, x: number, y: number) {
        held.push(el instanceof HTMLImageElement ? el.src : el.tagName)
        own.call(this, el, x, y)
      }
    })
    // The pointer rests on the card a moment, then a quick press and pull.
    // A busy machine may take longer than the rest to draw the card (the
    // drag then shows the card element itself): rest and pull again. The
    // strip may still be moving its cards when a try begins (seen under
    // load: the press then landed on a picture card that had slid under the
    // pointer), so each try finds the card anew and presses only when it
    // stayed where the pointer rests.
    const textCard = `${CARD}[data-item-id="text-1"]`
    const lastHeld = () => page.evaluate(() => (window as unknown as { __held: string[] }).__held.at(-1))
    const deadline = Date.now() + 40_000
    while (!(await lastHeld())?.startsWith('data:image/png;base64,')) {
      expect(Date.now(), `no picture of the text card under the pointer; last held: ${await lastHeld()}`).toBeLessThan(deadline)
      const text = await center(page, textCard)
      await page.mouse.move(text.x + 1, text.y)
      await page.mouse.move(text.x, text.y)
      await page.waitForTimeout(2000)
      const now = await center(page, textCard)
      const under = await page.evaluate(
        ({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-item-id]')?.getAttribute('data-item-id'),
        now,
      )
      if (now.x !== text.x || now.y !== text.y || under !== 'text-1') continue
      await page.mouse.down()
      await page.mouse.move(text.x + 30, text.y - 10, { steps: 5 })
      await page.mouse.move(text.x + 60, text.y - 20, { steps: 5 })
      await page.mouse.up()
    }
    const held = await page.evaluate(() => (window as unknown as { __held: string[] }).__held)
    writeFileSync(join(SHOTS, 'drag-image-text-dark.png'), Buffer.from(held.at(-1)!.split(',')[1], 'base64'))
    expect(errors).toEqual([])
    await page.context().close()
  }, 90_000)

  it('brings the cards of a pinboard deleted from the history view back at once', async () => {
    const at = new Date().toISOString()
    const card = (id: string, pinboard?: string) => ({
      id,
      content_type: 'text',
      content_text: `text of ${id}`,
      created_at: at,
      is_favorite: false,
      ...(pinboard ? { pinboard_id: pinboard } : {}),
    })
    const board = { id: 'pb-1', name: 'Kept', icon: null, position: 0, created_at: at }
    const { page, errors } = await openStrip(browser, server.url, {
      items: [card('loose'), card('pinned', 'pb-1')],
      pinboards: [board],
    })
    await expect.poll(() => page.$$eval(CARD, (c) => c.map((e) => e.getAttribute('data-item-id')))).toEqual(['loose'])
    await page.click('.pinboard-tab', { button: 'right' })
    await page.click('[data-testid="tab-menu"] .menu-item:has-text("Delete")')
    await page.click('.confirm-delete')
    await expect.poll(() => calls(page, 'delete_pinboard')).toEqual([{ id: 'pb-1' }])
    await expect
      .poll(() => page.$$eval(CARD, (c) => c.map((e) => e.getAttribute('data-item-id')).sort()))
      .toEqual(['loose', 'pinned'])
    expect(errors).toEqual([])
    await page.context().close()
  }, 60_000)
})
