import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { ClipboardItem } from '../../history/stores/types'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import type { EncryptedItem, EncryptedPinboard } from '../api/types'
import { bytesToBase64, keyManager, KeyManager } from '../crypto'
import {
  decodeItem,
  decodePinboard,
  encodeItem,
  encodePinboard,
  ITEM_PAYLOAD_MAX_BYTES,
  itemPayloadFits,
  LAST_SECOND,
  MARKDOWN_MAX_CHARS,
  MalformedRecordError,
  sha256Hex,
} from './syncCodec'

declare const Buffer: { from(bytes: Uint8Array): { toString(encoding: 'base64'): string } }

const ITEM_ID = '0b6e3c9a-5d1f-4f7e-9c2a-1e8d7b6a5c4f'
const DEVICE_ID = '7f3e2d1c-0b9a-4876-a543-210fedcba987'
const BOARD_ID = 'c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f'
const KEY_BASE64 = bytesToBase64(Uint8Array.from({ length: 32 }, (_, i) => i))

let core: FakeCore
beforeAll(async () => {
  core = installFakeCore({ get_encryption_key_from_keychain: () => KEY_BASE64 })
  expect(await keyManager.loadKeyFromKeychain()).toBe(true)
})
afterAll(() => removeFakeCore())
beforeEach(() => {
  core.calls.length = 0
  core.on('generate_thumbnail_for_file', () => 'R0VO')
})

function item(fields: Partial<ClipboardItem>): ClipboardItem {
  return { id: ITEM_ID, content_type: 'text', created_at: '2024-02-29T12:34:56.999Z', is_favorite: false, ...fields }
}

async function payloadOf(record: EncryptedItem): Promise<Record<string, unknown>> {
  return keyManager.decryptJson(record.encrypted_content)
}

// A pulled record made by hand, as another device or a hostile service could send it.
async function pulled(fields: Record<string, unknown>, payload: unknown = { text: 'hi' }): Promise<EncryptedItem> {
  return {
    id: ITEM_ID,
    device_id: DEVICE_ID,
    content_type: 'text',
    encrypted_content: await keyManager.encryptJson(payload),
    content_hash: await sha256Hex('hi'),
    has_image: false,
    created_at: 1_700_000_000,
    ...fields,
  } as EncryptedItem
}

// The images folder lies inside ".tandrell": a "." in a folder is not an extension.
const IMAGES = '/h/.tandrell/images'
const picture = { content_type: 'image', content_text: 'Image' } as const

describe('encoding an item', () => {
  it('keeps the texts inside and only what the service needs outside', async () => {
    const record = await encodeItem(
      item({
        content_text: 'secret text',
        title: 'Note',
        rtf_data: 'e1xydGY=',
        is_favorite: true,
        pinboard_id: BOARD_ID,
        title_changed_at: 1_709_210_096_123,
      }),
      DEVICE_ID,
    )
    expect(record).toEqual({
      id: ITEM_ID,
      device_id: DEVICE_ID,
      content_type: 'text',
      encrypted_content: expect.any(String),
      content_hash: await sha256Hex('secret text'),
      has_image: false,
      created_at: 1_709_210_096,
      pinboard_id: BOARD_ID,
      is_favorite: true,
    })
    expect(JSON.stringify(record)).not.toContain('secret')
    expect(await payloadOf(record)).toEqual({
      text: 'secret text',
      title: 'Note',
      thumbnail: null,
      file_ext: null,
      file_size: null,
      rtf_data: 'e1xydGY=',
      // A field never changed says so: no time is how an older version sends.
      title_changed_at: 1_709_210_096_123,
      favorite_changed_at: 0,
      pinboard_changed_at: 0,
    })
    expect('pinboard_id' in (await encodeItem(item({ content_text: 'x' }), DEVICE_ID))).toBe(false)
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
  })

  it.each([
    // what, item fields, hashed text, has_image, file_ext
    ['a text hashes its text', { content_text: 'hello' }, 'hello', false, null],
    ['a picture hashes its word, like every picture', { ...picture, image_path: `${IMAGES}/a1.PNG` }, 'Image', true, 'png'],
    ['a stored file without "." has no extension', { ...picture, image_path: `${IMAGES}/a1` }, 'Image', true, null],
    ['a picture without a stored file is still a png', picture, 'Image', true, 'png'],
    ['an item without text hashes its path', { content_type: 'files', image_path: `${IMAGES}/r.Tar.GZ` }, `${IMAGES}/r.Tar.GZ`, true, 'gz'],
    ['an item with neither hashes the empty text', {}, '', false, null],
  ] as const)('%s', async (_what, fields, hashed, hasImage, ext) => {
    const record = await encodeItem(item(fields as Partial<ClipboardItem>), DEVICE_ID)
    expect(record.content_hash).toBe(await sha256Hex(hashed))
    expect(record.has_image).toBe(hasImage)
    expect((await payloadOf(record)).file_ext).toBe(ext)
  })

  it('sends a thumbnail within the limit, regenerates a larger one from the stored file, drops it otherwise', async () => {
    const small = 'A'.repeat(50_000)
    const large = 'A'.repeat(60_000)
    const thumbOf = async (fields: Partial<ClipboardItem>) => (await payloadOf(await encodeItem(item(fields), DEVICE_ID))).thumbnail
    expect(await thumbOf({ thumbnail_base64: small })).toBe(small)
    expect(await thumbOf({ thumbnail_base64: large, image_path: `${IMAGES}/p.png` })).toBe('R0VO')
    expect(core.called('generate_thumbnail_for_file')).toEqual([{ path: `${IMAGES}/p.png` }])
    expect(await thumbOf({ thumbnail_base64: large })).toBeNull()
    core.on('generate_thumbnail_for_file', () => {
      throw 'no thumbnail'
    })
    expect(await thumbOf({ thumbnail_base64: large, image_path: `${IMAGES}/p.png` })).toBeNull()
    expect((await payloadOf(await encodeItem(item({ rtf_data: 'A'.repeat(1_000_004) }), DEVICE_ID))).rtf_data).toBeNull()
  })
})

