// Staged roll-out: the release notes may hold "rollout:N", and only the
// machines whose stable id hashes below N (of 100) are offered the update.

export const MACHINE_ID_KEY = 'tandrell_machine_id'

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

// CRC-32 (IEEE 802.3) over the low byte of each UTF-16 code unit.
export function crc32(text: string): number {
  let crc = 0xffffffff
  for (let i = 0; i < text.length; i++) {
    crc = CRC_TABLE[(crc ^ text.charCodeAt(i)) & 0xff] ^ (crc >>> 8)
  }
  return (crc ^ 0xffffffff) >>> 0
}

function randomUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  const b = new Uint8Array(16)
  crypto.getRandomValues(b)
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

// Made once and kept, so the roll-out decision stays the same across starts.
export function getMachineId(): string {
  const stored = localStorage.getItem(MACHINE_ID_KEY)
  if (stored) return stored
  const id = randomUuid().toLowerCase()
  localStorage.setItem(MACHINE_ID_KEY, id)
  return id
}

export function rolloutPercent(notes: string | null | undefined): number {
  if (!notes) return 100
  const m = /rollout:(\d+)/.exec(notes)
  if (!m) return 100
  const n = parseInt(m[1], 10)
  return Math.min(100, Math.max(0, Number.isFinite(n) ? n : 100))
}

export function isInRollout(notes: string | null | undefined): boolean {
  const pct = rolloutPercent(notes)
  if (pct >= 100) return true
  if (pct <= 0) return false
  return crc32(getMachineId()) % 100 < pct
}
