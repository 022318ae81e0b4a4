// What the strip's page holds in its script heap once started: the built UI
// in Debian's headless Chromium against the test fake of the core (a proxy
// for the web view's script heap), heap used before and after a forced
// collection, and the largest groups of a heap snapshot by constructor.
// Run: scripts/build-ui && node bench/ui/heap_snapshot.mjs [items] [top]
// The fake hands the page every item it holds, where the core sends the newest
// 100: more than 100 items measures a list the program never shows.
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { serveDist } from './serve_dist.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const ui = resolve(here, '../../ui')
const dist = join(ui, 'dist')
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core')
const fakeCore = readFileSync(join(ui, 'tests/browser/fakeCore.js'), 'utf8')
const count = process.argv[2] === 'realistic' ? 'realistic' : Number(process.argv[2] ?? 100)
const top = Number(process.argv[3] ?? 25)

const { server, url } = await serveDist(dist)
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--enable-precise-memory-info'],
})
const context = await browser.newContext({ viewport: { width: 1920, height: 356 } })
const page = await context.newPage()
await page.addInitScript((n) => (window.__FAKE_SEED__ = { theme: 'dark', items: n }), count)
await page.addInitScript({ content: fakeCore })
const cdp = await context.newCDPSession(page)
await cdp.send('Performance.enable')
await page.goto(url)
await page.waitForSelector('[data-testid="clipboard-card"]')
await page.waitForTimeout(2000)
const heap = async () =>
  Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]))
const before = await heap()
await cdp.send('HeapProfiler.collectGarbage')
const after = await heap()
const mib = (b) => (b / 1048576).toFixed(2)
console.log(`items ${count}: JS heap used ${mib(before.JSHeapUsedSize)} MiB before a collection, ${mib(after.JSHeapUsedSize)} MiB after; DOM nodes ${after.Nodes}`)

let chunks = ''
cdp.on('HeapProfiler.addHeapSnapshotChunk', (e) => (chunks += e.chunk))
await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
const snap = JSON.parse(chunks)
const f = snap.snapshot.meta.node_fields
const nodeTypes = snap.snapshot.meta.node_types[0]
const [iType, iName, iSize] = ['type', 'name', 'self_size'].map((k) => f.indexOf(k))
const groups = new Map()
for (let i = 0; i < snap.nodes.length; i += f.length) {
  const type = nodeTypes[snap.nodes[i + iType]]
  const name = type === 'object' || type === 'native' ? snap.strings[snap.nodes[i + iName]] : `(${type})`
  const g = groups.get(name) ?? { size: 0, count: 0 }
  g.size += snap.nodes[i + iSize]
  g.count++
  groups.set(name, g)
}
for (const [name, g] of [...groups].sort((a, b) => b[1].size - a[1].size).slice(0, top)) {
  console.log(`${(g.size / 1024).toFixed(0).padStart(8)} KiB ${String(g.count).padStart(7)}  ${name.slice(0, 80)}`)
}
await context.close()
await browser.close()
server.close()
