// @vitest-environment node
// Devices through the page's own stores and views (login page, Account tab,
// encryption dialog) against the loopback fakes of the sign-in and cloud
// services:
// - signing out of one account and into another: nothing the device kept
//   for the first account (which pinboards it holds, the pull cursor,
//   changes waiting in the outbox) acts on the second, and the device's own
//   clips go with it; of the first account's pictures copied here, only
//   those the second holds stay, with their files;
// - the account's key replaced from another device: a device holding the
//   old key sends nothing under it, and keeps its clips until the user
//   chooses, and the new key entered there sends them again under it.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
// @ts-expect-error -- the fake is plain JavaScript without declarations
import { startFakeAuth } from '../../tests/fakes/auth/server.mjs'
import { startFakeCloud, type FakeCloud } from '../../tests/fakes/cloud/server.mjs'
import type { Pinboard } from '../history/stores/types'
import { startCoreHost } from '../tests/doubles/coreHost'
import { openPageDevice, until, type PageDevice } from '../tests/doubles/pageDevice'
import { pngPicture } from '../tests/doubles/simulatedDevice'

const SECRET = 'secret-shared-by-the-two-fakes'
const ANON = 'anon-key-for-tests'
const A = 'ann@example.com'
const B = 'bob@example.com'

interface FakeAuth {
  url: string
  control: { lastCode(email: string): string | null; users: Map<string, { id: string }> }
  close(): Promise<void>
}

let cloud: FakeCloud
let auth: FakeAuth
let devices: PageDevice[] = []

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
  cloud.control.reset()
})

afterEach(async () => {
  for (const d of devices) {
    await d.act(() => d.sync().disableSync())
    await d.engine().idle()
  }
  devices = []
  vi.restoreAllMocks()
})

// `syncLimits`: what sync hands the service at a join, [history items,
// items of each pinboard], made small to reach them with a few clips.
async function device(name: string, syncLimits?: [number, number]): Promise<PageDevice> {
  const machine = syncLimits
    ? { core: await startCoreHost({ env: { TANDRELL_SYNC_LIMITS: syncLimits.join(',') } }), keyring: new Map(), storage: new Map() }
    : undefined
  const d = await openPageDevice(name, (email) => auth.control.lastCode(email), machine)
  devices.push(d)
  return d
}

const accountOf = (email: string) => cloud.control.account(auth.control.users.get(email)!.id)!

// Account B in use: a desk that signed in first and copied there.
async function deskInB(...clips: string[]): Promise<PageDevice> {
  const desk = await device('desk')
  await desk.signIn(B, 'passphrase of bob')
  for (const text of clips) await desk.copy(text)
  await desk.settle()
  return desk
}

