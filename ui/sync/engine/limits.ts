// Whole files cross to and from the core as JSON arrays of numbers (about four
// characters a byte, both ways) and are encrypted in memory: this keeps one
// upload within a few hundred MB of the web view's memory. A module of its
// own so the cards can know it without the engine being loaded.
export const UPLOAD_SIZE_LIMIT_BYTES = 20 * 1024 * 1024
// Rich text travels with its record up to this many characters of its
// base64 RTF; larger, the record goes without it.
export const RTF_MAX_CHARS = 1_000_000
