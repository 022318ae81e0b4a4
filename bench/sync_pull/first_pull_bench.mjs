// A device's first pull of a filled account, as the program does it: the
// real program (its web view, the page's stores and the sync engine, the
// core and its history) on a private Xvfb, session bus and keyring, signed
// in to the loopback fakes of the cloud and authentication services as
// tests/e2e/sync_two_devices_e2e.sh signs one in. The device starts once
// against an empty account, quits, the account is filled as another device
// would have filled it, and the device starts again: that start's pull is
// timed. Meanwhile the strip is shown and hidden with its shortcut (Ctrl+B)
// again and again, and each press is timed to the window mapped or unmapped
// and, for a show, to the first paint after it.
//
//   node bench/sync_pull/first_pull_bench.mjs [--only texts,deletions,pinboards]
//       [--texts N] [--pinboards N] [--no-probe] [--keep] [--cpus LIST]
//       [program] [keyring seed tool]
//
// Scenarios, in this order on one device: `texts` (N texts, 5,000 by
// default, pulled), `deletions` (those texts deleted in the account by
// another device, the deletions pulled; needs the texts first, pulled
// untimed when `texts` is not asked for) and `pinboards` (N pinboards,
// 3,000 by default). Defaults: build/tandrell-loopback and
// build/tests/e2e/e2e_sync_keyring_seed; the shows are watched with
// build/bench/strip/damage_watch.
import { spawn, execFileSync } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, closeSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { recordMaker } from './records.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const repo = resolve(here, '../..')

// ---- arguments ---------------------------------------------------------------

const argv = process.argv.slice(2)
const opts = { only: ['texts', 'deletions', 'pinboards'], texts: 5000, pinboards: 3000, probe: true, keep: false, cpus: null }
const positional = []
for (let i = 0; i < argv.length; i++) {
  const a = argv[i]
  if (a === '--only') opts.only = argv[++i].split(',')
  else if (a === '--texts') opts.texts = Number(argv[++i])
  else if (a === '--pinboards') opts.pinboards = Number(argv[++i])
  else if (a === '--no-probe') opts.probe = false
  else if (a === '--hidden') opts.hidden = true
  else if (a === '--keep') opts.keep = true
  else if (a === '--cpus') opts.cpus = argv[++i]
  else positional.push(a)
}
const program = resolve(positional[0] ?? join(repo, 'build/tandrell-loopback'))
const seedTool = resolve(positional[1] ?? join(repo, 'build/tests/e2e/e2e_sync_keyring_seed'))
const damageWatch = join(repo, 'build/bench/strip/damage_watch')
for (const file of [program, seedTool]) {
  if (!existsSync(file)) {
    console.error(`missing ${file}: build it first (scripts/build)`)
    process.exit(2)
  }
}

const print = (line) => process.stdout.write(line + '\n')
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms))
const now = () => performance.now()

// ---- processes, each stopped by its id at the end -----------------------------

const root = mkdtempSync('/tmp/tandrell-pull-bench.')
const started = []

function start(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })
  started.push(child)
  child.on('error', (err) => console.error(`${cmd}: ${err.message}`))
  return child
}

function stopAll() {
  // The program and its keyring first: a session bus stopped alone leaves them running.
  for (const file of ['program.pid', 'keyring.pid']) {
    try {
      process.kill(Number(readFileSync(join(root, 'device', file), 'utf8')), 'SIGTERM')
    } catch {
      // not started, or ended
    }
  }
  for (const child of started.reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      try {
        child.kill('SIGTERM')
      } catch {
        // gone already
      }
    }
  }
}

async function waitUntil(check, seconds, what) {
  const end = now() + seconds * 1000
  for (;;) {
    const value = await check()
    if (value) return value
    if (now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(25)
  }
}

function firstLine(child) {
  return new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout })
    lines.once('line', (line) => ok(line))
    child.once('exit', () => fail(new Error('exited before its first line')))
  })
}

async function startFake(name, args) {
  const child = start(process.execPath, [join(repo, 'tests/fakes', name, 'server.mjs'), ...args])
  return JSON.parse(await firstLine(child)).url
}

// ---- the fakes and the account -------------------------------------------------

const secret = randomBytes(32).toString('hex')
const anon = `bench-anon-${process.pid}`
const email = 'pull.bench@example.com'
const syncKey = randomBytes(32).toString('base64')

async function json(url, init = {}) {
  const res = await fetch(url, init)
  if (!res.ok) throw new Error(`${init.method ?? 'GET'} ${url}: ${res.status} ${await res.text()}`)
  return res.json()
}

