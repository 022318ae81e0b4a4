// Runs the built UI (ui/dist) in Debian's Chromium, headless, with a fake
// core behind the native bridge: every command answers from a table given by
// the test, every call is recorded, and core events are delivered the way the
// native side delivers them. No server: the page's files are served from
// dist through request interception on a made-up origin.
import { readFile } from 'node:fs/promises'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type Page } from 'playwright-core'

export const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const ORIGIN = 'http://tandrell.test'
const CHROMIUM = process.env.TANDRELL_CHROMIUM || '/usr/bin/chromium'

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
}

export type Reply = { ok: unknown } | { err: string }

export interface FakeCoreCall {
  command: string
  args: Record<string, unknown>
}

export async function launchBrowser(): Promise<Browser> {
  if (!existsSync(path.join(DIST, 'index.html'))) {
    throw new Error(`no built UI in ${DIST}: run scripts/build-ui first`)
  }
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  })
}

export function defaultReplies(): Record<string, Reply> {
  return {
    get_pinboards: { ok: [] },
    get_settings: {
      ok: {
        shortcut: 'CmdOrCtrl+B',
        start_hidden: false,
        theme: 'light',
        show_menu_bar_icon: true,
        tutorial_completed: true,
        card_size: 'medium',
        tab_size: 'medium',
        clip_font_size: 'medium',
      },
    },
    get_clipboard_history: { ok: [] },
    is_screenshot_mode: { ok: true },
    get_app_version: { ok: '0.3.1' },
  }
}

export interface AppPage {
  page: Page
  // Commands the page sent, in order, without the logger's `js_log` lines.
  calls(): Promise<FakeCoreCall[]>
  // Lines the UI logger sent to the core.
  logs(): Promise<Array<{ level: string; msg: string }>>
  emit(event: string, payload: unknown): Promise<void>
  setReply(command: string, reply: Reply): Promise<void>
}

// Opens the UI in a new page of `browser` with the given replies on top of
// the defaults; resolves once the page has told the core it is ready.
export async function openApp(
  browser: Browser,
  replies: Record<string, Reply> = {},
  viewport = { width: 1600, height: 356 },
): Promise<AppPage> {
  const page = await browser.newPage({ viewport })
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url())
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.replace(/^\/+/, '')
    const file = path.resolve(DIST, rel)
    if (!file.startsWith(DIST + path.sep) || !existsSync(file)) {
      await route.fulfill({ status: 404, body: '' })
      return
    }
    await route.fulfill({
      body: await readFile(file),
      contentType: TYPES[path.extname(file)] ?? 'application/octet-stream',
    })
  })
  // Nothing outside the made-up origin may load: the UI makes no requests.
  await page.route(/^https?:\/\/(?!tandrell\.test)/, (route) => route.abort())

  await page.addInitScript((table: Record<string, Reply>) => {
    type Win = Window & {
      __fake: { replies: Record<string, Reply>; calls: FakeCoreCall[]; logs: Array<{ level: string; msg: string }> }
    }
    const w = window as unknown as Win
    w.__fake = { replies: table, calls: [], logs: [] }
    Object.defineProperty(window, '__TANDRELL_IPC__', {
      value: { token: 'test-token', eventName: 'tandrell-core-event' },
    })
    ;(window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tandrell: {
          postMessage: async (m: { command: string; args: string }) => {
            const args = JSON.parse(m.args || '{}')
            if (m.command === 'js_log') {
              w.__fake.logs.push({ level: args.level, msg: args.msg })
              return { ok: null }
            }
            w.__fake.calls.push({ command: m.command, args })
            return w.__fake.replies[m.command] ?? { ok: null }
          },
        },
      },
    }
  }, { ...defaultReplies(), ...replies })

  await page.goto(`${ORIGIN}/`)
  await page.waitForFunction(() =>
    (window as unknown as { __fake: { calls: FakeCoreCall[] } }).__fake.calls.some(
      (c) => c.command === 'signal_app_ready',
    ),
  )

  type FakeWin = { __fake: { calls: FakeCoreCall[]; logs: Array<{ level: string; msg: string }>; replies: Record<string, Reply> } }
  return {
    page,
    calls: () => page.evaluate(() => (window as unknown as FakeWin).__fake.calls),
    logs: () => page.evaluate(() => (window as unknown as FakeWin).__fake.logs),
    emit: (event, payload) =>
      page.evaluate(
        ([e, p]) => {
          window.dispatchEvent(new CustomEvent('tandrell-core-event', { detail: { event: e, payload: p } }))
        },
        [event, payload] as const,
      ),
    setReply: (command, reply) =>
      page.evaluate(
        ([c, r]) => {
          ;(window as unknown as FakeWin).__fake.replies[c as string] = r as Reply
        },
        [command, reply] as const,
      ),
  }
}