describe('switching accounts on one device', { timeout: 60_000 }, () => {
  it('a pinboard of this device is created in the account it signs in to next', async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    const board = await laptop.createPinboard('Recipes')
    await until(() => accountOf(A).pinboards.length === 1)
    await laptop.signOut()
    const mine = await laptop.copy('copied while signed out')

    const desk = await deskInB('on the desk')
    await laptop.signIn(B, 'passphrase of bob')
    expect(accountOf(B).items.map((i) => i.id)).toContain(mine)
    expect(await laptop.pendingIds()).toEqual([])
    const clip = await laptop.copy('pinned in B')
    await laptop.pin(clip, board.id)
    await laptop.settle()

    expect(accountOf(B).pinboards.map((p) => p.id)).toContain(board.id)
    await desk.act(() => desk.sync().triggerSync())
    expect((await desk.core.invoke<Pinboard | null>('get_pinboard', { id: board.id }))?.name).toBe('Recipes')
    expect((await desk.item(clip))?.pinboard_id).toBe(board.id)
  })

  it("after a failed first sync into the next account, its pulls bring that account's items", async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    for (const n of [1, 2, 3, 4, 5, 6]) await laptop.copy(`ann ${n}`)
    await laptop.settle()
    await laptop.act(() => laptop.sync().triggerSync())
    await laptop.signOut()
    const { lastSync, lastSyncedAt, deviceCache } = laptop.sync()

    await deskInB('bob 1', 'bob 2')
    cloud.control.fail({ method: 'GET', path: '/api/sync/status', status: 503 })
    expect(await laptop.signIn(B, 'passphrase of bob')).toBe('failed')

    await laptop.act(() => laptop.sync().triggerSync())
    expect(await laptop.texts()).toEqual(expect.arrayContaining(['bob 1', 'bob 2']))
    // Nor did the Account tab show the first account's last sync or devices meanwhile.
    expect({ lastSync, lastSyncedAt, deviceCache }).toEqual({ lastSync: null, lastSyncedAt: null, deviceCache: {} })
  })

  it('a first sync into an empty account whose push was refused goes on filling it at the next start', async () => {
    let laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    await laptop.createPinboard('Work')
    for (const n of [1, 2]) await laptop.copy(`ann ${n}`)
    await laptop.settle()
    await laptop.signOut()

    // The pinboard reaches the account before the refused push, and the
    // push at the quit is refused too.
    cloud.control.fail({ method: 'POST', path: '/api/sync/push', status: 429, times: 100 })
    expect(await laptop.signIn(B, 'passphrase of bob')).toBe('failed')
    expect(accountOf(B).pinboards).toHaveLength(1)
    await laptop.act(() => laptop.sync().disableSync())
    await laptop.engine().idle()
    cloud.control.clearFaults()
    laptop = await laptop.restart()
    devices.push(laptop)
    await laptop.settle()
    expect(await laptop.texts()).toEqual(['ann 1', 'ann 2'])
    expect(accountOf(B).items).toHaveLength(2)
  })

  it('changes of one account waiting in the outbox are never replayed into another, and reach their own', async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    const board = await laptop.createPinboard('Work')
    const clip = await laptop.copy('ann at work')
    const doomed = await laptop.copy('ann deletes this')
    await laptop.settle()
    await until(() => accountOf(A).pinboards.length === 1)
    cloud.control.fail({ method: 'PUT', path: /^\/api\/(pinboards|items)\//, status: 503, times: 2 })
    cloud.control.fail({ method: 'DELETE', path: `/api/items/${doomed}`, status: 503, times: 1 })
    await laptop.act(() => laptop.graph.pinboards.usePinboardStore().updatePinboard(board.id, 'Work 2025'))
    await laptop.pin(clip, board.id)
    await laptop.act(() => laptop.graph.clipboard.useClipboardStore().deleteItem(doomed))
    await until(async () => (await laptop.core.outbox()).length === 3)
    // The clip went to A on its pinboard; only the three changes wait.
    await laptop.settle()
    expect(await laptop.pendingIds()).toEqual([])
    await laptop.signOut()
    cloud.control.clearRequests()

    await deskInB('bob 1')
    cloud.control.fail({ method: 'GET', path: '/api/sync/status', status: 503 })
    await laptop.signIn(B, 'passphrase of bob')
    await laptop.act(() => laptop.sync().triggerSync())
    await laptop.settle()
    expect(accountOf(B).pinboards).toEqual([])
    expect(accountOf(B).items.map((i) => i.id)).not.toContain(clip)
    expect(cloud.control.requests.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual([])
    await laptop.signOut()

    await laptop.signIn(A, 'passphrase of ann')
    expect(await laptop.core.outbox()).toEqual([])
    expect((await laptop.core.invoke<Pinboard | null>('get_pinboard', { id: board.id }))?.name).toBe('Work 2025')
    expect(accountOf(A).items.find((i) => i.id === clip)?.pinboard_id).toBe(board.id)
    expect(accountOf(A).items.map((i) => i.id)).not.toContain(doomed)
  })

  // A pinboard the device carried into both accounts: each account keeps
  // its own version, and a change made in one and not sent yet waits for it.
  it("a pinboard in two accounts takes each account's version there, and a change waiting for one never reaches the other", async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    const board = await laptop.createPinboard('Work')
    await laptop.settle()
    await laptop.signOut()
    await laptop.signIn(B, 'passphrase of bob')
    await laptop.settle()
    const desk = await deskInB()
    await desk.act(() => desk.graph.pinboards.usePinboardStore().updatePinboard(board.id, 'Work of bob'))
    await desk.settle()
    await laptop.signOut()
    await laptop.signIn(A, 'passphrase of ann')

    // Renamed in A while the service refuses it.
    cloud.control.fail({ method: 'PUT', path: `/api/pinboards/${board.id}`, status: 503, times: 1 })
    cloud.control.fail({ method: 'POST', path: '/api/pinboards', status: 503, times: 1 })
    cloud.control.clearRequests()
    await laptop.act(() => laptop.graph.pinboards.usePinboardStore().updatePinboard(board.id, 'Work of ann'))
    await until(() => cloud.control.requests.filter((r) => r.status === 503).length === 2)
    expect(await laptop.core.outbox()).toHaveLength(1)
    const named = async (d: PageDevice) => (await d.core.invoke<Pinboard | null>('get_pinboard', { id: board.id }))?.name
    const heldIn = (email: string) => (accountOf(email).pinboards as Array<{ id: string }>).filter((p) => p.id === board.id).length

    await laptop.signOut()
    await laptop.signIn(B, 'passphrase of bob')
    await laptop.settle()
    expect(await named(laptop)).toBe('Work of bob')
    await desk.act(() => desk.sync().triggerSync())
    expect(await named(desk)).toBe('Work of bob')

    await laptop.signOut()
    await laptop.signIn(A, 'passphrase of ann')
    await laptop.settle()
    expect(await named(laptop)).toBe('Work of ann')
    expect(await laptop.core.outbox()).toEqual([])
    expect(heldIn(A)).toBe(1)
    await desk.act(() => desk.sync().triggerSync())
    expect(await named(desk)).toBe('Work of bob')
  })

  it('a picture copied here keeps its file in the next account when another device took it there without the file', async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    const picture = (await laptop.core.copy({ png: pngPicture(7) }))!
    await laptop.settle()
    const desk = await device('desk')
    await desk.signIn(A, 'passphrase of ann')
    await until(async () => !!(await desk.item(picture))?.image_path)
    // The desk fills the empty account B with what it holds; the upload of
    // the picture's file is refused, and the desk leaves before its retry.
    await desk.signOut()
    cloud.control.fail({ path: /^\/api\/storage\//, status: 429, times: 100 })
    await desk.signIn(B, 'passphrase of bob')
    expect(accountOf(B).items.map((i) => i.id)).toContain(picture)
    await desk.signOut()
    cloud.control.clearFaults()
    expect(Object.keys(accountOf(B).files)).not.toContain(picture)

    await laptop.signOut()
    expect(await laptop.signIn(B, 'passphrase of bob')).toBe('done')
    await laptop.settle()
    const kept = await laptop.item(picture)
    expect(kept?.image_path).toBeTruthy()
    expect(await laptop.core.invoke<number>('get_file_size', { path: kept!.image_path })).toBeGreaterThan(0)
    expect(Object.keys(accountOf(B).files)).toContain(picture)
  })

  it("a picture copied here goes with the account it was synced to when the next one does not hold it, also when the first sync stops", async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    const picture = (await laptop.core.copy({ png: pngPicture(8) }))!
    await laptop.settle()
    await laptop.signOut()

    await deskInB('bob 1')
    cloud.control.fail({ method: 'GET', path: '/api/sync', status: 503 })
    expect(await laptop.signIn(B, 'passphrase of bob')).toBe('failed')
    // Left here, the user could change it and send it to B.
    expect(await laptop.item(picture)).toBeNull()
    await laptop.act(() => laptop.sync().triggerSync())
    await laptop.settle()
    expect(await laptop.texts()).toContain('bob 1')
    expect(accountOf(B).items.map((i) => i.id)).not.toContain(picture)
  })
})

