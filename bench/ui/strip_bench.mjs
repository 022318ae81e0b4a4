// First render and scrolling of the history strip with 10,000 cards, in
// Debian's Chromium against the built UI and the test fake of the core.
// Run: scripts/build-ui && node bench/ui/strip_bench.mjs [count]
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { serveDist } from './serve_dist.mjs'
import { addPageStyle } from './page_style.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const ui = resolve(here, '../../ui')
const dist = join(ui, 'dist')
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core')
const fakeCore = readFileSync(join(ui, 'tests/browser/fakeCore.js'), 'utf8')
const counts = process.argv[2] ? [Number(process.argv[2])] : [100, 10000]
const RUNS = 3

const { server, url } = await serveDist(dist)

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--enable-precise-memory-info'],
})

// Records when the first card enters the page, measured from navigation start.
const firstCardProbe = `
  new MutationObserver((_, obs) => {
    if (document.querySelector('[data-testid="clipboard-card"]')) {
      window.__firstCard = performance.now()
      obs.disconnect()
    }
  }).observe(document, { childList: true, subtree: true })
`

async function measure(count) {
  const context = await browser.newContext({ viewport: { width: 1920, height: 356 } })
  const page = await context.newPage()
  await page.addInitScript((n) => (window.__FAKE_SEED__ = { theme: 'dark', items: n }), count)
  await page.addInitScript({ content: fakeCore })
  await page.addInitScript({ content: firstCardProbe })
  const cdp = await context.newCDPSession(page)
  await cdp.send('Performance.enable')
  // Extra style sheet to compare variants, e.g. every backdrop blur off:
  // STRIP_BENCH_CSS='*{backdrop-filter:none!important}'
  await addPageStyle(page, process.env.STRIP_BENCH_CSS)
  await page.goto(url)
  await page.waitForSelector('[data-testid="clipboard-card"]')
  await page.waitForTimeout(500)
  const firstCard = await page.evaluate(() => window.__firstCard)

  // Scroll sideways 40 px per frame for 3 s, as a fast continuous wheel would.
  const scroll = await page.evaluate(
    () =>
      new Promise((done) => {
        const el = document.querySelector('.timeline-scroll')
        const frames = []
        let maxCards = 0
        let last = performance.now()
        const start = last
        const step = (t) => {
          frames.push(t - last)
          last = t
          el.scrollLeft += 40
          maxCards = Math.max(maxCards, document.querySelectorAll('[data-testid="clipboard-card"]').length)
          if (t - start < 3000) requestAnimationFrame(step)
          else done({ frames: frames.slice(1), elapsed: t - start, travelled: el.scrollLeft, maxCards })
        }
        requestAnimationFrame(step)
      }),
  )
  const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]))
  await context.close()
  const sorted = [...scroll.frames].sort((a, b) => a - b)
  return {
    firstCard,
    fps: scroll.frames.length / (scroll.elapsed / 1000),
    p95: sorted[Math.floor(sorted.length * 0.95)],
    longFrames: scroll.frames.filter((f) => f > 33.4).length,
    frames: scroll.frames.length,
    maxCards: scroll.maxCards,
    heapMiB: metrics.JSHeapUsedSize / 1048576,
    nodes: metrics.Nodes,
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
console.log('| items | first card after navigation | scroll fps | p95 frame | frames > 33 ms | cards in page | JS heap | DOM nodes |')
console.log('|---|---|---|---|---|---|---|---|')
for (const count of counts) {
  const runs = []
  for (let i = 0; i < RUNS; i++) runs.push(await measure(count))
  const m = (k) => median(runs.map((r) => r[k]))
  console.log(
    `| ${count} | ${m('firstCard').toFixed(0)} ms | ${m('fps').toFixed(1)} | ${m('p95').toFixed(1)} ms | ${m('longFrames')} of ${m('frames')} | ${m('maxCards')} | ${m('heapMiB').toFixed(1)} MiB | ${m('nodes')} |`,
  )
}
await browser.close()
server.close()
