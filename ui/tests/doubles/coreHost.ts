/// <reference types="node" />
// The real core of one device for the web UI's tests: tandrell-core-host (the
// program's own start on the headless platform, tests/sync/core_host_main.cpp)
// in a process of its own, on a private folder that is this device's home,
// data and settings. `invoke` is the page's call, with the page's argument
// shape (camelCase keys), answering the value or rejecting with the core's
// own text, as the bridge does; `copy` is another program copying; `restart`
// quits and starts again on the same folder (the same device); `kill` is a
// crash.
//
// Starting: loading the program's hundred libraries is most of a start (a
// quarter of a second of processor time), so each test file keeps one
// starter (the host in its --starter mode), loaded once, which forks a
// device's program for every start; the child runs the program's whole start
// itself. A host started with `{ clock }` reads the time that function gives
// (the page's clock, which a test may fake and move) whenever it takes a
// call, through libfaketime (Debian's libfaketime, which scripts/setup
// installs), which offsets the program's wall clock by what the file
// "clock" in the current folder says; its steady clock stays the machine's.
// Such hosts come from a second starter, loaded with libfaketime: each
// child works in its device's folder, so it reads its own clock file.
//
// Every host a test starts is stopped by its process id when the test ends,
// passed or failed, and its folder removed; one started with
// `{ keep: 'file' }` lives until the end of its test file.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { createConnection } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import type { Readable, Writable } from 'node:stream'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach } from 'vitest'
import type { CoreInvoke, DirtyOp } from '../../sync/engine/types'

// The machine's own clock, whatever a test does to the page's.
const machineNow = Date.now.bind(Date)

const FAKETIME_LIBRARY = process.env.TANDRELL_FAKETIME ?? '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1'

export const CORE_HOST_PATH =
  process.env.TANDRELL_CORE_HOST ?? fileURLToPath(new URL('../../../build/tandrell-core-host', import.meta.url))

// What another program offers when the user copies there.
export type CopyContent = { text: string; rtf?: string } | { png: Uint8Array } | { files: string[] }

// The program that owns the copy; `icon` gives it a small picture.
export interface CopyOwner {
  program: string
  desktopName?: string
  icon?: boolean
}

export type CoreEventListener = (event: string, payload: unknown) => void

type Settle = { resolve: (value: unknown) => void; reject: (reason: unknown) => void; command: string }

// One run of a device's program: its protocol streams, its process id once
// known, and its end (with what ended it).
interface Run {
  input: Writable
  output: Readable
  pid: Promise<number>
  ended: Promise<string>
  gotPid?: (pid: number) => void
}

// Device folders live in memory where the system has a memory file system:
// the core syncs its database to disk at every write, which on a disk costs
// more than the test's own work.
function deviceRoot(): string {
  if (process.env.TANDRELL_DEVICE_ROOT) return process.env.TANDRELL_DEVICE_ROOT
  return existsSync('/dev/shm') ? '/dev/shm' : tmpdir()
}

function newDeviceFolder(): string {
  // mkdtemp makes it 0700; so is everything below it.
  const folder = mkdtempSync(join(deviceRoot(), 'tandrell-device-'))
  for (const sub of ['home', 'data', 'config', 'cache', 'runtime', 'tmp']) mkdirSync(join(folder, sub), { mode: 0o700 })
  return folder
}

function checkBuilt(): void {
  if (!existsSync(CORE_HOST_PATH)) {
    throw new Error(
      `The core host is not built (${CORE_HOST_PATH}): build it with scripts/build, ` +
        'or cmake --build build --target tandrell-core-host',
    )
  }
}

// This machine's environment without any way to its desktop or its folders.
function baseEnvironment(): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {}
  for (const [key, value] of Object.entries(process.env)) {
    if (key.startsWith('XDG_') || ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS'].includes(key)) continue
    env[key] = value
  }
  return env
}

