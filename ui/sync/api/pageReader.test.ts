// The streaming reader of pull pages: what it keeps of a page equals what
// the JSON reader makes of it, however the reply is cut into chunks, and
// a page over its bounds leaves records out instead of failing.
import { describe, expect, it } from 'vitest'
import { pageRecordKey, readPage, ReplyOverBound } from './pageReader'

function stream(text: string, chunk: number): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text)
  let at = 0
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close()
      controller.enqueue(bytes.slice(at, at + chunk))
      at += chunk
    },
  })
}

const wide = { pageChars: 1 << 20, recordChars: 1 << 20 }
const read = (text: string, chunk = 1, bounds = wide, skip: Set<string> = new Set()) =>
  readPage(stream(text, chunk), bounds, skip)

const item = (id: string, content: string, extra: Record<string, unknown> = {}) => ({
  id,
  device_id: 'd',
  content_type: 'text',
  encrypted_content: content,
  content_hash: 'h',
  has_image: false,
  created_at: 1,
  pinboard_id: null,
  is_favorite: false,
  ...extra,
})

describe('reading a page as it streams', () => {
  it.each([
    [
      'an ordinary page',
      {
        items: [item('a', 'x')],
        pinboards: [{ id: 'p', encrypted_name: 'n', icon: null, position: -2.5e3 }],
        deleted_item_ids: ['z'],
        deleted_pinboard_ids: [],
        has_more: true,
        sync_timestamp: 42,
      },
    ],
    [
      'escapes and text beyond ASCII',
      {
        items: [item('é"\\/\n\t\u0001', 'ü😀\u2028', { nested: { deep: [1, [2, { k: 'v' }]] } })],
        has_more: false,
        sync_timestamp: 0,
      },
    ],
    ['empty lists and objects', { items: [], pinboards: [], deleted_item_ids: [], sync_timestamp: 1, has_more: false }],
  ])('keeps %s as the JSON reader does, in chunks of any size', async (_name, page) => {
    const text = JSON.stringify(page, null, 1).replace('"d"', '"\\u0064"')
    for (const chunk of [1, 3, 7, 4096]) {
      expect((await read(text, chunk)).page).toEqual(JSON.parse(text))
    }
  })

  it('drops what a page carries besides its own fields', async () => {
    const { page } = await read(JSON.stringify({ sync_timestamp: 3, news: { a: ['x'.repeat(5000)] }, has_more: false }), 64, {
      pageChars: 100,
      recordChars: 100,
    })
    expect(page).toEqual({ sync_timestamp: 3, has_more: false })
  })

  it.each([
    ['cut short', '{"items":[{"id":"a"'],
    ['a trailing comma', '{"items":[1,],"sync_timestamp":1}'],
    ['a bad escape', '{"items":["\\x"],"sync_timestamp":1}'],
    ['a bare word', '{"has_more":yes}'],
    ['a raw line break in a text', '{"items":["a\nb"]}'],
    ['two values', '{"sync_timestamp":1} {}'],
  ])('fails on %s as the JSON reader does', async (_name, text) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError)
    await expect(read(text)).rejects.toThrow(SyntaxError)
  })

  it('marks lists of the wrong shape so that the page is refused, and reads a reply that is no object as none', async () => {
    expect((await read('{"items":{"id":"a"},"deleted_item_ids":"z","sync_timestamp":1}')).page).toMatchObject({
      items: false,
      deleted_item_ids: 'z',
    })
    expect((await read('[1,2]')).page).toBeNull()
  })
})

describe('a page over its bounds', () => {
  const bounds = { pageChars: 2000, recordChars: 1000 }
  const records = ['a', 'b', 'c', 'd', 'e'].map((id) => item(id, id.repeat(700)))

  it('keeps what fits, at least one record, and counts the rest as deferred', async () => {
    const text = JSON.stringify({ items: records, deleted_item_ids: ['z'], has_more: false, sync_timestamp: 9 })
    const first = await read(text, 512, bounds)
    expect((first.page!.items as { id: string }[]).map((r) => r.id)).toEqual(['a', 'b'])
    expect(first).toMatchObject({ deferred: 3, refusedItemIds: [] })
    expect(first.page).toMatchObject({ deleted_item_ids: ['z'], sync_timestamp: 9 })

    const applied = new Set((first.page!.items as unknown[]).map((r) => pageRecordKey('item', r)))
    const second = await read(text, 512, bounds, applied)
    expect((second.page!.items as { id: string }[]).map((r) => r.id)).toEqual(['c', 'd'])

    const one = await read(text, 512, { pageChars: 10, recordChars: 1000 })
    expect((one.page!.items as { id: string }[]).map((r) => r.id)).toEqual(['a'])
  })

  it('names an item over the record bound without keeping it, wherever its id stands', async () => {
    const big = { encrypted_content: 'q'.repeat(5000), id: 'big' }
    const many = item('many', 'm', { extra: Array.from({ length: 400 }, (_, n) => n) })
    const board = { id: 'p', encrypted_name: 'n'.repeat(3000) }
    const text = JSON.stringify({ items: [records[0], big, many], pinboards: [board], sync_timestamp: 2 })
    const { page, refusedItemIds } = await read(text, 100, bounds)
    expect((page!.items as { id: string }[]).map((r) => r.id)).toEqual(['a'])
    expect(page!.pinboards).toEqual([])
    expect(refusedItemIds).toEqual(['big', 'many'])
  })

  it('takes a newer version of an applied record in its place', async () => {
    const applied = new Set([pageRecordKey('item', records[0])])
    const newer = { ...records[0], encrypted_content: 'A'.repeat(700) }
    const { page } = await read(JSON.stringify({ items: [newer], sync_timestamp: 1 }), 512, bounds, applied)
    expect(page!.items).toEqual([newer])
  })

  it('refuses a page whose ids alone are over the bound', async () => {
    const ids = Array.from({ length: 200 }, (_, n) => `id-${n}`)
    const text = JSON.stringify({ deleted_item_ids: ids, sync_timestamp: 1 })
    await expect(read(text, 512, { pageChars: 500, recordChars: 500 })).rejects.toThrow(ReplyOverBound)
  })
})
