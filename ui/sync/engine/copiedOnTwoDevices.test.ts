// @vitest-environment node
// One clip copied on two devices is one item everywhere: the newest copy
// decides its place in every history, and the formatting of a rich text
// copy stays with it, also where the same text was copied plain. Two
// devices (the real core each) on one account of the loopback cloud fake.
import { describe, expect, it } from 'vitest'
import type { ClipboardItem } from '../../history/stores/types'
import { pull, push, useSyncAccount } from '../../tests/doubles/syncAccount'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'

const account = useSyncAccount()

async function history(d: SimulatedDevice): Promise<string[]> {
  const items = await d.core.invoke<ClipboardItem[]>('get_clipboard_history', { limit: 100, offset: 0 })
  return items.map((i) => i.content_text ?? '')
}

async function settle(...devices: SimulatedDevice[]): Promise<void> {
  for (let turn = 0; turn < 3; turn++) {
    for (const d of devices) {
      await push(d)
      await pull(d)
    }
  }
}

const RTF = '{\\rtf1\\ansi the {\\b plan}\\par}'

describe('a clip copied on two devices', () => {
  it('stays where the newest copy put it when the older copy is changed', async () => {
    // b's clock runs ahead, so its copies are minutes after a's.
    let ahead = 0
    const a = await account.device('a')
    const b = await account.device('b', { clock: () => Date.now() + ahead })
    const plan = await a.copyText('the plan')
    await settle(a, b)
    ahead = 10 * 60_000
    await b.copyText('groceries')
    ahead = 20 * 60_000
    await b.copyText('the plan')
    await push(b)
    expect(await history(b)).toEqual(['the plan', 'groceries'])

    // a titles its copy, made before b's, before it hears of b's.
    await a.setTitle(plan, 'Plan')
    await settle(a, b)
    for (const d of [a, b]) expect(await history(d)).toEqual(['the plan', 'groceries'])
    // The title and b's copy were made without either device seeing the
    // other's: either may stand, the same on both.
    expect((await b.item(plan))?.title).toBe((await a.item(plan))?.title)
  })

  it('keeps the formatting of the rich text copy everywhere, also through a Full resync', async () => {
    const a = await account.device('a')
    const b = await account.device('b')
    const rich = await a.copyRichText('the plan', RTF)
    await push(a)
    await b.copyText('the plan')
    await settle(b, a)
    for (const d of [a, b]) {
      const item = await d.item(rich)
      expect(item?.rtf_data).toBeTruthy()
      expect(item?.markdown_cache).toContain('**plan**')
    }

    await a.fullSync()
    expect((await a.item(rich))?.markdown_cache).toContain('**plan**')
  })
})