// A laptop that sent "one" and "two" under the old key, started again after
// the desk replaced the key and copied `deskClips` under the new one.
async function replacedWhileAway(deskClips: string[]): Promise<{ laptop: PageDevice; desk: PageDevice }> {
  const first = await device('laptop')
  await first.signIn(A, 'old passphrase of ann')
  await first.copy('one')
  await first.copy('two')
  await first.settle()
  await first.act(() => first.sync().disableSync())

  const desk = await device('desk')
  await desk.forgotPassphrase(A, 'new passphrase of ann')
  for (const text of deskClips) await desk.copy(text)
  await desk.settle()
  const laptop = await first.restart()
  devices.push(laptop)
  return { laptop, desk }
}

describe('signing out', { timeout: 60_000 }, () => {
  // What the history holds of the account once the user signed out: only
  // what a later sign-in needs to send what the user did.
  async function accountTraces(d: PageDevice, kcv: string): Promise<string[]> {
    const rows = await d.core.invoke<Array<{ key: string; value: string }>>('sync_state_list', { list: 'settled_deletions' })
    const found: string[] = rows.map((r) => `settled deletion ${r.key}`)
    for (const key of ['sync_account', 'last_sync_timestamp', 'sync_joined', 'sync_join_upload']) {
      const value = await d.core.invoke<string | null>('get_setting', { key })
      if (value && value !== '0' && key !== 'sync_joined') found.push(`${key} = ${value}`)
      if (value?.includes(kcv)) found.push(`${key} holds the key check value`)
    }
    return found
  }

  it('leaves the changes still to send and nothing else of the account, and sends them at the next sign-in', async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'passphrase of ann')
    const kcv = (await laptop.act(() => laptop.engine()['deps'].keyCheckValue?.())) as string
    expect(kcv).toBeTruthy()
    const board = await laptop.createPinboard('Work')
    const deleted = await laptop.copy('deleted before signing out')
    await laptop.settle()
    await laptop.act(() => laptop.graph.clipboard.useClipboardStore().deleteItem(deleted))
    await laptop.settle()
    cloud.control.fail({ method: 'PUT', path: /^\/api\/pinboards\//, status: 503, times: 1 })
    cloud.control.fail({ method: 'POST', path: '/api/pinboards', status: 503, times: 1 })
    cloud.control.clearRequests()
    await laptop.act(() => laptop.graph.pinboards.usePinboardStore().updatePinboard(board.id, 'Work 2026'))
    await until(() => cloud.control.requests.filter((r) => r.status === 503).length === 2)
    expect(await laptop.core.outbox()).toHaveLength(1)

    await laptop.signOut()
    expect(await accountTraces(laptop, kcv)).toEqual([])
    expect((await laptop.core.outbox()).map((op) => op.kind)).toEqual(['pinboard_upsert'])

    await laptop.signIn(A, 'passphrase of ann')
    await laptop.settle()
    expect(accountOf(A).pinboards).toHaveLength(1)
    expect(await laptop.core.outbox()).toEqual([])
    expect((await laptop.core.invoke<Pinboard | null>('get_pinboard', { id: board.id }))?.name).toBe('Work 2026')
  })
})

