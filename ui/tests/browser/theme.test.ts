// @vitest-environment node
// The global highlight palette and the theme switch of the root, in the
// built UI in Chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { canRun, launch, openStrip, serveDist, type Seed, type StaticServer } from './harness'

const CODE = [
  '<pre class="syntax-highlight"><code>',
  '<span class="syn-keyword">fn</span> <span class="syn-entity syn-function">main</span>() {}\n',
  '<span class="syn-diff-del">-old line</span>\n',
  '<span class="syn-diff-add">+new line</span>\n',
  '<span class="syn-diff-ctx"> same</span>\n',
  '</code></pre>',
].join('')

const codeItem = {
  id: 'code-1',
  content_type: 'text',
  content_subtype: 'code:rust',
  content_text: 'fn main() {}',
  highlighted_html: CODE,
  created_at: new Date().toISOString(),
  is_favorite: false,
}

// The fake core passes the seed's theme through to the settings as given.
async function open(theme: string): Promise<Page> {
  const { page } = await openStrip(browser, server.url, { theme, items: [codeItem] } as unknown as Seed)
  await page.waitForSelector('.syn-diff-add')
  return page
}

async function look(page: Page) {
  return page.evaluate(() => {
    const color = (sel: string) => {
      const el = document.querySelector(sel)
      return el ? getComputedStyle(el).color : null
    }
    const add = document.querySelector('.syn-diff-add') as HTMLElement | null
    const code = add?.closest('code') as HTMLElement | null
    const lines = ['.syn-diff-del', '.syn-diff-add', '.syn-diff-ctx'].map(
      (s) => (document.querySelector(s) as HTMLElement).getBoundingClientRect(),
    )
    return {
      dark: document.documentElement.classList.contains('dark'),
      scheme: document.documentElement.style.colorScheme,
      keyword: color('.syn-keyword'),
      entityFunction: color('.syn-entity.syn-function'),
      addBackground: add ? getComputedStyle(add).backgroundColor : null,
      addFillsLine: add && code ? Math.abs(add.getBoundingClientRect().width - code.clientWidth) <= 1 : false,
      lineStep: [lines[1].top - lines[0].top, lines[2].top - lines[1].top],
      lineHeight: lines[0].height,
    }
  })
}

let server: StaticServer
let browser: Browser

describe.skipIf(!canRun)('themes in the browser', { timeout: 30_000 }, () => {
  beforeAll(async () => {
    server = await serveDist()
    browser = await launch()
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await server?.close()
  }, 60_000)

  it('colours highlighted code in the light theme, one diff line per span across the width', async () => {
    const page = await open('light')
    const seen = await look(page)
    expect(seen).toMatchObject({
      dark: false,
      scheme: 'light',
      keyword: 'rgb(215, 58, 73)',
      entityFunction: 'rgb(111, 66, 193)',
      addBackground: 'rgb(240, 255, 244)',
      addFillsLine: true,
    })
    // No empty line between diff lines.
    expect(seen.lineStep[0]).toBeCloseTo(seen.lineHeight, 0)
    expect(seen.lineStep[1]).toBeCloseTo(seen.lineHeight, 0)
    await page.close()
  })

  it('uses the dark palette, where entity wins over function', async () => {
    const page = await open('dark')
    expect(await look(page)).toMatchObject({
      dark: true,
      scheme: 'dark',
      keyword: 'rgb(198, 120, 221)',
      entityFunction: 'rgb(229, 192, 123)',
      addBackground: 'rgba(152, 195, 121, 0.1)',
    })
    await page.close()
  })

  it('follows the system preference live under "system", and ignores it under "light"', async () => {
    for (const theme of ['system', 'light']) {
      const page = await open(theme)
      await page.emulateMedia({ colorScheme: 'light' })
      expect((await look(page)).dark).toBe(false)
      // Wait until the page itself has seen the preference change.
      const seenChange = page.evaluate(
        () =>
          new Promise<void>((resolve) =>
            matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => setTimeout(resolve, 0), {
              once: true,
            }),
          ),
      )
      await page.emulateMedia({ colorScheme: 'dark' })
      await seenChange
      const after = await look(page)
      expect(after.dark).toBe(theme === 'system')
      if (theme === 'system') expect(after.entityFunction).toBe('rgb(229, 192, 123)')
      await page.close()
    }
  })
})
