// A first pull of a filled account through the page's own stores and sync
// engine, in Node, over the real core (tandrell-core-host, one process with
// its own folder, reached over a pipe instead of the web view's bridge)
// against the fake cloud service over loopback HTTP, with the real client,
// record codec and AES-GCM key. No web view, no rendering: what is left of
// the program's pull without them (bench/sync_pull/first_pull_bench.mjs runs
// the program itself). Also counts the core commands the pull sent, by name.
//
//   node --expose-gc bench/ui/sync_bench.mjs [--texts N] [--pinboards N] [--memory] [--replay]
//
// Steps, on one device: N texts (5,000 by default) pulled by sync's start;
// those texts deleted in the account and the deletions pulled; N pinboards
// (3,000 by default) pulled. `--replay` in place of the last two: the texts
// deleted on this device while sync is off, the deletions waiting in its
// outbox, and sync turned on again, which sends them; that step also says
// what the core wrote (its /proc/PID/io) while it ran. The device's folder is on disk, as the
// program's is (`--memory`: in /dev/shm, as the UI tests keep theirs), so
// the history's writes cost what they cost in the program.
import { createRequire } from 'node:module'
import { randomBytes, randomUUID } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const repo = resolve(here, '../..')
const ui = join(repo, 'ui')
const argv = process.argv.slice(2)
const arg = (name, fallback) => {
  const at = argv.indexOf(name)
  return at >= 0 ? Number(argv[at + 1]) : fallback
}
const TEXTS = arg('--texts', 5000)
const PINBOARDS = arg('--pinboards', 3000)
const REPLAY = argv.includes('--replay')
if (!argv.includes('--memory')) process.env.TANDRELL_DEVICE_ROOT ??= tmpdir()
process.env.TANDRELL_CORE_HOST ??= join(repo, 'build/tandrell-core-host')

const esbuild = createRequire(join(ui, 'package.json'))('esbuild')
const { startFakeCloud } = await import(pathToFileURL(join(repo, 'tests/fakes/cloud/server.mjs')).href)
const { recordMaker } = await import(pathToFileURL(join(repo, 'bench/sync_pull/records.mjs')).href)

// The core host's module registers its clean-up with the test runner; here
// the benchmark stops the hosts itself, so those hooks go nowhere.
const vitestStub = 'export const afterAll = () => {}; export const afterEach = () => {}'

const entry = `
export { startCoreHost, stopCoreHosts } from './tests/doubles/coreHost'
export { setTransport } from './platform/bridge'
export { uiLogger } from './platform/logger'
export * as api from './sync/api/apiClient'
export { keyManager } from './sync/crypto'
export { useSyncStore } from './sync/syncStore'
export { useClipboardStore } from './history/stores/clipboard'
export { usePinboardStore } from './history/stores/pinboards'
export { createPinia, setActivePinia } from 'pinia'
`
const built = await esbuild.build({
  stdin: { contents: entry, resolveDir: ui, loader: 'ts' },
  bundle: true,
  platform: 'node',
  format: 'esm',
  write: false,
  logLevel: 'error',
  define: { 'import.meta.env.DEV': 'false', 'import.meta.env.PROD': 'true' },
  plugins: [
    {
      name: 'no-vitest',
      setup(build) {
        build.onResolve({ filter: /^vitest$/ }, () => ({ path: 'vitest', namespace: 'stub' }))
        build.onLoad({ filter: /.*/, namespace: 'stub' }, () => ({ contents: vitestStub, loader: 'js' }))
      },
    },
  ],
})
const dir = mkdtempSync(join(tmpdir(), 'tandrell-sync-bench-'))
const bundle = join(dir, 'page.mjs')
writeFileSync(bundle, built.outputFiles[0].text)

const cloud = await startFakeCloud()
globalThis.window = {
  __TANDRELL_CONFIG__: { syncApiUrl: cloud.url, authServiceUrl: 'http://127.0.0.1:9', authAnonKey: 'bench' },
}
const page = await import(pathToFileURL(bundle).href)
rmSync(dir, { recursive: true, force: true })
const user = 'bench-user'
const token = cloud.control.mintToken(user, { expiresIn: 24 * 3600 })
page.api.setAccessTokenProvider(async () => token)
// The page's log lines would each be a call into the core.
const print = (line) => process.stdout.write(line + '\n')
for (const m of ['log', 'warn', 'error']) console[m] = () => {}
for (const m of ['info', 'warn', 'error']) page.uiLogger[m] = () => {}

