// The cloud service's records as they travel: JSON objects with snake_case
// keys, times as whole Unix seconds. Everything but the plain fields below
// is encrypted by the key manager before it leaves the device.
import type { ContentType } from '../../history/stores/types'

export type { ContentType }

export interface EncryptedItem {
  id: string
  // The pushing device; in pulled records the device that stored it.
  device_id: string
  content_type: ContentType
  // EncryptedText of an ItemContentPayload.
  encrypted_content: string
  // 64 lower-case hexadecimal digits.
  content_hash: string
  // An encrypted attachment is stored under the item's id.
  has_image: boolean
  created_at: number
  pinboard_id?: string | null
  // Absent in a pulled record reads as false.
  is_favorite?: boolean
}

// The plaintext inside `encrypted_content`.
export interface ItemContentPayload {
  text?: string
  title?: string | null
  thumbnail?: string | null
  file_ext?: string | null
  file_size?: number | null
  rtf_data?: string | null
  // Sent only for an item without rich text, whose markdown form cannot be
  // rebuilt from RTF on the other side; older versions leave it out.
  markdown_cache?: string | null
  // When the title, the favourite and the pinboard last changed (0: never);
  // the receiver keeps its own change of a field where it is the newer one.
  // Older versions leave them out, and their records win as they did.
  title_changed_at?: number
  favorite_changed_at?: number
  pinboard_changed_at?: number
}

export interface EncryptedPinboard {
  id: string
  // EncryptedText of a PinboardNamePayload.
  encrypted_name: string
  // Travels in plain.
  icon: string | null
  position: number
  created_at: number
}

export interface PinboardNamePayload {
  name: string
  // When the sender last changed each field (Unix milliseconds, 0 for never):
  // each device takes a field from a record only where its own change is
  // not newer. Absent in records of older versions, which then win.
  name_changed_at?: number
  icon_changed_at?: number
  position_changed_at?: number
}

export interface SyncPage {
  items: EncryptedItem[]
  pinboards: EncryptedPinboard[]
  deleted_item_ids: string[]
  deleted_pinboard_ids: string[]
  has_more: boolean
  // The cursor to send as `since` next.
  sync_timestamp: number
}

// A page as the client read it: a page over the client's bound leaves
// records out, to be read again from the same cursor (`deferred`), and
// never keeps a record over the record bound (`refused_item_ids`).
export interface PulledPage extends SyncPage {
  deferred?: number
  refused_item_ids?: string[]
}

export interface PushResult {
  ok: boolean
  deduplicated?: boolean
  existing_id?: string
  error?: string
}

export interface SyncStatus {
  item_count: number
  pinboard_count: number
}

export interface KeyVerifyResult {
  valid: boolean
  is_first_setup: boolean
  item_count: number
  device_count: number
  device_names: string[]
}

// The icon words of devices, in the order of the icon picker, with the label
// shown for each.
export const DEVICE_ICONS = [
  { id: 'desktopcomputer', label: 'Desktop' },
  { id: 'laptopcomputer', label: 'Laptop' },
  { id: 'macbook', label: 'MacBook' },
  { id: 'display', label: 'Display' },
  { id: 'iphone', label: 'iPhone' },
  { id: 'iphone.gen3', label: 'iPhone' },
  { id: 'ipad', label: 'iPad' },
  { id: 'applewatch', label: 'Watch' },
  { id: 'server.rack', label: 'Server' },
  { id: 'tv', label: 'TV' },
  { id: 'gamecontroller', label: 'Controller' },
  { id: 'homepod', label: 'HomePod' },
] as const

export type DeviceIconId = (typeof DEVICE_ICONS)[number]['id']

export interface Device {
  id: string
  name: string
  // "linux" from this program; other clients report other words.
  platform: string
  icon: DeviceIconId | string
  // Only in the list reply.
  last_seen_at?: number
}

export interface DeviceRegistration {
  id: string
  name: string
  platform: string
  icon: DeviceIconId | string
}

export interface DeviceChanges {
  name?: string
  icon?: DeviceIconId | string
}