describe('decoding a pulled item', () => {
  it('gives back the item with this device’s own fields empty', async () => {
    const local = item({
      content_text: 'hello',
      title: 'Greeting',
      thumbnail_base64: 'R0VO',
      file_size: 12,
      rtf_data: 'e1xydGY=',
      is_favorite: true,
      pinboard_id: BOARD_ID,
      source_app: 'Editor',
      image_path: `${IMAGES}/x.txt`,
      content_subtype: 'plain',
      favorite_changed_at: 1_709_210_096_123,
    })
    const { item: back, fileExt } = await decodeItem(await encodeItem(local, DEVICE_ID))
    expect(back).toEqual({
      id: ITEM_ID,
      device_id: DEVICE_ID,
      content_type: 'text',
      content_text: 'hello',
      thumbnail_base64: 'R0VO',
      image_path: null,
      source_app: null,
      source_app_icon: null,
      created_at: '2024-02-29T12:34:56.000Z',
      pinboard_id: BOARD_ID,
      is_favorite: true,
      title: 'Greeting',
      file_size: 12,
      rtf_data: 'e1xydGY=',
      title_changed_at: 0,
      favorite_changed_at: 1_709_210_096_123,
      pinboard_changed_at: 0,
    })
    expect(fileExt).toBe('txt')
    // An older version's record has no change times; times that are not
    // whole milliseconds a number holds exactly count as none.
    for (const at of [undefined, -1, 1.5, 2 ** 53, '5']) {
      const { item: old } = await decodeItem(await pulled({}, { text: 'x', title_changed_at: at }))
      expect('title_changed_at' in old).toBe(false)
    }
    expect((await decodeItem(await pulled({ created_at: 0 }))).item.created_at).toBe('1970-01-01T00:00:00.000Z')
  })

  it.each([
    ['a file list without attachment', 'files', false],
    ['a file list with attachment', 'documents', true],
  ])('keeps only the file names of %s', async (_what, kind, hasImage) => {
    const text = JSON.stringify(['C:\\Users\\ann\\Q3 report.docx', '/home/bob/.ssh/id_ed25519'])
    const { item: back } = await decodeItem(await pulled({ content_type: kind, has_image: hasImage }, { text }))
    expect(back.content_text).toBe('["Q3 report.docx","id_ed25519"]')
    expect(back.image_path).toBeNull()
  })

  // Keeping such a text as it came would hand this device's /etc/passwd to
  // whatever the card is dragged onto.
  it.each([
    ['a list holding a non-text', '["/etc/passwd", 0]'],
    ['a list holding null', '[null, "/etc/passwd"]'],
    ['a bare path', '/etc/passwd'],
    ['an object', '{"a":"/x"}'],
    ['a nested list', '[["/etc/passwd"]]'],
  ])('refuses a file kind whose text is %s', async (_what, text) => {
    for (const kind of ['files', 'audio', 'documents']) {
      await expect(decodeItem(await pulled({ content_type: kind }, { text }))).rejects.toBeInstanceOf(MalformedRecordError)
    }
  })

  it('keeps a text item’s paths as they are', async () => {
    expect((await decodeItem(await pulled({}, { text: '["/a/b"]' }))).item.content_text).toBe('["/a/b"]')
  })

  // 16 MiB of text to seal and read back: seconds on a busy machine.
  it('takes back the largest record the sender lets through, and refuses what it keeps', { timeout: 60_000 }, async () => {
    // The payload's JSON around the text, so the text fills it to the byte.
    const wrapper = JSON.stringify({ text: '' }).length
    const text = 'x'.repeat(ITEM_PAYLOAD_MAX_BYTES - wrapper)
    // Sealed as the key manager seals it; Node's own base64 (the tests run in
    // Node) writes the same text as the page's, many times faster for 16 MiB.
    const sealed = await keyManager.encryptBytes(new TextEncoder().encode(JSON.stringify({ text })))
    const largest = await pulled({ encrypted_content: Buffer.from(sealed).toString('base64') })
    expect(itemPayloadFits(largest.encrypted_content)).toBe(true)
    expect((await decodeItem(largest)).item.content_text).toBe(text)
    // One more base64 quantum: kept by the sender, refused by a peer.
    const over = { ...largest, encrypted_content: `AAAA${largest.encrypted_content}` }
    expect(itemPayloadFits(over.encrypted_content)).toBe(false)
    await expect(decodeItem(over)).rejects.toBeInstanceOf(MalformedRecordError)
  })

  const huge = 'A'.repeat(Math.ceil((ITEM_PAYLOAD_MAX_BYTES + 28) / 3) * 4 + 4)
  it.each<[string, Record<string, unknown>]>([
    ['an id that could name another endpoint', { id: '../me' }],
    ['an id that is not text', { id: 5 }],
    ['an unknown kind', { content_type: 'exe' }],
    ['no encrypted content', { encrypted_content: undefined }],
    ['encrypted content in another base64 spelling', { encrypted_content: 'QR==' + 'A'.repeat(40) }],
    ['encrypted content shorter than nonce and tag', { encrypted_content: bytesToBase64(new Uint8Array(27)) }],
    ['encrypted content past the size bound', { encrypted_content: huge }],
    ['a hash that is not 64 hex digits', { content_hash: 'ABC' }],
    ['a flag that is not a bool', { has_image: 'yes' }],
    ['a favourite that is not a bool', { is_favorite: 'true' }],
    ['a negative time', { created_at: -1 }],
    ['a fractional time', { created_at: 1.5 }],
    ['a time past the last second the core holds', { created_at: LAST_SECOND + 1 }],
    ['a time in year 9999', { created_at: 253_402_300_799 }],
    ['a time as text', { created_at: '0' }],
    ['a pinboard id that is not a UUID', { pinboard_id: '../x' }],
  ])('refuses %s', async (_what, fields) => {
    const record = await pulled(fields)
    for (const [k, v] of Object.entries(fields)) if (v === undefined) delete (record as unknown as Record<string, unknown>)[k]
    await expect(decodeItem(record)).rejects.toBeInstanceOf(MalformedRecordError)
  })

  it.each<[string, unknown]>([
    ['a payload that is a list', ['hi']],
    ['a payload that is text', 'hi'],
    ['a text that is a number', { text: 42 }],
  ])('refuses %s', async (_what, payload) => {
    await expect(decodeItem(await pulled({}, payload))).rejects.toBeInstanceOf(MalformedRecordError)
  })

  it('drops malformed extras of the payload and keeps the item', async () => {
    const { item: back, fileExt } = await decodeItem(
      await pulled({ device_id: 'not-a-uuid' }, {
        text: 'hi',
        title: 7,
        thumbnail: 'not base64!',
        file_ext: '../../bin/sh',
        file_size: -1,
        rtf_data: 'QR==',
      }),
    )
    expect(back).toMatchObject({ content_text: 'hi', device_id: null, title: null, thumbnail_base64: null, file_size: null, rtf_data: null })
    expect(fileExt).toBeNull()
    const icon = await decodeItem(await pulled({ content_type: 'link' }, { text: 'https://a.example', thumbnail: 'icon:R0VO' }))
    expect(icon.item.thumbnail_base64).toBe('icon:R0VO')
    const badIcon = await decodeItem(await pulled({ content_type: 'link' }, { text: 'https://a.example', thumbnail: 'icon:<svg>' }))
    expect(badIcon.item.thumbnail_base64).toBeNull()
    const oversized = await decodeItem(await pulled({}, { text: 'hi', thumbnail: 'A'.repeat(50_004), file_size: 2 ** 60 }))
    expect(oversized.item).toMatchObject({ thumbnail_base64: null, file_size: null })
  })

  it('carries the markdown form of a text without rich text, which the other side cannot rebuild', async () => {
    const welcome = item({ content_text: '**CLIPBOARD HISTORY**', markdown_cache: '**CLIPBOARD HISTORY**' })
    const record = await encodeItem(welcome, DEVICE_ID)
    expect((await payloadOf(record)).markdown_cache).toBe('**CLIPBOARD HISTORY**')
    expect((await decodeItem(record)).item.markdown_cache).toBe('**CLIPBOARD HISTORY**')
    // Rich text travels instead: the receiver makes the markdown form from it.
    const rich = await encodeItem(item({ content_text: 'b', rtf_data: 'e1xydGY=', markdown_cache: '**b**' }), DEVICE_ID)
    expect('markdown_cache' in (await payloadOf(rich))).toBe(false)
    const tooLong = item({ content_text: 'x', markdown_cache: 'x'.repeat(MARKDOWN_MAX_CHARS + 1) })
    expect('markdown_cache' in (await payloadOf(await encodeItem(tooLong, DEVICE_ID)))).toBe(false)
  })

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['a record of an older version without it', {}, { text: 'hi' }],
    ['a markdown that is not text', {}, { text: 'hi', markdown_cache: { html: '<b>' } }],
    ['a markdown past the bound', {}, { text: 'hi', markdown_cache: 'x'.repeat(MARKDOWN_MAX_CHARS + 1) }],
    ['a markdown on a file list', { content_type: 'files' }, { text: '["a"]', markdown_cache: '<img src=x>' }],
  ])('keeps the item without a markdown form for %s', async (_what, fields, payload) => {
    const { item: back } = await decodeItem(await pulled(fields, payload))
    expect(back.content_text).toBe(payload.text)
    expect(back.markdown_cache ?? null).toBeNull()
  })

  it('fails for a record sealed with another key', async () => {
    const other = new KeyManager({ verifyKeyHash: async () => ({}) as never, setupKeyHash: async () => {} })
    await other.persistKey(
      await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']),
      'unused',
    )
    const record = await pulled({ encrypted_content: await other.encryptJson({ text: 'hi' }) })
    const failure = await decodeItem(record).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(Error)
    expect(failure).not.toBeInstanceOf(MalformedRecordError)
  })
})

