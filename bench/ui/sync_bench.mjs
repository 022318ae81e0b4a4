// The sync engine against the fake cloud service over loopback HTTP, with
// the real client, codec and AES-GCM key and a simulated core per device
// (ui/tests/doubles): a first full sync of N items in both directions,
// and the steady-state cost of one copy (push on A, pull on B).
// Run: node bench/ui/sync_bench.mjs [items]
import { createRequire } from 'node:module'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'

const here = dirname(fileURLToPath(import.meta.url))
const ui = resolve(here, '../../ui')
const esbuild = createRequire(join(ui, 'package.json'))('esbuild')
const { startFakeCloud } = await import(pathToFileURL(resolve(here, '../../tests/fakes/cloud/server.mjs')).href)
const COUNT = Number(process.argv[2] ?? 10000)
const COPIES = 50

// The engine and its helpers bundled from the UI's TypeScript sources.
const entry = `
export * as api from './sync/api/apiClient'
export { simulatedDevice, installTestKey } from './tests/doubles/simulatedDevice'
export { uiLogger } from './platform/logger'
`
const built = await esbuild.build({
  stdin: { contents: entry, resolveDir: ui, loader: 'ts' },
  bundle: true,
  platform: 'node',
  format: 'esm',
  write: false,
  logLevel: 'error',
})
const dir = mkdtempSync(join(tmpdir(), 'tandrell-sync-bench-'))
const bundle = join(dir, 'engine.mjs')
writeFileSync(bundle, built.outputFiles[0].text)

const cloud = await startFakeCloud()
globalThis.window = { __TANDRELL_CONFIG__: { syncApiUrl: cloud.url } }
const { api, simulatedDevice, installTestKey, uiLogger } = await import(pathToFileURL(bundle).href)
rmSync(dir, { recursive: true, force: true })
const token = cloud.control.mintToken('bench-user')
api.setAccessTokenProvider(async () => token)
// The engine's log lines would go to a core that is not there.
for (const m of ['log', 'warn', 'error']) console[m] = () => {}
for (const m of ['info', 'warn', 'error']) uiLogger[m] = () => {}
const print = (line) => process.stdout.write(line + '\n')
await installTestKey()

const mib = (bytes) => (bytes / 1024 / 1024).toFixed(0)
let peakHeap = 0
let peakRss = 0
const sampler = setInterval(() => {
  const m = process.memoryUsage()
  peakHeap = Math.max(peakHeap, m.heapUsed)
  peakRss = Math.max(peakRss, m.rss)
}, 20)
const resetPeaks = () => {
  globalThis.gc?.()
  const m = process.memoryUsage()
  peakHeap = m.heapUsed
  peakRss = m.rss
  return m
}

async function measure(label, work) {
  const before = resetPeaks()
  const t0 = performance.now()
  await work()
  const ms = performance.now() - t0
  print(
    `| ${label} | ${(ms / 1000).toFixed(1)} s | heap ${mib(before.heapUsed)} → peak ${mib(peakHeap)} MiB | ` +
      `RSS peak ${mib(peakRss)} MiB |`,
  )
}

// Copied texts of a few hundred characters, the size of most clips.
const text = (n) => `clip ${n} ` + 'lorem ipsum dolor sit amet '.repeat(12)

print(`| what (${COUNT} items) | time | JS heap | process RSS |`)
print('|---|---|---|---|')

// A: a device with N items in its history joins an empty account. The sync
// limit lets the first-time setup send the newest 1,000; the rest were
// pending since they were copied and go with the push that ends its pull.
const a = simulatedDevice('a', api)
for (let n = 0; n < COUNT; n++) a.core.copy({ content_text: text(n) })
await a.start()
await measure('A joins an empty account, its history uploaded', async () => {
  await a.engine.fullSync()
  await a.engine.idle()
  while (a.engine.pendingCount > 0) {
    await a.engine.pushBatch()
    await a.engine.idle()
  }
})
print(`<!-- account holds ${cloud.control.account('bench-user').items.length} items -->`)

// B: an empty device joins the account that now holds them.
const b = simulatedDevice('b', api)
await b.start()
await measure('B joins the filled account, everything pulled', async () => {
  await b.engine.fullSync()
  await b.engine.idle()
  while (b.core.items.size < COUNT) {
    const before = b.core.items.size
    await b.engine.pullChanges()
    await b.engine.idle()
    if (b.core.items.size === before) break
  }
})
print(`<!-- B holds ${b.core.items.size} items -->`)

// Steady state: one copy on A pushed (one request), then pulled by B.
let pushMs = 0
let pullMs = 0
for (let n = 0; n < COPIES; n++) {
  const item = a.core.copy({ content_text: `steady ${n} ` + text(n) })
  a.engine.queueItemForPush(item.id)
  let t0 = performance.now()
  await a.engine.pushBatch()
  pushMs += performance.now() - t0
  t0 = performance.now()
  await b.engine.pullChanges()
  await b.engine.idle()
  pullMs += performance.now() - t0
}
print(
  `| one copy, steady state (mean of ${COPIES}) | push on A ${(pushMs / COPIES).toFixed(1)} ms, ` +
    `pull on B ${(pullMs / COPIES).toFixed(1)} ms | | |`,
)

clearInterval(sampler)
a.engine.destroy()
b.engine.destroy()
await cloud.close()
process.exit(0)
