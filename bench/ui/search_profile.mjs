// Where the page's time goes when a search brings new cards: the built UI in
// Debian's Chromium with the browser tests' fake core and a history like the
// strip benchmark's (short texts), one query at a time from the strip shown.
// For each query it prints the time from the fake core's reply to the first
// frame with the results, the main thread's work in that stretch by kind
// (script, style, layout, paint) and the script functions that took most.
// Run: scripts/build-ui && node bench/ui/search_profile.mjs [items] [cpu slow-down]
// (for readable function names, build unminified:
//  cd ui && npx vite build --minify false --outDir /tmp/dist-plain, then
//  DIST=/tmp/dist-plain node bench/ui/search_profile.mjs)
// QUERIES=a,b picks the queries; EVENTS=1 lists the main thread's events of
// over 1 ms, INCLUSIVE=N the N functions with most time including callees;
// SEARCH_PROFILE_CSS adds a style sheet, to compare variants. Under load the
// figures spread widely: compare variants alternately, several times.
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { serveDist } from './serve_dist.mjs'
import { addPageStyle } from './page_style.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const ui = resolve(here, '../../ui')
const dist = process.env.DIST ?? join(ui, 'dist')
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core')
const fakeCore = readFileSync(join(ui, 'tests/browser/fakeCore.js'), 'utf8')
const count = Number(process.argv[2] ?? 10000)
const slowdown = Number(process.argv[3] ?? 4)
const QUERIES = (process.env.QUERIES ?? 'line 4321,copied line 777,zebra,lazy dog,fox 12').split(',')

const { server, url } = await serveDist(dist)
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
})

// The reply to a search and the first frame after the cards changed, as
// user-timing marks in the trace.
const probe = `
  window.__probe = { reply: 0, frame: 0 }
  window.addEventListener('message', (e) => {
    const r = e.data && e.data.__tandrellReply
    if (r && Array.isArray(r.reply && r.reply.ok) && r.reply.ok.length <= 50 && !window.__probe.reply) {
      window.__probe.reply = performance.now()
      performance.mark('reply')
    }
  }, true)
  new MutationObserver(() => {
    if (!window.__probe.reply || window.__probe.pending) return
    window.__probe.pending = true
    requestAnimationFrame(() => setTimeout(() => {
      window.__probe.frame = performance.now()
      performance.mark('frame')
    }, 0))
  }).observe(document, { childList: true, subtree: true, characterData: true })
`

const now = Date.now()
const items = Array.from({ length: count }, (_, k) => {
  const i = k + 1
  return {
    id: `bench-${String(i).padStart(6, '0')}`,
    content_type: 'text',
    content_text: `Copied line ${i}: the quick brown fox jumps over the lazy dog`,
    created_at: new Date(now - i * 1000).toISOString(),
    is_favorite: false,
  }
})

const context = await browser.newContext({ viewport: { width: 1920, height: 356 }, deviceScaleFactor: 1 })
const page = await context.newPage()
await page.addInitScript((list) => (window.__FAKE_SEED__ = { theme: 'dark', items: list, pageHistory: true }), items)
await page.addInitScript({ content: fakeCore })
await page.addInitScript({ content: probe })
const cdp = await context.newCDPSession(page)
// Extra style sheet to compare variants: SEARCH_PROFILE_CSS='.text-preview{overflow-wrap:normal!important}'
await addPageStyle(page, process.env.SEARCH_PROFILE_CSS)
await page.goto(url)
await page.waitForSelector('[data-testid="clipboard-card"]')
await page.waitForTimeout(1000)
await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown })
await cdp.send('Profiler.enable')
await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
const input = page.locator('[data-testid="search-input"]')