// The device's own folders, as the program finds them in its environment.
function deviceFolders(folder: string): Record<string, string> {
  return {
    HOME: join(folder, 'home'),
    XDG_DATA_HOME: join(folder, 'data'),
    XDG_CONFIG_HOME: join(folder, 'config'),
    XDG_CACHE_HOME: join(folder, 'cache'),
    XDG_RUNTIME_DIR: join(folder, 'runtime'),
    TMPDIR: join(folder, 'tmp'),
  }
}

// The test file's starters: one loaded program that forks the devices', and
// one loaded with libfaketime that forks those with a clock of their own.
interface Starter {
  process: ChildProcessWithoutNullStreams
  folder: string
  socket: string
  ready: Promise<void>
  ended: Promise<void>
}
const starters = new Map<'machine' | 'own', Starter>()

// What libfaketime needs to offset a program's wall clock by the file
// "clock" of the folder it works in, read at every look at the clock.
function ownClockEnvironment(): Record<string, string> {
  if (!existsSync(FAKETIME_LIBRARY)) {
    throw new Error(`A core host with a clock of its own needs libfaketime (${FAKETIME_LIBRARY}): scripts/setup installs it`)
  }
  return {
    LD_PRELOAD: FAKETIME_LIBRARY,
    FAKETIME_TIMESTAMP_FILE: 'clock',
    FAKETIME_NO_CACHE: '1',
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
  }
}

function startStarter(clock: 'machine' | 'own'): Starter {
  const running = starters.get(clock)
  if (running) return running
  const folder = mkdtempSync(join(deviceRoot(), 'tandrell-starter-'))
  const socket = join(folder, 'starter.sock')
  let env = baseEnvironment()
  if (clock === 'own') {
    // The starter's own clock is the machine's.
    writeFileSync(join(folder, 'clock'), '+0\n')
    env = { ...env, ...ownClockEnvironment() }
  }
  // Its standard error, which the children share until they write to their
  // logs, is no terminal: they do write to their logs.
  const child = spawn(CORE_HOST_PATH, ['--starter', socket], { cwd: folder, env, stdio: 'pipe' })
  child.stderr.resume()
  for (const stream of [child.stdin, child.stdout, child.stderr]) stream.on('error', () => {})
  const ready = new Promise<void>((resolve, reject) => {
    child.stdout.once('data', () => resolve())
    child.once('exit', (code, signal) => reject(new Error(`the core host's starter ended (${signal ?? code})`)))
  })
  ready.catch(() => {})
  const ended = new Promise<void>((resolve) => child.once('exit', () => resolve()))
  const starter = { process: child, folder, socket, ready, ended }
  starters.set(clock, starter)
  return starter
}

// The child's first line is its process id (see CoreHost.take); the protocol
// follows on the same connection.
async function forked(folder: string, env: Record<string, string>, clock: 'machine' | 'own'): Promise<Run> {
  const { socket: path, ready } = startStarter(clock)
  await ready
  const socket = createConnection(path)
  // A core killed mid-reply resets the connection, maybe more than once
  // (a read and a write); its close below is how the test learns of it.
  socket.on('error', () => {})
  const ended = new Promise<string>((resolve) => socket.once('close', () => resolve('ended')))
  let gotPid!: (pid: number) => void
  const pid = new Promise<number>((resolve) => (gotPid = resolve))
  void ended.then(() => gotPid(-1))
  socket.write(`${JSON.stringify({ folder, env })}\n`)
  return { input: socket, output: socket, pid, ended, gotPid }
}

export class CoreHost {
  // The device's private folder; its history is under data/.tandrell.
  readonly folder: string
  private run: Run | null = null
  private processId: number | undefined
  private killed = false
  private nextId = 1
  private readonly pending = new Map<number, Settle>()
  private readonly listeners = new Set<CoreEventListener>()
  private stderr = ''
  // The time the program's wall clock shows (milliseconds since 1970).
  private readonly clock: (() => number) | null
  private readonly env: Record<string, string>
  scope: 'test' | 'file' = 'test'