const post = (url, body, headers = {}) =>
  json(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) })

let cloud = ''
let auth = ''
let userId = ''

// A session of its own for each start, through the e-mail code.
async function newSession() {
  const h = { apikey: anon }
  await post(`${auth}/otp`, { email }, h)
  const { code } = await json(`${auth}/__fake/otp?email=${encodeURIComponent(email)}`)
  const session = await post(`${auth}/verify`, { type: 'email', email, token: code }, h)
  userId = session.user.id
  return session.refresh_token
}

async function token() {
  return (await post(`${cloud}/__fake/token`, { sub: userId })).token
}

// ---- the device ------------------------------------------------------------------

const dev = join(root, 'device')
for (const d of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(dev, d), { recursive: true, mode: 0o700 })
const db = join(dev, 'data/.tandrell/tandrell.db')
const logFile = join(dev, 'data/com.tandrell.app/logs/tandrell.log')
let display = ''

function sqlite(sql) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 30000', db, sql], { encoding: 'utf8' }).trim()
}

// Runs on the device's session bus: an unlocked keyring holding the
// session's refresh token and the sync key, then the program.
const sessionScript = `
set -eu
printf '%s' bench-keyring-password |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
echo $! >keyring.pid
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 300); do owned && break; sleep 0.1; done
"$SEED" supabase_refresh_token <refresh.txt
"$SEED" encryption_key <key.txt
rm -f refresh.txt key.txt
echo $$ >program.pid
exec \${CPUS:+taskset -c "$CPUS"} "$BIN"
`
writeFileSync(join(dev, 'session.sh'), sessionScript)

let session = null

function logSize() {
  try {
    return statSync(logFile).size
  } catch {
    return 0
  }
}

// The log's lines from `offset` on, each with the time it was first seen.
class LogWatch {
  constructor(offset) {
    this.offset = offset
    this.rest = ''
    this.lines = []
    this.timer = setInterval(() => this.read(), 20)
  }
  read() {
    let fd
    try {
      fd = openSync(logFile, 'r')
    } catch {
      return
    }
    try {
      const buf = Buffer.alloc(1 << 20)
      for (;;) {
        const n = readSync(fd, buf, 0, buf.length, this.offset)
        if (n <= 0) break
        this.offset += n
        const text = this.rest + buf.subarray(0, n).toString('utf8')
        const parts = text.split('\n')
        this.rest = parts.pop()
        const t = now()
        for (const line of parts) this.lines.push({ t, line })
      }
    } finally {
      closeSync(fd)
    }
  }
  find(pattern, from = 0) {
    for (let i = from; i < this.lines.length; i++) if (pattern.test(this.lines[i].line)) return { ...this.lines[i], i }
    return null
  }
  count(pattern) {
    return this.lines.filter((l) => pattern.test(l.line)).length
  }
  stop() {
    clearInterval(this.timer)
    this.read()
  }
}

async function startDevice() {
  const refresh = await newSession()
  writeFileSync(join(dev, 'refresh.txt'), refresh, { mode: 0o600 })
  writeFileSync(join(dev, 'key.txt'), syncKey, { mode: 0o600 })
  rmSync(join(dev, 'program.pid'), { force: true })
  const watch = new LogWatch(logSize())
  const t0 = now()
  session = start('dbus-run-session', [`--config-file=${join(repo, 'tests/support/session-bus.conf')}`, '--', 'bash', join(dev, 'session.sh')], {
    cwd: dev,
    env: {
      ...process.env,
      HOME: join(dev, 'home'),
      XDG_DATA_HOME: join(dev, 'data'),
      XDG_CONFIG_HOME: join(dev, 'config'),
      XDG_CACHE_HOME: join(dev, 'cache'),
      XDG_RUNTIME_DIR: join(dev, 'runtime'),
      NO_AT_BRIDGE: '1',
      DISPLAY: display,
      SEED: seedTool,
      BIN: program,
      CPUS: opts.cpus ?? '',
      TANDRELL_TEST_SYNC_API_URL: cloud,
      TANDRELL_TEST_AUTH_SERVICE_URL: auth,
      TANDRELL_TEST_AUTH_ANON_KEY: anon,
    },
  })
  session.stdout.resume()
  session.stderr.resume()
  return { watch, t0 }
}

