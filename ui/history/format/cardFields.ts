// What a card shows, derived from the item's fields alone.
import type { ClipboardItem } from '../stores/types'
import { baseName } from './fileTypeIcons'
import { formatFileSize, getContrastColor } from './display'

const GENERIC_TITLES = new Set([
  'Text',
  'Image',
  'File',
  'Link',
  'Audio',
  'Document',
  'Video',
  'Files',
  'Documents',
])

const PATH_LIST_TYPES = new Set(['files', 'audio', 'documents'])

export function hasCustomTitle(item: ClipboardItem): boolean {
  return !!item.title && !GENERIC_TITLES.has(item.title)
}

// The stored JSON path list of a file-like item, or null when unreadable.
export function parsePathList(item: ClipboardItem): string[] | null {
  if (!PATH_LIST_TYPES.has(item.content_type) || !item.content_text) return null
  try {
    const parsed: unknown = JSON.parse(item.content_text)
    if (!Array.isArray(parsed)) return null
    return parsed.map((p) => String(p))
  } catch {
    return null
  }
}

// Stored copies carry a UUID and "_" in front of the original name.
const UUID_PREFIX = /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}_)+/

export function displayFileName(path: string): string {
  return baseName(path).replace(UUID_PREFIX, '')
}

export function fileNames(item: ClipboardItem): string[] {
  return (parsePathList(item) ?? []).map(displayFileName)
}

const TYPE_TITLES: Record<string, string> = {
  text: 'Text',
  image: 'Image',
  files: 'File',
  link: 'Link',
  audio: 'Audio',
  documents: 'Document',
}

export function displayTitle(item: ClipboardItem): string {
  if (item.title) return item.title
  const paths = parsePathList(item)
  if (paths && paths.length >= 1) {
    const first = displayFileName(paths[0])
    return paths.length > 1 ? `${first} +${paths.length - 1}` : first
  }
  return TYPE_TITLES[item.content_type] ?? 'Unknown'
}

function extensionLabel(path: string): string {
  const dot = path.lastIndexOf('.')
  return (dot >= 0 ? path.slice(dot + 1) : path).toUpperCase()
}

export function typeLabel(item: ClipboardItem): string {
  switch (item.content_type) {
    case 'text': {
      const sub = item.content_subtype
      if (sub?.startsWith('color:')) return 'COLOR'
      if (sub && sub !== 'plain') return 'CODE'
      return 'TXT'
    }
    case 'link':
      return 'URL'
    case 'image':
      return (item.image_path && extensionLabel(item.image_path)) || 'IMG'
    case 'files':
      return 'FILE'
    case 'audio':
    case 'documents': {
      const first = parsePathList(item)?.[0]
      return (first && extensionLabel(first)) || (item.content_type === 'audio' ? 'MP3' : 'PDF')
    }
    default:
      return 'FILE'
  }
}

const TYPE_RGB: Record<string, [number, number, number]> = {
  text: [59, 130, 246],
  image: [139, 92, 246],
  files: [34, 197, 94],
  link: [249, 115, 22],
  audio: [236, 72, 153],
  documents: [8, 145, 178],
}

export function typeRgb(item: ClipboardItem): [number, number, number] {
  return TYPE_RGB[item.content_type] ?? [107, 114, 128]
}

export function colorValue(item: ClipboardItem): string | null {
  const sub = item.content_subtype
  return sub?.startsWith('color:') ? sub.slice('color:'.length) : null
}

export function labelColor(item: ClipboardItem): string {
  const c = colorValue(item)
  return c === null ? '#FFFFFF' : getContrastColor(c)
}

export function linkDomain(item: ClipboardItem): string {
  const text = item.content_text
  if (item.content_type !== 'link' || !text) return ''
  try {
    const url = new URL(text.startsWith('www.') ? `https://${text}` : text)
    if (!url.hostname) throw new Error('no host')
    return url.hostname.replace('www.', '')
  } catch {
    return text.length <= 40 ? text : `${text.slice(0, 40)}...`
  }
}

