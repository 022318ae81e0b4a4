// @vitest-environment node
// A device joining an account in use replaces its copy of the account's
// data, and only that: a clip copied while the join drops the old copy is
// kept and sent.
import { describe, expect, it } from 'vitest'
import { push, useSyncAccount } from '../../tests/doubles/syncAccount'

const account = useSyncAccount()

describe('joining an account in use', () => {
  it('keeps and sends a clip copied while it drops the local copy of the account', async () => {
    const a = await account.device('a')
    const theirs = await a.copyText('in the account')
    await push(a)

    const b = await account.device('b', { syncOff: true })
    const old = await b.copyText('an old synced copy')
    await b.core.invoke('mark_item_synced', { id: old })
    await b.start()
    let copied: string | null = null
    // The history was read; the pinboards are read next.
    b.faults.before = async (command) => {
      if (command !== 'get_pinboards' || copied) return
      copied = await b.copyText('copied during the join')
    }
    await b.fullSync()
    b.faults.before = null
    await b.engine.idle()

    expect(copied).not.toBeNull()
    expect((await b.item(copied!))?.content_text).toBe('copied during the join')
    expect(account.held().items.map((i) => i.id).sort()).toEqual([theirs, copied!].sort())
    expect((await b.snapshot()).items.map((i) => i.id).sort()).toEqual([theirs, copied!].sort())
  })
})
