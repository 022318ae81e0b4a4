// Small pure formatters the cards use to turn item fields into display text.

export interface Rgb {
  r: number
  g: number
  b: number
}

const MINUTE = 60_000
const HOUR = 3_600_000
const DAY = 86_400_000

// What `toLocaleDateString()` gives, from one formatter made on first use:
// the web engine builds a new formatter (and loads its locale data) for every
// such call, which made the dates of week-old cards the costliest part of
// drawing them.
let dateFormat: Intl.DateTimeFormat | null = null

function localDate(date: Date): string {
  dateFormat ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' })
  return dateFormat.format(date)
}

// Age of a stored `created_at` text as the card shows it, at the time `now`.
export function formatRelativeTime(createdAt: string, now: number = Date.now()): string {
  const date = new Date(createdAt)
  const d = now - date.getTime()
  // An unreadable date or one in the future reads as new.
  if (!Number.isFinite(d)) return 'Just now'
  const minutes = Math.floor(d / MINUTE)
  if (minutes < 1) return 'Just now'
  if (minutes < 60) return `${minutes}m ago`
  const hours = Math.floor(d / HOUR)
  if (hours < 24) return `${hours}h ago`
  const days = Math.floor(d / DAY)
  if (days < 7) return `${days}d ago`
  return localDate(date)
}

function fromHex(text: string): Rgb | null {
  let hex = text
  if (hex.length === 3 || hex.length === 4) hex = hex[0] + hex[0] + hex[1] + hex[1] + hex[2] + hex[2]
  else if (hex.length === 8) hex = hex.slice(0, 6)
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return null
  return {
    r: parseInt(hex.slice(0, 2), 16),
    g: parseInt(hex.slice(2, 4), 16),
    b: parseInt(hex.slice(4, 6), 16),
  }
}

function hslToRgb(h: number, sPercent: number, lPercent: number): Rgb {
  const s = sPercent / 100
  const l = lPercent / 100
  const a = s * Math.min(l, 1 - l)
  const channel = (n: number): number => {
    const k = (((n + h / 30) % 12) + 12) % 12
    return l - a * Math.max(Math.min(k - 3, 9 - k, 1), -1)
  }
  return {
    r: Math.round(channel(0) * 255),
    g: Math.round(channel(8) * 255),
    b: Math.round(channel(4) * 255),
  }
}

export function parseColor(text: string): Rgb | null {
  if (text.startsWith('#')) return fromHex(text.slice(1))
  const rgb = /rgba?\s*\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)/.exec(text)
  if (rgb) return { r: Number(rgb[1]), g: Number(rgb[2]), b: Number(rgb[3]) }
  const hsl = /hsla?\s*\(\s*(\d+)[\s,]+(\d+)%[\s,]+(\d+)%/.exec(text)
  if (hsl) return hslToRgb(Number(hsl[1]), Number(hsl[2]), Number(hsl[3]))
  return null
}

// Text colour that stays readable on a swatch of the given colour.
export function getContrastColor(text: string): '#000000' | '#FFFFFF' {
  const c = parseColor(text)
  if (!c) return '#FFFFFF'
  const luminance = (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255
  return luminance > 0.5 ? '#000000' : '#FFFFFF'
}

export function formatFileSize(bytes: number | null | undefined): string | null {
  if (bytes === null || bytes === undefined) return null
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`
  return `${(bytes / 1_073_741_824).toFixed(1)} GB`
}
