// @vitest-environment node
// What the log file says of a record the page refuses: the reason, not only
// where it was thrown. The page runs in WebKit, whose stacks hold frames
// alone ("name@tandrell-ui://…:line:column"), so V8 is made to write its
// stacks the same way here; before, such a line read as the record's id and
// a minified stack. A device signs in through the page's own stores to an
// account whose service moved one record's time past what the core holds,
// and the line is read from its core's log file.
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest'
// @ts-expect-error -- the fake is plain JavaScript without declarations
import { startFakeAuth } from '../../tests/fakes/auth/server.mjs'
import { startFakeCloud, type FakeCloud } from '../../tests/fakes/cloud/server.mjs'
import { openPageDevice, until, type PageDevice } from '../tests/doubles/pageDevice'
import { LAST_SECOND } from './codec/syncCodec'

const SECRET = 'secret-shared-by-the-two-fakes'
const ANON = 'anon-key-for-tests'
const EMAIL = 'ann@example.com'
const PASSPHRASE = 'passphrase of ann'

interface FakeAuth {
  url: string
  control: { lastCode(email: string): string | null; users: Map<string, { id: string }> }
  close(): Promise<void>
}

let cloud: FakeCloud
let auth: FakeAuth
let devices: PageDevice[] = []
const saved = { prepareStackTrace: Error.prepareStackTrace, consoleError: console.error }

beforeAll(async () => {
  cloud = await startFakeCloud({ secret: SECRET })
  auth = (await startFakeAuth({ jwtSecret: SECRET, anonKey: ANON })) as FakeAuth
  vi.stubGlobal('window', {
    __TANDRELL_CONFIG__: { syncApiUrl: cloud.url, authServiceUrl: auth.url, authAnonKey: ANON },
    addEventListener: () => {},
    removeEventListener: () => {},
  })
})

afterAll(async () => {
  vi.unstubAllGlobals()
  await cloud.close()
  await auth.close()
})

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  // WebKit's form: one "function@file:line:column" a frame, no message.
  Error.prepareStackTrace = (_err, frames) =>
    frames.map((f) => `${f.getFunctionName() ?? ''}@${f.getFileName()}:${f.getLineNumber()}:${f.getColumnNumber()}`).join('\n')
})

afterEach(async () => {
  Error.prepareStackTrace = saved.prepareStackTrace
  for (const d of devices) {
    await d.act(() => d.sync().disableSync())
    await d.engine().idle()
  }
  devices = []
  console.error = saved.consoleError
  vi.restoreAllMocks()
})

async function device(name: string): Promise<PageDevice> {
  const d = await openPageDevice(name, (email) => auth.control.lastCode(email))
  devices.push(d)
  return d
}

it('a refused record is logged with its reason', { timeout: 60_000 }, async () => {
  const desk = await device('desk')
  await desk.signIn(EMAIL, PASSPHRASE)
  await desk.copy('in time')
  const moved = await desk.copy('moved past the core')
  await desk.settle()
  const user = auth.control.users.get(EMAIL)!.id
  const record = cloud.control.account(user)!.items.find((i) => i.id === moved)!
  cloud.control.seedAccount(user, { items: [{ ...record, created_at: LAST_SECOND + 1 }] })

  const laptop = await device('laptop')
  // The page's own start forwards console errors to the core (main.ts); this
  // device's modules are the ones its page device loaded.
  const { installConsoleForwarding } = await import('../platform/logger')
  installConsoleForwarding()
  expect(await laptop.signIn(EMAIL, PASSPHRASE)).toBe('done')

  const texts = await laptop.texts()
  expect(texts).toContain('in time')
  expect(texts).not.toContain('moved past the core')
  const line = `[JS:error] Failed to process item: ${moved} MalformedRecordError: Malformed item record: created_at`
  await until(() => laptop.core.log().includes(line)).catch(() => {
    throw new Error(`no line "${line}" in the log:\n${laptop.core.log().split('\n').filter((l) => l.includes(moved)).join('\n')}`)
  })
})