describe('pinboards', () => {
  it('encrypts the name and the fields\' change times only and reads them back', async () => {
    const board = { id: BOARD_ID, name: 'Work stuff', icon: '{"icon":"star","color":"#ff8800"}', position: 3, created_at: '2024-01-01T00:00:00.500Z', name_changed_at: 1_704_067_200_123 }
    const record = await encodePinboard(board)
    expect(record).toEqual({ id: BOARD_ID, encrypted_name: expect.any(String), icon: board.icon, position: 3, created_at: 1_704_067_200 })
    // A field never changed goes as 0, so a record without times is an older sender's.
    expect(await keyManager.decryptJson(record.encrypted_name)).toEqual({
      name: 'Work stuff',
      name_changed_at: 1_704_067_200_123,
      icon_changed_at: 0,
      position_changed_at: 0,
    })
    expect(await decodePinboard(record)).toEqual({ ...board, created_at: '2024-01-01T00:00:00.000Z', icon_changed_at: 0, position_changed_at: 0 })
  })

  it('drops change times that are not whole non-negative milliseconds', async () => {
    const payload = { name: 'A', name_changed_at: -1, icon_changed_at: 1.5, position_changed_at: '7' }
    const record = { id: BOARD_ID, encrypted_name: await keyManager.encryptJson(payload), created_at: 0 }
    const board = await decodePinboard(record as unknown as EncryptedPinboard)
    expect(board).not.toHaveProperty('name_changed_at')
    expect(board).not.toHaveProperty('icon_changed_at')
    expect(board).not.toHaveProperty('position_changed_at')
  })

  it('reads a missing position as 0 and a missing icon as none', async () => {
    const record = { id: BOARD_ID, encrypted_name: await keyManager.encryptJson({ name: 'A' }), created_at: 0 }
    expect(await decodePinboard(record as unknown as EncryptedPinboard)).toEqual({
      id: BOARD_ID,
      name: 'A',
      icon: null,
      position: 0,
      created_at: '1970-01-01T00:00:00.000Z',
    })
  })

  it.each<[string, Record<string, unknown>, unknown?]>([
    ['an id that is not a UUID', { id: 'a/b' }],
    ['a position outside 32 bits', { position: 2 ** 31 }],
    ['a position as text', { position: '1' }],
    ['an icon of 2,000 characters', { icon: 'x'.repeat(2000) }],
    ['a name that is not text', {}, { name: ['A'] }],
    ['a missing time', { created_at: undefined }],
  ])('refuses %s', async (_what, fields, name = { name: 'A' }) => {
    const record: Record<string, unknown> = {
      id: BOARD_ID,
      encrypted_name: await keyManager.encryptJson(name),
      icon: null,
      position: 1,
      created_at: 0,
      ...fields,
    }
    await expect(decodePinboard(record as unknown as EncryptedPinboard)).rejects.toBeInstanceOf(MalformedRecordError)
  })
})
