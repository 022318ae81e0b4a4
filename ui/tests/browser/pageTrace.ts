// What a page did, in order, for a browser test that fails: its console,
// the calls it made to the fake core and the events it got back, the clicks
// it received and which view and settings tab were shown. A failure that
// only comes under load can then be read from the run that had it.
import { onTestFailed } from 'vitest'
import type { Page } from 'playwright-core'

const LIMIT = 400

// Runs in the page before its own scripts.
function record(limit: number): void {
  const trace: string[] = []
  ;(window as unknown as { __pageTrace: string[] }).__pageTrace = trace
  const add = (line: string) => {
    trace.push(`${Math.round(performance.now())} ${line.slice(0, 240)}`)
    if (trace.length > limit) trace.shift()
  }
  const text = (v: unknown) => {
    try {
      return typeof v === 'string' ? v : JSON.stringify(v)
    } catch {
      return String(v)
    }
  }
  for (const level of ['log', 'info', 'warn', 'error'] as const) {
    const original = console[level].bind(console)
    console[level] = (...args: unknown[]) => {
      add(`console.${level} ${args.map(text).join(' ')}`)
      original(...args)
    }
  }
  window.addEventListener('message', (e) => {
    const call = e.data?.__tandrellCall
    if (call && call.command !== 'js_log') add(`call ${call.command}`)
  })
  window.addEventListener('tandrell-core-event', (e) => {
    // Payloads can hold whole pictures: their keys are enough.
    const { event, payload } = (e as CustomEvent).detail ?? {}
    const keys = payload && typeof payload === 'object' ? Object.keys(payload).join(',') : String(payload)
    add(`event ${event} {${keys}}`)
  })
  window.addEventListener(
    'click',
    (e) => {
      const el = e.target as Element | null
      const named = el?.closest?.('[title],[data-tab],[data-testid]')
      add(`click ${named?.outerHTML.slice(0, 120) ?? el?.tagName ?? '?'}`)
    },
    true,
  )
  let shown = ''
  const view = () => {
    const now = [
      document.querySelector('.top-bar') ? 'strip' : '',
      document.querySelector('[data-testid="settings-page"]') ? 'settings' : '',
      document.querySelector('.login-page') ? 'login' : '',
      document.querySelector('.settings-tab--active')?.getAttribute('data-tab') ?? '',
      document.querySelector('[data-testid="account-tab"]') ? 'account-tab' : '',
    ]
      .filter(Boolean)
      .join(' ')
    if (now !== shown) add(`shown ${now}`)
    shown = now
  }
  new MutationObserver(view).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] })
}

export async function traceOnFailure(page: Page): Promise<void> {
  await page.addInitScript(record, LIMIT)
  try {
    onTestFailed(async () => {
      const trace = await page
        .evaluate(() => (window as unknown as { __pageTrace?: string[] }).__pageTrace ?? [])
        .catch((err: unknown) => [`the page could not be read: ${String(err)}`])
      console.log(`What the page did (ms since it opened):\n${trace.join('\n')}`)
    })
  } catch {
    // Opened outside a test (in a hook): nothing to report on.
  }
}