  constructor(folder: string, options: { clock?: () => number; env?: Record<string, string> } = {}) {
    this.folder = folder
    this.clock = options.clock ?? null
    this.env = options.env ?? {}
  }

  get pid(): number | undefined {
    return this.processId
  }

  get running(): boolean {
    return this.run !== null
  }

  // Where the core keeps the files of items (pictures, copied files).
  get imagesDir(): string {
    return join(this.folder, 'data', '.tandrell', 'images')
  }

  get logFile(): string {
    return join(this.folder, 'data', 'com.tandrell.app', 'logs', 'tandrell.log')
  }

  // The program's log and what it wrote before its log was set up.
  log(): string {
    const file = existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : ''
    return `${this.stderr}${file}`
  }

  private get clockFile(): string {
    return join(this.folder, 'clock')
  }

  // Sets the program's clock to the wanted time, from now on: the offset
  // from the machine's clock, replaced whole (the program reads the file at
  // every look at its clock). The program's time then runs on from there, by
  // the few milliseconds a call takes, never behind.
  private setClock(): void {
    if (!this.clock) return
    const offset = (this.clock() - machineNow()) / 1000
    const text = `${offset < 0 ? '-' : '+'}${Math.abs(offset).toFixed(3)}\n`
    writeFileSync(`${this.clockFile}.new`, text)
    renameSync(`${this.clockFile}.new`, this.clockFile)
  }

  async start(): Promise<void> {
    if (this.run) throw new Error('the core host is running already')
    checkBuilt()
    this.stderr = ''
    this.killed = false
    live.add(this)
    this.setClock()
    const run = await forked(this.folder, { ...deviceFolders(this.folder), ...this.env }, this.clock ? 'own' : 'machine')
    this.run = run
    // A closed pipe shows as the program's end below.
    run.input.on('error', () => {})
    const lines = createInterface({ input: run.output, crlfDelay: Infinity })
    // The reader passes its input's errors on (a killed core resets the
    // connection): the end below already says what happened.
    lines.on('error', () => {})
    lines.on('line', (line) => this.take(line))
    void run.ended.then((why) => {
      if (this.run === run) this.run = null
      lines.close()
      const reason = `the core ended (${this.killed ? 'SIGKILL' : why})`
      for (const settle of this.pending.values()) settle.reject(`${reason} before it answered ${settle.command}`)
      this.pending.clear()
    })
    this.processId = await run.pid
    if (this.processId < 0) throw new Error(`the core host did not start: ${this.stderr}`)
  }

  private take(line: string): void {
    let message: { id?: unknown; ok?: boolean; value?: unknown; error?: string; event?: string; payload?: unknown; pid?: unknown }
    try {
      message = JSON.parse(line)
    } catch {
      this.stderr += `unreadable line from the core: ${line.slice(0, 200)}\n`
      return
    }
    if (typeof message.event === 'string') {
      for (const listener of [...this.listeners]) listener(message.event, message.payload)
      return
    }
    if (typeof message.pid === 'number') {
      this.run?.gotPid?.(message.pid)
      return
    }
    const settle = typeof message.id === 'number' ? this.pending.get(message.id) : undefined
    if (!settle) return
    this.pending.delete(message.id as number)
    if (message.ok) settle.resolve(message.value ?? null)
    else settle.reject(message.error ?? 'no reason given')
  }