const syncKey = randomBytes(32).toString('base64')
const records = await recordMaker(syncKey)
const other = randomUUID()
cloud.control.seedAccount(user, {
  keyHash: records.keyHash,
  devices: [{ id: other, name: 'Other device', platform: 'linux', icon: 'laptop' }],
})

const core = await page.startCoreHost()
// The page's bridge, counted by command.
const counts = new Map()
page.setTransport({
  async call(command, args, sent) {
    sent?.()
    counts.set(command, (counts.get(command) ?? 0) + 1)
    if (command === 'get_encryption_key_from_keychain') return syncKey
    return core.invoke(command, args)
  },
})
const pinia = page.createPinia()
page.setActivePinia(pinia)
await page.keyManager.loadKeyFromKeychain()
const sync = page.useSyncStore(pinia)
sync.allowWhen(() => true, { account: () => user })
const clipboard = page.useClipboardStore(pinia)
const boards = page.usePinboardStore(pinia)
await Promise.all([clipboard.fetchHistory(), boards.fetchPinboards()])

const commandsPer = (n) =>
  [...counts]
    .sort((a, b) => b[1] - a[1])
    .map(([c, k]) => `${c} ${(k / n).toFixed(2)}`)
    .join(', ')

async function measure(label, n, work) {
  counts.clear()
  globalThis.gc?.()
  const t0 = performance.now()
  await work()
  const ms = performance.now() - t0
  print(`| ${label} | ${(ms / 1000).toFixed(1)} s | ${(ms / n).toFixed(2)} ms |`)
  print(`<!-- core commands per record: ${commandsPer(n)} -->`)
}

print(`| what | time | per record |`)
print('|---|---|---|')

const texts = await records.texts(TEXTS, other)
cloud.control.seedAccount(user, { items: texts })
await measure(`${TEXTS} texts, sync's start and its first pull`, TEXTS, () => sync.enableSync())
print(`<!-- ${sync.error ?? 'no error'}; the core holds ${(await core.invoke('get_clipboard_history', { limit: 100000 })).length} items -->`)

// What the core process wrote so far: through write calls, and to the disk.
function written() {
  const io = Object.fromEntries(
    readFileSync(`/proc/${core.pid}/io`, 'utf8')
      .trim()
      .split('\n')
      .map((line) => line.split(': '))
      .map(([k, v]) => [k, Number(v)]),
  )
  return { calls: io.wchar, disk: io.write_bytes }
}
const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`

if (REPLAY) {
  await sync.disableSync()
  for (const { id } of texts) await clipboard.deleteItem(id)
  const waiting = (await core.invoke('dirty_queue_ops')).length
  print(`<!-- ${waiting} outbox rows wait; the core holds ${(await core.invoke('get_clipboard_history', { limit: 100000 })).length} items -->`)
  const before = written()
  await measure(`${TEXTS} deletions made while sync was off, sent at its start`, TEXTS, () => sync.enableSync())
  const after = written()
  print(`<!-- the core wrote ${mb(after.calls - before.calls)} through write calls, ${mb(after.disk - before.disk)} to the disk; ${(await core.invoke('dirty_queue_ops')).length} outbox rows wait; the account holds ${cloud.control.account(user)?.items?.length ?? '?'} items -->`)
  await sync.disableSync()
  await page.stopCoreHosts('test')
  await cloud.close()
  process.exit(0)
}

const bearer = { Authorization: `Bearer ${token}` }
for (const { id } of texts) await fetch(`${cloud.url}/api/items/${id}`, { method: 'DELETE', headers: bearer })
await measure(`${TEXTS} deletions pulled`, TEXTS, () => sync.triggerSync())
print(`<!-- the core holds ${(await core.invoke('get_clipboard_history', { limit: 100000 })).length} items -->`)

cloud.control.seedAccount(user, { pinboards: await records.pinboards(PINBOARDS) })
await measure(`${PINBOARDS} pinboards pulled`, PINBOARDS, () => sync.triggerSync())
print(`<!-- the core holds ${(await core.invoke('get_pinboards')).length} pinboards -->`)

await sync.disableSync()
await page.stopCoreHosts('test')
await cloud.close()
process.exit(0)