export function folderOf(item: ClipboardItem): string {
  if (item.content_type !== 'files' && item.content_type !== 'documents') return ''
  const first = parsePathList(item)?.[0]
  if (!first) return ''
  const path = first.replace(/^file:\/\//, '')
  const sep = path.includes('/') ? '/' : '\\'
  const cut = path.lastIndexOf(sep)
  return cut > 0 ? path.slice(0, cut) : ''
}

function stripIconPrefix(data: string): string {
  return data.startsWith('icon:') ? data.slice('icon:'.length) : data
}

export function pictureUrl(item: ClipboardItem): string | null {
  if (!item.thumbnail_base64) return null
  const data = stripIconPrefix(item.thumbnail_base64)
  if (data.startsWith('/9j/')) return `data:image/jpeg;base64,${data}`
  if (data.startsWith('R0lGOD')) return `data:image/gif;base64,${data}`
  return `data:image/png;base64,${data}`
}

export function faviconUrl(item: ClipboardItem): string | null {
  if (!item.favicon_base64) return null
  return `data:image/png;base64,${stripIconPrefix(item.favicon_base64)}`
}

export function isVisualCard(item: ClipboardItem): boolean {
  return ['image', 'files', 'documents', 'audio'].includes(item.content_type) && !!item.thumbnail_base64
}

export function isIconOnlyLink(item: ClipboardItem): boolean {
  return !!item.thumbnail_base64?.startsWith('icon:')
}

// A card that came through sync shows only its copy stored here: its text
// names another device's files (see getFilePaths).
export function revealPath(item: ClipboardItem): string | null {
  if (item.content_type === 'image' || item.device_id) return item.image_path || null
  return parsePathList(item)?.[0] ?? null
}

// The icon a device shows when it has picked none, by the platform it reports.
export function defaultDeviceIcon(platform: string | null | undefined): string {
  if (platform === 'ios') return 'iphone'
  if (platform === 'macos') return 'laptopcomputer'
  return 'desktopcomputer'
}

// ---- availability of items that came through sync ----------------------

export interface SyncView {
  uploadLimit: number
  oversizedIds: readonly string[]
  currentDeviceId: string | null
}

export interface Availability {
  tooLargeToSync: boolean
  oversized: boolean
  tooLargeToDownload: boolean
  fileMissing: boolean
  unavailable: boolean
}

// Marked are the clips the account does not hold (the sync store's ids: a
// clip that never travels, or one a join left out), and a clip of another
// device whose file is too large to come here. A clip copied here whose file
// is over the upload limit is not: its record, with its name and preview,
// is in the account, and only its file stays here.
export function availability(item: ClipboardItem, sync: SyncView): Availability {
  const tooLargeToSync = sync.uploadLimit > 0 && item.file_size != null && item.file_size > sync.uploadLimit
  // Only an item of another device can miss here what it holds there; one
  // captured here that does not travel (several files, a text too long) is
  // all on this device.
  const fromElsewhere = !!item.device_id && item.device_id !== sync.currentDeviceId
  const oversized = sync.oversizedIds.includes(item.id) || (tooLargeToSync && fromElsewhere && !item.image_path)
  const tooLargeToDownload = oversized && !item.image_path && fromElsewhere
  const fileMissing =
    PATH_LIST_TYPES.has(item.content_type) &&
    !item.image_path &&
    !oversized &&
    !!sync.currentDeviceId &&
    !!item.device_id &&
    item.device_id !== sync.currentDeviceId
  return {
    tooLargeToSync,
    oversized,
    tooLargeToDownload,
    fileMissing,
    unavailable: tooLargeToDownload || fileMissing,
  }
}

export function warningLine(a: Availability): string {
  if (a.tooLargeToDownload) return 'Too large to download'
  if (a.tooLargeToSync) return 'Too large to sync — only on this device'
  return 'Not synced to cloud — only on this device'
}

export function footerTooltip(item: ClipboardItem, a: Availability, uploadLimit: number): string {
  const size = formatFileSize(item.file_size) ?? ''
  const limit = uploadLimit > 0 ? `${Math.round(uploadLimit / 1_048_576)} MB` : ''
  if (a.tooLargeToDownload) {
    return size ? `Not available on this device (${size})` : 'Not available on this device'
  }
  if (a.tooLargeToSync) {
    return size && limit ? `Not synced to cloud — too large (${size} / ${limit} limit)` : 'Not synced to cloud — too large'
  }
  return 'Not synced to cloud — binary unavailable'
}