async function stopDevice() {
  const pidFile = join(dev, 'program.pid')
  if (existsSync(pidFile)) {
    try {
      process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM')
    } catch {
      // ended already
    }
  }
  await waitUntil(() => session.exitCode !== null || session.signalCode !== null, 60, 'the program to quit')
  const keyring = join(dev, 'keyring.pid')
  if (existsSync(keyring)) {
    try {
      process.kill(Number(readFileSync(keyring, 'utf8')), 'SIGTERM')
    } catch {
      // ended with its bus
    }
  }
  rmSync(pidFile, { force: true })
  rmSync(keyring, { force: true })
}

// ---- the shortcut, pressed while the pull runs ---------------------------------

function x(args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim()
}

// The strip's window, its map and unmap events (xev) and its paints
// (damage_watch), each stamped as it arrives.
async function watchWindow() {
  const id = await waitUntil(() => {
    try {
      return x(['search', '--name', '^Tandrell$']).split('\n')[0]
    } catch {
      return null
    }
  }, 60, "the program's window")
  const events = []
  const xev = start('xev', ['-id', id, '-event', 'structure'], { env: { ...process.env, DISPLAY: display } })
  createInterface({ input: xev.stdout }).on('line', (line) => {
    if (line.startsWith('MapNotify event')) events.push({ t: now(), kind: 'map' })
    else if (line.startsWith('UnmapNotify event')) events.push({ t: now(), kind: 'unmap' })
  })
  if (existsSync(damageWatch)) {
    const damage = start(damageWatch, [id], { env: { ...process.env, DISPLAY: display } })
    await firstLine(damage)
    createInterface({ input: damage.stdout }).on('line', () => events.push({ t: now(), kind: 'paint' }))
  }
  await sleep(200)
  return events
}

function visible() {
  try {
    return x(['search', '--onlyvisible', '--name', '^Tandrell$']) !== ''
  } catch {
    return false
  }
}

// Presses Ctrl+B every `gapMs` until `done()`; each press's times.
async function probe(events, done, gapMs = 1000) {
  const shows = []
  const paints = []
  const hides = []
  // How long xdotool itself takes to start and send the key: part of each
  // figure, not the program's.
  const sends = []
  x(['mousemove', '960', '1000'])
  while (!done()) {
    const showing = !visible()
    const from = events.length
    const t0 = now()
    x(['key', '--clearmodifiers', 'ctrl+b'])
    sends.push(now() - t0)
    const want = showing ? 'map' : 'unmap'
    const seen = await waitUntil(() => events.slice(from).find((e) => e.kind === want) ?? (now() - t0 > 20000 ? 'lost' : null), 30, 'a map')
    if (seen === 'lost') {
      print(`<!-- a Ctrl+B press got no ${want} within 20 s -->`)
      continue
    }
    ;(showing ? shows : hides).push(seen.t - t0)
    if (showing) {
      const painted = await waitUntil(
        () => events.slice(from).find((e) => e.kind === 'paint' && e.t >= seen.t) ?? (now() - t0 > 10000 ? 'none' : null),
        20,
        'a paint',
      )
      if (painted !== 'none') paints.push(painted.t - t0)
    }
    await sleep(gapMs)
  }
  return { shows, paints, hides, sends }
}

const ms = (list) => {
  if (list.length === 0) return '–'
  const s = [...list].sort((a, b) => a - b)
  const median = s[Math.floor(s.length / 2)]
  return `${median.toFixed(0)} ms (${s[0].toFixed(0)}–${s[s.length - 1].toFixed(0)}, ${s.length})`
}

// ---- one timed start ---------------------------------------------------------------

const PULL_DONE = /\[Sync\] Pull complete/
const PULL_PAGE = /\[Sync\] Pull response/

