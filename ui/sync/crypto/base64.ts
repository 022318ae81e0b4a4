// Standard padded base64, the only form keys, ciphertexts, thumbnails and
// rich text take on the wire. Reading is strict: a text another device or the
// credential store hands us is accepted only in its one canonical spelling
// (standard alphabet, "=" padding, no blanks, zero spare bits), so two
// spellings can never stand for the same bytes.

// A run of one character class, not a repeated group: the engines keep a
// frame per repetition of a group and give up on texts of a few MiB (an
// item's encrypted payload may be 22 MiB), which a run never does. With the
// length a multiple of four this is the same set of texts.
const CANONICAL = /^[A-Za-z0-9+/]*={0,2}$/
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'

// btoa and atob work on strings of byte values; going through them in slices
// keeps large files clear of the engine's argument-count limit. A slice goes
// to fromCharCode as an array-like: spread, every byte went through the
// iterator, and a 13 MiB text took seconds to encode.
const SLICE = 0x8000

export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = []
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]))
  }
  return btoa(parts.join(''))
}

export function isCanonicalBase64(text: string): boolean {
  if (text.length % 4 !== 0 || !CANONICAL.test(text)) return false
  // The bits after the last whole byte must be zero ("QR==" and "QQ==" both
  // read as one byte, only the second is canonical).
  if (text.endsWith('==')) return (ALPHABET.indexOf(text[text.length - 3]) & 0x0f) === 0
  if (text.endsWith('=')) return (ALPHABET.indexOf(text[text.length - 2]) & 0x03) === 0
  return true
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (!isCanonicalBase64(text)) throw new Error('Invalid base64 text')
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// The number of bytes a canonical base64 text decodes to, without decoding it.
export function base64DecodedLength(text: string): number {
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0
  return (text.length / 4) * 3 - padding
}
