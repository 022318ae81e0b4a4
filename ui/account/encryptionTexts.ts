// The encryption dialog's texts and the account information it shows after
// a refused key.
import type { KeyVerifyResult } from '../sync/api/apiClient'

export const TEXT = {
  offline: 'Internet connection required',
  noEmail: 'User email not available',
  incorrect: 'Incorrect encryption key',
  generic: 'An error occurred',
  alreadyConfigured: 'Encryption key already configured on server',
} as const

export interface AccountInfo {
  item_count: number
  device_count: number
  device_names: string[]
}

export function accountInfo(result: Partial<KeyVerifyResult> | null | undefined): AccountInfo {
  const names = Array.isArray(result?.device_names)
    ? result!.device_names.filter((n): n is string => typeof n === 'string')
    : []
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0)
  return { item_count: count(result?.item_count), device_count: count(result?.device_count), device_names: names }
}

export function messageOf(err: unknown): string {
  if (err instanceof Error && err.message) return err.message
  if (typeof err === 'string' && err) return err
  return TEXT.generic
}

// " You have 3 items synced from A, B. Enter the same …": the unlock hint for
// an account whose check value refused the typed key.
export function accountSummary(info: AccountInfo | null): string {
  const ask = 'Enter the same encryption key you use on your other devices.'
  if (!info) return ask
  let text = `You have ${info.item_count} item${info.item_count === 1 ? '' : 's'} synced`
  if (info.device_names.length > 0) text += ` from ${info.device_names.join(', ')}`
  return `${text}. ${ask}`
}

