// Serves the built UI from a loopback server and drives it in Debian's
// Chromium with the fake core injected before the page's own scripts.
import { afterAll, beforeAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { createServer, type Server } from 'node:http'
import { existsSync, readFileSync } from 'node:fs'
import { extname, join, normalize, resolve, sep } from 'node:path'
import type { AddressInfo } from 'node:net'
import { chromium, type Browser, type Page } from 'playwright-core'
import { traceOnFailure } from './pageTrace'

export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium'
export const DIST = resolve(__dirname, '../../dist')
const FAKE_CORE = readFileSync(join(__dirname, 'fakeCore.js'), 'utf8')

// These tests drive ui/dist, not the sources: a run of one file alone
// (npx vitest run tests/browser/…) would test whatever an earlier build left.
// The build script does nothing while dist is newer than every source, and the
// files starting side by side wait for the one that builds. A build that fails
// fails the tests, not an old page passing them.
execFileSync(resolve(__dirname, '../../../scripts/build-ui'), { stdio: ['ignore', 'inherit', 'inherit'] })

// Without Chromium or the built UI these tests cannot run. On a developer's
// machine they are skipped with the reason printed; under CI, which installs
// and builds both, they fail instead of disappearing from the run.
const missing = [
  existsSync(CHROMIUM) ? null : `Chromium not found at ${CHROMIUM} (scripts/setup installs it; CHROMIUM_PATH names another)`,
  existsSync(join(DIST, 'index.html')) ? null : `the built UI is missing (${DIST}/index.html; scripts/build-ui builds it)`,
].filter((why): why is string => why !== null)
export const skipReason: string | null = missing.length > 0 ? missing.join('; ') : null
if (skipReason !== null) {
  if (process.env.CI === 'true') throw new Error(`browser tests cannot run under CI: ${skipReason}`)
  console.warn(`SKIPPED browser tests: ${skipReason}`)
}
export const canRun = skipReason === null

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
}

export interface StaticServer {
  url: string
  close(): Promise<void>
}

// A built UI served on loopback and a Chromium for the tests of one describe
// block, started before its first test and stopped after its last.
export function useChromium(): { server: StaticServer; browser: Browser } {
  const env = {} as { server: StaticServer; browser: Browser }
  beforeAll(async () => {
    env.server = await serveDist()
    env.browser = await launch()
  }, 60_000)
  // Closing Chromium and the servers on a loaded machine takes longer than
  // Vitest's 10 s for a hook; every browser file's clean-up gets a minute.
  afterAll(async () => {
    await env.browser?.close()
    await env.server?.close()
  }, 60_000)
  return env
}

export async function serveDist(): Promise<StaticServer> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path))
    if (!file.startsWith(DIST + sep) || !existsSync(file)) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  }
}

export function launch(): Promise<Browser> {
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

export interface Seed {
  theme?: 'light' | 'dark'
  items?: 'realistic' | number | unknown[]
  // The build's settings the core hands the page (window.__TANDRELL_CONFIG__).
  config?: Record<string, string>
  stats?: unknown
  pinboards?: unknown[]
  tutorialCompleted?: boolean
  update?: { version: string; body?: string | null }
  // What the credential store holds at start: the sign-in service's
  // refresh token and the sync key (base64).
  refreshToken?: string
  encryptionKey?: string
  // Web storage entries the page finds at start.
  webStorage?: Record<string, string>
  // The core reports every item as not yet synced, or the first n.
  pendingSync?: boolean | number
  // The desktop has no program for web or mail links.
  noOpener?: boolean
  // The credential calls never answer (a keyring waiting for its password)
  // or fail (no keyring at all).
  keyring?: 'locked' | 'unavailable'
}

export interface OpenPage {
  page: Page
  errors: string[]
  dialogs: string[]
  // Requests that tried to leave the loopback server.
  blocked: string[]
  // Every line the page wrote, to its console or through the core's log.
  logs: string[]
  // What the user typed as a passphrase or a sign-in code, and what the
  // credential store was handed or gave back.
  secrets: string[]
}

// Opens the strip with the fake core; collects page errors and dialogs, and
// blocks every request that does not go to the loopback server (or to one
// of the `allowed` loopback addresses).
export async function openStrip(
  browser: Browser,
  url: string,
  seed: Seed,
  viewport = { width: 1600, height: 356 },
  allowed: string[] = [],
  reducedMotion: 'reduce' | 'no-preference' = 'no-preference',
): Promise<OpenPage> {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, reducedMotion })
  const page = await context.newPage()
  const errors: string[] = []
  const dialogs: string[] = []
  const blocked: string[] = []
  const logs: string[] = []
  const secrets: string[] = []
  // Kept here, so they outlive the page.
  await context.exposeBinding('__fakeCoreRecord', (_source, kind: string, text: string) => {
    ;(kind === 'secret' ? secrets : logs).push(text)
  })
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text())
  })
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    void d.dismiss()
  })
  await context.route('**/*', (route) => {
    const target = route.request().url()
    if (target.startsWith(url) || target.startsWith('data:') || allowed.some((a) => target.startsWith(a))) {
      return route.continue()
    }
    blocked.push(target)
    return route.abort()
  })
  await page.addInitScript((s) => {
    ;(window as unknown as { __FAKE_SEED__: unknown }).__FAKE_SEED__ = s
  }, seed)
  await page.addInitScript({ content: FAKE_CORE })
  await traceOnFailure(page)
  await page.goto(url)
  return { page, errors, dialogs, blocked, logs, secrets }
}

export const CARD = '[data-testid="clipboard-card"]'

// Settings slides in over the strip. Under load a click on one of its tabs
// while it still moves lands on the view itself: a tab is clicked once the
// view rests.
export async function settingsAtRest(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const view = document.querySelector('[data-testid="settings-page"]')
    return (
      !!view &&
      !/-enter-/.test(view.className) &&
      view
        .getAnimations({ subtree: true })
        .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)
    )
  })
}

// Opens Settings from the top bar on one of its tabs.
export async function openSettingsTab(page: Page, tab: string): Promise<void> {
  await page.click('button[title="Settings"]')
  await settingsAtRest(page)
  await page.click(`[data-tab="${tab}"]`)
}