async function timedStart(label) {
  const { watch, t0 } = await startDevice()
  const ready = await waitUntil(() => watch.find(/\[App\] Tandrell \S+ ready/), 120, 'the program to get ready')
  const events = await watchWindow()
  // The strip shows once the page is ready; `--hidden` hides it at once.
  if (opts.hidden && !opts.probe) {
    await waitUntil(visible, 30, 'the strip to show')
    x(['key', '--clearmodifiers', 'ctrl+b'])
    await waitUntil(() => !visible(), 30, 'the strip to hide')
  }
  const initialized = await waitUntil(() => watch.find(/\[Sync\] Engine initialized successfully/), 120, 'sync to start')
  const firstPage = await waitUntil(() => watch.find(PULL_PAGE) ?? watch.find(PULL_DONE), 120, 'the first page')
  const done = () => watch.find(PULL_DONE) !== null
  const pressed = opts.probe ? await probe(events, done) : null
  const complete = await waitUntil(() => watch.find(PULL_DONE), 3600, 'the pull to end')
  const pages = watch.count(PULL_PAGE)
  // A few presses with the pull over, for comparison.
  let idle = null
  if (opts.probe) {
    let presses = 0
    idle = await probe(events, () => presses++ >= 6, 600)
  }
  watch.stop()
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  print(`| ${label} | ${((complete.t - t0) / 1000).toFixed(1)} s | ${((complete.t - firstPage.t) / 1000).toFixed(1)} s | ` +
    `${((ready.t - t0) / 1000).toFixed(1)} s / ${((initialized.t - t0) / 1000).toFixed(1)} s | ${pages} | ${load} |`)
  print(`<!-- ${complete.line.trim()} -->`)
  if (pressed) {
    print(`|   Ctrl+B during the pull: show → mapped ${ms(pressed.shows)}, → painted ${ms(pressed.paints)}; hide → unmapped ${ms(pressed.hides)}; xdotool ${ms(pressed.sends)} | | | | | |`)
    print(`|   Ctrl+B after it: show → mapped ${ms(idle.shows)}, → painted ${ms(idle.paints)}; hide → unmapped ${ms(idle.hides)}; xdotool ${ms(idle.sends)} | | | | | |`)
  }
  return complete
}

// ---- run -------------------------------------------------------------------------------

process.on('SIGINT', () => {
  stopAll()
  process.exit(130)
})

try {
  cloud = await startFake('cloud', ['--secret', secret])
  auth = await startFake('auth', ['--jwt-secret', secret, '--anon-key', anon])
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  display = ':' + (await new Promise((ok) => xvfb.stdio[3].once('data', (d) => ok(d.toString().trim()))))

  mkdirSync(dirname(db), { recursive: true, mode: 0o700 })
  sqlite(`CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
          INSERT INTO settings (key, value) VALUES ('tutorial_completed', 'true');`)

  const records = await recordMaker(syncKey)
  const other = randomUUID()
  await newSession()
  await post(`${cloud}/__fake/seed`, {
    user_id: userId,
    key_hash: records.keyHash,
    devices: [{ id: other, name: 'Other device', platform: 'linux', icon: 'laptop' }],
  })

  // First start: the device joins the empty account.
  {
    const { watch } = await startDevice()
    await waitUntil(() => watch.find(PULL_DONE), 300, 'the first pull into the empty account')
    watch.stop()
    await stopDevice()
  }

  print(`| what | exec → pull complete | first page → pull complete | exec → ready / sync started | pages | load |`)
  print('|---|---|---|---|---|---|')

  const wanted = (name) => opts.only.includes(name)
  let texts = []
  if (wanted('texts') || wanted('deletions')) {
    texts = await records.texts(opts.texts, other)
    await post(`${cloud}/__fake/seed`, { user_id: userId, items: texts })
    if (wanted('texts')) await timedStart(`${opts.texts} texts`)
    else {
      const { watch } = await startDevice()
      await waitUntil(() => watch.find(PULL_DONE), 3600, 'the texts to be pulled')
      watch.stop()
    }
    print(`<!-- the device holds ${sqlite('SELECT count(*) FROM clipboard_items')} items -->`)
    await stopDevice()
  }
  if (wanted('deletions')) {
    const bearer = await token()
    const ids = texts.map((r) => r.id)
    for (let at = 0; at < ids.length; at += 32) {
      await Promise.all(
        ids.slice(at, at + 32).map((id) =>
          json(`${cloud}/api/items/${id}`, { method: 'DELETE', headers: { Authorization: `Bearer ${bearer}` } }),
        ),
      )
    }
    await timedStart(`${ids.length} deletions`)
    print(`<!-- the device holds ${sqlite('SELECT count(*) FROM clipboard_items')} items -->`)
    await stopDevice()
  }
  if (wanted('pinboards')) {
    await post(`${cloud}/__fake/seed`, { user_id: userId, pinboards: await records.pinboards(opts.pinboards) })
    await timedStart(`${opts.pinboards} pinboards`)
    print(`<!-- the device holds ${sqlite('SELECT count(*) FROM pinboards')} pinboards -->`)
    await stopDevice()
  }
} catch (err) {
  console.error(err)
  console.error(`--- the end of the log (${logFile})`)
  try {
    console.error(readFileSync(logFile, 'utf8').split('\n').slice(-60).join('\n'))
  } catch {
    // no log
  }
  process.exitCode = 1
} finally {
  stopAll()
  if (!opts.keep) rmSync(root, { recursive: true, force: true })
  else print(`<!-- kept ${root} -->`)
}