  private send(line: Record<string, unknown>, command: string): Promise<unknown> {
    const run = this.run
    if (!run) return Promise.reject(`the core is not running: ${command} was not sent`)
    const id = this.nextId++
    this.setClock()
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, command })
      run.input.write(`${JSON.stringify({ id, ...line })}\n`)
    })
  }

  // The page's call. The arguments go as the bridge sends them: as JSON.
  invoke: CoreInvoke = <T>(command: string, args: Record<string, unknown> = {}) =>
    this.send({ command, args }, command) as Promise<T>

  // Another program copies; resolves once the core stored the copy (its id)
  // or dropped it (null).
  async copy(content: CopyContent, owner?: CopyOwner): Promise<string | null> {
    const args: Record<string, unknown> =
      'png' in content ? { png: Buffer.from(content.png).toString('base64') } : { ...content }
    if (owner) args.owner = owner
    return (await this.send({ control: 'copy', args }, 'copy')) as string | null
  }

  // Every row of the sync outbox, due or not (the page sees only those due).
  async outbox(): Promise<DirtyOp[]> {
    return (await this.send({ control: 'outbox' }, 'outbox')) as DirtyOp[]
  }

  // Every event the core emits to the page, across restarts.
  onEvent(listener: CoreEventListener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  // The user quits from the tray: copies still waiting are stored, then the
  // program ends.
  async quit(): Promise<void> {
    const run = this.run
    if (!run) return
    await this.send({ control: 'quit' }, 'quit').catch(() => {})
    await run.ended
  }

  async restart(): Promise<void> {
    await this.quit()
    await this.start()
  }

  // A crash: the process ends at once, whatever it was doing.
  async kill(): Promise<void> {
    const run = this.run
    if (!run || this.processId === undefined) return
    this.killed = true
    try {
      process.kill(this.processId, 'SIGKILL')
    } catch {
      // Ended already.
    }
    await run.ended
  }

  // Ends the process by its id and removes the device's folder.
  async dispose(): Promise<void> {
    await this.kill()
    live.delete(this)
    rmSync(this.folder, { recursive: true, force: true })
  }
}

const live = new Set<CoreHost>()

export interface CoreHostOptions {
  keep?: 'test' | 'file'
  clock?: () => number
  // Variables of the program's environment beside the device's folders
  // (TANDRELL_SYNC_LIMITS: "<history>,<per pinboard>", what sync hands the
  // service at a join).
  env?: Record<string, string>
}

// A fresh device: its own new folder and a running core.
export async function startCoreHost(options: CoreHostOptions = {}): Promise<CoreHost> {
  const host = new CoreHost(newDeviceFolder(), { clock: options.clock, env: options.env })
  host.scope = options.keep ?? 'test'
  await host.start()
  return host
}

export async function stopCoreHosts(scope: 'test' | 'file'): Promise<void> {
  const ending = [...live].filter((h) => scope === 'file' || h.scope === 'test')
  await Promise.all(ending.map((h) => h.dispose()))
  if (scope !== 'file') return
  for (const [clock, { process: child, folder, ended }] of starters) {
    starters.delete(clock)
    child.stdin.end()
    await ended
    rmSync(folder, { recursive: true, force: true })
  }
}

// A failed test shows what its cores logged (on the worker's own standard
// error: the tests silence the console).
afterEach(async (context) => {
  if (context.task.result?.state === 'fail') {
    for (const host of live) {
      if (host.scope !== 'test') continue
      const lines = host.log().trimEnd().split('\n').slice(-60).join('\n')
      process.stderr.write(`\n--- core log of ${host.folder} (last lines) ---\n${lines}\n`)
    }
  }
  await stopCoreHosts('test')
})
afterAll(() => stopCoreHosts('file'))
// A worker that ends without its hooks leaves no process and no folder behind.
process.once('exit', () => {
  for (const host of live) {
    try {
      if (host.pid !== undefined) process.kill(host.pid, 'SIGKILL')
      rmSync(host.folder, { recursive: true, force: true })
    } catch {
      // Ended or removed already.
    }
  }
  for (const starter of starters.values()) {
    try {
      if (starter.process.pid !== undefined) process.kill(starter.process.pid, 'SIGKILL')
      rmSync(starter.folder, { recursive: true, force: true })
    } catch {
      // Ended or removed already.
    }
  }
})