const KIND = {
  FunctionCall: 'script', EvaluateScript: 'script', RunMicrotasks: 'script', TimerFire: 'script',
  FireAnimationFrame: 'script', EventDispatch: 'script', 'v8.callFunction': 'script',
  UpdateLayoutTree: 'style', RecalculateStyles: 'style', ParseAuthorStyleSheet: 'style',
  Layout: 'layout', PrePaint: 'paint', Paint: 'paint', PaintImage: 'paint', Layerize: 'paint',
  Commit: 'paint', 'MajorGC': 'gc', 'MinorGC': 'gc', 'V8.GC_SCAVENGER': 'gc', ParseHTML: 'html',
}
const SCRIPT_WRAPPERS = new Set(['FunctionCall', 'EvaluateScript', 'RunMicrotasks', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.callFunction'])

const totals = new Map()
for (const q of QUERIES) {
  await page.evaluate(() => (window.__probe = { reply: 0, frame: 0 }))
  await browser.startTracing(page, { categories: ['devtools.timeline', 'blink.user_timing', 'disabled-by-default-devtools.timeline'] })
  await cdp.send('Profiler.start')
  await input.focus()
  await page.keyboard.type(q, { delay: 40 })
  await page.waitForFunction(() => window.__probe.frame > 0, null, { timeout: 10_000 })
  await page.waitForTimeout(400)
  const { profile } = await cdp.send('Profiler.stop')
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents
  const mark = (name) => events.find((e) => e.name === name && e.cat.includes('user_timing'))?.ts
  const start = mark('reply')
  const end = mark('frame')
  if (start === undefined || end === undefined) {
    console.log(`${JSON.stringify(q)}: no marks`)
    continue
  }
  const kinds = new Map()
  // Only the outermost of nested script events counts.
  let scriptUntil = 0
  for (const e of events.filter((e) => e.ph === 'X' && e.dur && e.ts >= start && e.ts <= end).sort((a, b) => a.ts - b.ts)) {
    const k = KIND[e.name]
    if (!k) continue
    if (SCRIPT_WRAPPERS.has(e.name)) {
      if (e.ts < scriptUntil) continue
      scriptUntil = e.ts + e.dur
    }
    kinds.set(k, (kinds.get(k) ?? 0) + e.dur / 1000)
  }
  const fns = selfTimes(profile, start, end)
  if (process.env.EVENTS) {
    for (const e of events.filter((e) => e.ph === 'X' && e.dur > 1000 && e.ts >= start && e.ts <= end && KIND[e.name]).sort((a, b) => a.ts - b.ts))
      console.log(`    +${((e.ts - start) / 1000).toFixed(1)} ${e.name} ${(e.dur / 1000).toFixed(1)} ms ${JSON.stringify(e.args?.beginData ?? e.args?.data ?? {}).slice(0, 160)} ${JSON.stringify(e.args?.endData ?? {}).slice(0, 100)}`)
  }
  console.log(`${JSON.stringify(q)}: reply -> frame after the results ${((end - start) / 1000).toFixed(1)} ms (CPU slowed x${slowdown})`)
  console.log('  main thread: ' + [...kinds].map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', '))
  console.log('  script self time: ' + fns.slice(0, 16).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', '))
  for (const [k, v] of fns) totals.set(k, (totals.get(k) ?? 0) + v)
  await page.keyboard.press('Escape')
  await page.waitForTimeout(800)
}
console.log('all queries, script self time: ' + [...totals].sort((a, b) => b[1] - a[1]).slice(0, 30).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', '))
await browser.close()
server.close()

// Self time by function between two trace times (µs, the same clock).
function selfTimes(profile, start, end) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const out = new Map()
  const incl = new Map()
  let t = profile.startTime
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i]
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000
    if (t < start || t > end) continue
    const f = nodes.get(profile.samples[i]).callFrame
    const key = `${f.functionName || '(anon)'}@${f.url.split('/').pop()}:${f.lineNumber + 1}`
    out.set(key, (out.get(key) ?? 0) + dt)
    const seen = new Set()
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const g = nodes.get(id).callFrame
      seen.add(`${g.functionName || '(anon)'}:${g.lineNumber + 1}`)
    }
    for (const k of seen) incl.set(k, (incl.get(k) ?? 0) + dt)
  }
  if (process.env.INCLUSIVE) {
    console.log('  inclusive: ' + [...incl].sort((a, b) => b[1] - a[1]).slice(0, Number(process.env.INCLUSIVE)).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', '))
  }
  return [...out].sort((a, b) => b[1] - a[1])
}
