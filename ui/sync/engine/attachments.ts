// Attachments: a pulled item's file downloaded, decrypted and stored in the
// images folder; a pushed item's file read, encrypted and uploaded. Neither
// rejects: a failed download leaves the item without its file and says
// whether to try again, and the upload's outcome tells the push whether the
// item may be confirmed.
import type { ClipboardItem } from '../../history/stores/types'
import { ENCRYPTION_OVERHEAD } from '../crypto/keyManager'
import { lastPathComponent, parsePathList, toBytes } from './records'
import type { SyncEngineDeps } from './types'

const MIB = 1024 * 1024

// What became of a download: the file is stored and the item names it; or
// it is not, and may come at a later try (the service was busy or out of
// reach, the disk refused it, or the service has the record and not yet its
// file: a push sends the record before the file); or it never will (the
// file is one no device could have sent).
export type Received = 'stored' | 'later' | 'never'

// Downloads, decrypts and stores a pulled item's file; on any failure the
// item goes on without it.
export async function receiveAttachment(
  deps: SyncEngineDeps,
  id: string,
  item: ClipboardItem,
  fileExt: string | null,
): Promise<Received> {
  const { core, api, crypto } = deps
  let blob: Uint8Array
  try {
    blob = toBytes(await api.apiDownloadFile(id))
  } catch (err) {
    console.error('Failed to download file:', id, err)
    return 'later'
  }
  let bytes: Uint8Array
  try {
    // Sync never sends a larger file; one that comes anyway is not handed
    // to the core, where it would cross as a JSON array of every byte.
    if (blob.length > deps.uploadSizeLimit + ENCRYPTION_OVERHEAD) {
      throw new Error(`attachment of ${blob.length} bytes is over the upload size limit`)
    }
    bytes = toBytes(await crypto.decryptBytes(blob))
  } catch (err) {
    console.error('Failed to download file:', id, err)
    return 'never'
  }
  try {
    const ext = fileExt || (item.content_type === 'image' ? 'png' : 'bin')
    let name: string | undefined
    if (item.content_type !== 'image' && item.content_text) {
      const first = parsePathList(item.content_text)?.[0]
      if (typeof first === 'string') name = lastPathComponent(first) || undefined
    }
    const path = await core<string>('save_synced_file', { id: item.id, data: Array.from(bytes), ext, name })
    item.image_path = path
    if (!['image', 'link', 'text'].includes(item.content_type)) item.content_text = JSON.stringify([path])
    if (item.content_type === 'image' || !item.thumbnail_base64) {
      const command = item.content_type === 'image' ? 'regenerate_image_thumbnail_png' : 'generate_thumbnail_for_file'
      try {
        const thumb = await core<string | null>(command, { path })
        if (thumb) item.thumbnail_base64 = thumb
      } catch {
        // The record's own thumbnail stays.
      }
    }
    return 'stored'
  } catch (err) {
    console.error('Failed to download file:', id, err)
    return 'later'
  }
}

// Sends a pushed item's file. True when the item may be confirmed: the file
// went up, or it cannot travel (too large, gone from this disk), which the
// caller learns through onOversized. False when sending failed and the
// item must stay pending.
export async function sendAttachment(
  deps: SyncEngineDeps,
  id: string,
  onOversized: (id: string) => void,
): Promise<boolean> {
  const { core, api, crypto } = deps
  const limit = deps.uploadSizeLimit
  let bytes: Uint8Array
  try {
    const item = await core<ClipboardItem | null>('get_clipboard_item', { id })
    console.log(`[Sync] Local item image_path: ${item?.image_path ?? null}`)
    if (!item?.image_path) return true
    const size = item.file_size ?? (await core<number>('get_file_size', { path: item.image_path }))
    console.log(
      `[Sync] File size for ${id}: ${(size / MIB).toFixed(1)}MB (limit: ${(limit / MIB).toFixed(1)}MB)`,
    )
    if (size > limit) {
      console.warn(`[Sync] OVERSIZED: ${id} — marking as oversized`)
      onOversized(id)
      return true
    }
    bytes = toBytes(await core<number[]>('read_image_file', { path: item.image_path }))
  } catch (err) {
    console.error('Failed to upload file:', id, err)
    console.warn(`[Sync] Marking ${id} as oversized: its file cannot be read`)
    onOversized(id)
    return true
  }
  try {
    const blob = toBytes(await crypto.encryptBytes(bytes))
    await api.apiUploadFile(id, blob)
    return true
  } catch (err) {
    console.error('Failed to upload file:', id, err)
    console.warn(`[Sync] Upload of ${id} failed; the item stays pending`)
    return false
  }
}
