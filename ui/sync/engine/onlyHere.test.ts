// @vitest-environment node
// What a card says about a clip staying on this device is true: it says so
// for a clip the account does not hold, and only for that one, as the sync
// store hands the card the engine's news. Two devices (the real core each)
// on one account of the loopback cloud fake.
import { describe, expect, it } from 'vitest'
import { availability, warningLine } from '../../history/format/cardFields'
import { pngPicture, type SimulatedDevice } from '../../tests/doubles/simulatedDevice'
import { pull, push, useSyncAccount } from '../../tests/doubles/syncAccount'

const account = useSyncAccount()
const LIMIT = 8 * 1024

// What the device's card says of the item: "… only on this device", or nothing.
async function saysOnlyHere(d: SimulatedDevice, id: string): Promise<boolean> {
  const item = await d.item(id)
  if (!item) throw new Error(`${d.name} holds no ${id}`)
  const shown = availability(item, { uploadLimit: LIMIT, oversizedIds: [...d.onlyHere], currentDeviceId: d.id })
  return shown.oversized && warningLine(shown).includes('only on this device')
}

describe('the card of a clip', () => {
  it('says it is only on this device exactly while the account does not hold it', async () => {
    const a = await account.device('a', { uploadSizeLimit: LIMIT })
    const b = await account.device('b', { uploadSizeLimit: LIMIT })
    const large = await a.copyImage(pngPicture(7, 64, 64))
    const files = await a.copyFiles([
      a.writeFile('Documents/one.txt', new TextEncoder().encode('one')),
      a.writeFile('Documents/two.txt', new TextEncoder().encode('two')),
    ])
    await push(a)
    await pull(b)
    // The picture's record travels without its file: it is not only here.
    expect(account.held().items.map((i) => i.id)).toContain(large)
    expect(await saysOnlyHere(a, large)).toBe(false)
    // Several files in one never travel.
    expect(account.held().items.map((i) => i.id)).not.toContain(files)
    expect(await saysOnlyHere(a, files)).toBe(true)

    // Deleted, it is no longer marked anywhere.
    await a.deleteItem(files)
    expect(a.onlyHere.has(files)).toBe(false)
  })
})
