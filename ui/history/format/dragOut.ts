// Dragging a card out: which road a card takes, the readable name of a
// picture's copy, the paths of a file list, and where the pointer turns an
// in-window drag into a native one.
import type { ClipboardItem } from '../stores/types'

export const MOVE_THRESHOLD_PX = 5
export const EDGE_BAND_PX = 50
export const NATIVE_HIDE_DELAY_MS = 100
export const TEXT_HIDE_DELAY_MS = 50

export type DragRoad = 'text' | 'file' | null

const FILE_TYPES = new Set(['files', 'audio', 'documents'])

// Text and links go through the web view's own drag; pictures and file lists
// through the program's pointer tracking and a native file drag.
export function dragRoad(item: ClipboardItem): DragRoad {
  if ((item.content_type === 'text' || item.content_type === 'link') && item.content_text) return 'text'
  if (item.content_type === 'image' && item.image_path) return 'file'
  if (FILE_TYPES.has(item.content_type) && getFilePaths(item).length > 0) return 'file'
  return null
}

// A move counts as a drag only beyond the threshold along either axis.
export function beyondThreshold(dx: number, dy: number): boolean {
  return Math.abs(dx) > MOVE_THRESHOLD_PX || Math.abs(dy) > MOVE_THRESHOLD_PX
}

// A text drag has left the window when the pointer is at or beyond its bounds.
export function outsideWindow(x: number, y: number, width: number, height: number): boolean {
  return x <= 0 || y <= 0 || x >= width || y >= height
}

// Outside the window, or within the band of its left, right or bottom edge
// (none along the top, where the tabs are).
export function atWindowEdge(x: number, y: number, width: number, height: number): boolean {
  if (x < 0 || y < 0 || x > width || y > height) return true
  return x <= EDGE_BAND_PX || x >= width - EDGE_BAND_PX || y >= height - EDGE_BAND_PX
}

function pad(n: number): string {
  return String(n).padStart(2, '0')
}

// "My App", 5 March 2024 14:07:09 → My_App_20240305_140709_<id>.png. The
// first eight characters of the item id keep two pictures from the same
// application in the same second apart, so a drag never carries the other one.
export function readableImageName(item: ClipboardItem): string {
  const app =
    (item.source_app ?? '')
      .replace(/[<>:"/\\|?*]/g, '')
      .replace(/\s+/g, '_')
      .replace(/\.{2,}/g, '.')
      .slice(0, 50) || 'Tandrell'
  const t = new Date(item.created_at)
  const stamp = `${t.getFullYear()}${pad(t.getMonth() + 1)}${pad(t.getDate())}_${pad(t.getHours())}${pad(t.getMinutes())}${pad(t.getSeconds())}`
  const path = item.image_path ?? ''
  const dot = path.lastIndexOf('.')
  const ext = dot >= 0 && !path.slice(dot + 1).includes('/') ? path.slice(dot + 1) : ''
  const id = item.id.replace(/[^0-9A-Za-z]/g, '').slice(0, 8)
  return `${app}_${stamp}${id ? `_${id}` : ''}.${ext || 'png'}`
}

// The files a card hands to another application. A card that came through
// sync (it carries a device id) lists another device's files by name, and a
// row stored by an older version may still hold that device's paths: such a
// card offers only its own copy stored on this device, never what its text
// names.
export function getFilePaths(item: ClipboardItem): string[] {
  if (!FILE_TYPES.has(item.content_type)) return []
  if (item.device_id) return item.image_path ? [item.image_path] : []
  if (!item.content_text) return []
  try {
    const parsed: unknown = JSON.parse(item.content_text)
    if (!Array.isArray(parsed)) throw new Error('not a list')
    return parsed.filter((p): p is string => typeof p === 'string' && p !== '')
  } catch (err) {
    console.error('[ClipboardCard] getFilePaths: Invalid JSON', err)
    return []
  }
}

export function sanitizePath(path: string): string {
  let rest = path
  if (rest.startsWith('file:///')) rest = rest.slice(7)
  else if (rest.startsWith('file://')) rest = rest.slice(7)
  let decoded = rest
  try {
    decoded = decodeURIComponent(rest)
  } catch {
    console.error('[sanitizePath] Failed to decode:', path)
  }
  return /^\/[A-Za-z]:/.test(decoded) ? decoded.slice(1) : decoded
}
