// How the Account tab writes times: the last sync of this device and the
// last time each device of the account was seen. Both take Unix seconds and
// the current time in milliseconds.

function localDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleDateString()
}

export function lastSyncText(unixSeconds: number | null | undefined, nowMs: number): string {
  if (unixSeconds === null || unixSeconds === undefined || unixSeconds <= 0) return 'Never'
  const ago = Math.max(0, Math.floor(nowMs / 1000 - unixSeconds))
  if (ago < 60) return 'Just now'
  if (ago < 3600) return `${Math.floor(ago / 60)} min ago`
  if (ago < 86400) return `${Math.floor(ago / 3600)} hours ago`
  return localDate(unixSeconds)
}

export function lastSeenText(unixSeconds: number | null | undefined, nowMs: number): string {
  if (typeof unixSeconds !== 'number' || !Number.isFinite(unixSeconds)) return ''
  const ago = Math.max(0, Math.floor(nowMs / 1000 - unixSeconds))
  if (ago < 60) return 'Just now'
  if (ago < 3600) return `${Math.floor(ago / 60)}m ago`
  if (ago < 86400) return `${Math.floor(ago / 3600)}h ago`
  if (ago < 7 * 86400) return `${Math.floor(ago / 86400)}d ago`
  return localDate(unixSeconds)
}