describe("the account's key replaced from another device", { timeout: 60_000 }, () => {
  it('a device running with the old key sends nothing under it, stops, and keeps its clips', async () => {
    const laptop = await device('laptop')
    await laptop.signIn(A, 'old passphrase of ann')
    const before = await laptop.copy('before the reset')
    await laptop.settle()

    const desk = await device('desk')
    expect(await desk.forgotPassphrase(A, 'new passphrase of ann')).toBe('done')
    const after = await laptop.copy('after the reset')
    await laptop.settle()

    expect(accountOf(A).items.map((i) => i.id)).not.toContain(after)
    await until(() => laptop.auth().keyMismatch)
    expect(laptop.sync().enabled).toBe(false)
    expect(await laptop.item(before)).not.toBeNull()
    expect(await laptop.pendingIds()).toEqual([after])
  })

  it.each([
    ['the account as the replacement left it', []],
    ['an account the other device has used since', ['from the desk']],
  ])("the new key entered after a mismatch sends this device's clips under it into %s", async (_case, deskClips) => {
    const { laptop, desk } = await replacedWhileAway(deskClips)
    expect(laptop.auth().keyMismatch).toBe(true)
    expect(await laptop.texts()).toEqual(['one', 'two'])

    await laptop.enterKey('new passphrase of ann')
    const all = [...deskClips, 'one', 'two'].sort()
    expect(await laptop.texts()).toEqual(all)
    expect(accountOf(A).items).toHaveLength(all.length)
    await desk.act(() => desk.sync().triggerSync())
    expect(await desk.texts()).toEqual(all)
  })

  it('the clips the new key sends again stay here while their push is refused, and reach the account when sync tries again', async () => {
    const { laptop } = await replacedWhileAway(['from the desk'])

    cloud.control.fail({ method: 'POST', path: '/api/sync/push', status: 429, times: 1 })
    await laptop.enterKey('new passphrase of ann')
    expect(laptop.sync().error).toContain('2 item(s) could not be sent to your account')
    expect(await laptop.texts()).toEqual(expect.arrayContaining(['one', 'two']))
    // The minute's pull would take the replacement's deletions to them.
    await laptop.act(() => laptop.engine().pullChanges())
    expect(await laptop.texts()).toEqual(expect.arrayContaining(['one', 'two']))

    await laptop.act(() => laptop.sync().triggerSync())
    const all = ['from the desk', 'one', 'two']
    expect(laptop.sync().error).toBeNull()
    expect(await laptop.texts()).toEqual(all)
    expect(accountOf(A).items).toHaveLength(all.length)
  })

  // The replacement deletes everything the account held; each device's join
  // afterwards sends what the sync limits let through. What they leave out
  // is not the user's deletion and stays where it is.
  it('keeps the clips the sync limits leave out on every device, as only on that device', async () => {
    const limits: [number, number] = [3, 1]
    const laptop = await device('laptop', limits)
    await laptop.signIn(A, 'old passphrase of ann')
    const clips = ['one', 'two', 'three', 'four', 'five', 'six']
    for (const text of clips) await laptop.copy(text)
    await laptop.settle()
    const desk = await device('desk', limits)
    await desk.signIn(A, 'old passphrase of ann')
    const all = [...clips].sort()
    expect(await desk.texts()).toEqual(all)
    await desk.signOut()

    expect(await desk.forgotPassphrase(A, 'new passphrase of ann')).toBe('done')
    expect(await desk.texts()).toEqual(all)
    const sent = new Set(accountOf(A).items.map((i) => i.id))
    expect(sent.size).toBe(3)
    const left = (await desk.itemIds()).filter((id) => !sent.has(id))
    expect([...desk.sync().oversizedItemIds].sort()).toEqual(left.sort())
    await laptop.act(() => laptop.sync().triggerSync())
    await until(() => laptop.auth().keyMismatch)
    await laptop.enterKey('new passphrase of ann')
    await laptop.settle()
    await desk.act(() => desk.sync().triggerSync())
    const held = new Set(accountOf(A).items.map((i) => i.id))
    for (const d of [laptop, desk]) {
      expect(await d.texts()).toEqual(all)
      // What the account lacks is shown as staying here.
      const stays = (await d.itemIds()).filter((id) => !held.has(id))
      for (const id of stays) expect(d.sync().oversizedItemIds).toContain(id)
    }
  })
})
