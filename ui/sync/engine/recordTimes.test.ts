// @vitest-environment node
// The times of pulled records against the real core: what the codec takes,
// the core holds, and the reverse. A record at the codec's last second is
// stored as it came and pushed back with the same time; one past it is
// refused with its reason, and the rest of the page is kept. A broken or
// hostile service sends any integer: records from 2262-04-12 on once came
// through and wrapped into the 1600s in the core's 64-bit nanoseconds, were
// shown so, and went back with a negative time that every device refused.
import { describe, expect, it, vi } from 'vitest'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { joinArgs } from '../../platform/logger'
import { pull, push, USER, useSyncAccount } from '../../tests/doubles/syncAccount'
import { encodeItem, encodePinboard, LAST_SECOND } from '../codec/syncCodec'

const account = useSyncAccount()

const OTHER_DEVICE = '00000000-0000-4000-8000-00000000000b'
const IN_TIME = Date.UTC(2026, 0, 1) / 1000

// Records as the service hands them out, with the time it chose.
async function itemRecord(text: string, createdAt: number) {
  const item: ClipboardItem = {
    id: crypto.randomUUID(),
    content_type: 'text',
    content_text: text,
    created_at: '2026-01-01T00:00:00Z',
    is_favorite: false,
  }
  return { ...(await encodeItem(item, OTHER_DEVICE)), created_at: createdAt }
}

async function pinboardRecord(name: string, createdAt: number) {
  const board: Pinboard = { id: crypto.randomUUID(), name, icon: null, position: 0, created_at: '2026-01-01T00:00:00Z' }
  return { ...(await encodePinboard(board)), created_at: createdAt }
}

// The core's JSON form of a whole second.
const coreTime = (seconds: number) => new Date(seconds * 1000).toISOString().replace('.000Z', 'Z')

describe('the times of pulled records', { timeout: 30_000 }, () => {
  it("a record at the codec's last second is held by the core and goes back with the same time", async () => {
    expect(coreTime(LAST_SECOND)).toBe('2262-04-11T23:47:16Z')
    const item = await itemRecord('far ahead', LAST_SECOND)
    const board = await pinboardRecord('Far ahead', LAST_SECOND)
    account.cloud.control.seedAccount(USER, { items: [item], pinboards: [board] })
    const b = await account.device('b')
    await pull(b)
    expect((await b.item(item.id))?.created_at).toBe(coreTime(LAST_SECOND))
    expect((await b.pinboards()).find((p) => p.id === board.id)?.created_at).toBe(coreTime(LAST_SECOND))

    await b.toggleFavorite(item.id)
    await b.renamePinboard(board.id, 'Renamed')
    await push(b)
    const held = account.held()
    expect(held.items.find((i) => i.id === item.id)).toMatchObject({ is_favorite: true, created_at: LAST_SECOND })
    expect(held.pinboards.find((p) => p.id === board.id)).toMatchObject({ created_at: LAST_SECOND })
  })

  it.each([
    ['one second past the last', LAST_SECOND + 1],
    ['the first day past the core', Date.UTC(2262, 3, 12) / 1000],
    ['the last second of year 9999', Date.UTC(9999, 11, 31, 23, 59, 59) / 1000],
  ])('a record at %s is refused with its reason, and the rest of the page is kept', async (_when, seconds) => {
    const late = await itemRecord('too late', seconds)
    const lateBoard = await pinboardRecord('Too late', seconds)
    const fine = await itemRecord('in time', IN_TIME)
    account.cloud.control.seedAccount(USER, { items: [late, fine], pinboards: [lateBoard] })
    const b = await account.device('b')
    await pull(b)

    expect(await b.item(late.id)).toBeNull()
    expect((await b.pinboards()).map((p) => p.id)).not.toContain(lateBoard.id)
    expect((await b.item(fine.id))?.created_at).toBe(coreTime(IN_TIME))
    // What the page's logger makes of the engine's lines.
    const logged = vi.mocked(console.error).mock.calls.map((args) => joinArgs(args))
    expect(logged).toContainEqual(
      expect.stringContaining(`Failed to process item: ${late.id} MalformedRecordError: Malformed item record: created_at`),
    )
    expect(logged).toContainEqual(
      expect.stringContaining(
        `Failed to process pinboard: ${lateBoard.id} MalformedRecordError: Malformed pinboard record: created_at`,
      ),
    )
  })
})
