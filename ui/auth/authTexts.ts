// What the sign-in steps say when the service refused or could not be
// reached, in the product's words rather than the service's.
import type { AuthServiceError } from './authService'

export const RATE_LIMIT_TEXT = 'Too many login attempts. Please wait 1 minute before trying again.'
export const WRONG_CODE_TEXT = 'That code is wrong or has expired. Enter the newest code, or choose "Resend code".'
export const SIGN_IN_UNREACHABLE_TEXT = 'Could not reach the sign-in service. Check your connection and try again.'
export const SIGN_IN_UNAVAILABLE_TEXT = 'The sign-in service is not available right now. Try again in a moment.'
export const SESSION_TROUBLE_TEXT = 'Could not renew your session just now. Sync goes on once it can.'

// "rate limit", "rate-limit", "RateLimit", "over_email_send_rate_limit"…
const RATE_LIMIT = /rate.?limit/i
// The codes (and, from services that send none, the text) of a one-time
// code that does not match or has run out.
const WRONG_CODE = new Set(['otp_expired', 'otp_invalid', 'invalid_otp'])
const WRONG_CODE_MESSAGE = /token has expired or is invalid/i

export function signInFailureText(err: unknown): string {
  const e = (err ?? {}) as Partial<AuthServiceError>
  const message = typeof e.message === 'string' ? e.message : String(err)
  if (RATE_LIMIT.test(message) || RATE_LIMIT.test(e.code ?? '')) return RATE_LIMIT_TEXT
  if (e.code === 'network') return SIGN_IN_UNREACHABLE_TEXT
  if (e.code === 'unavailable') return SIGN_IN_UNAVAILABLE_TEXT
  if (WRONG_CODE.has(e.code ?? '') || WRONG_CODE_MESSAGE.test(message)) return WRONG_CODE_TEXT
  return message
}
