// What the account deletion dialog says when the deletion failed.
import { ApiException } from '../sync/api/apiClient'

export const DELETE_TEXT = {
  server: 'Server failed to delete your account. Please try again in a moment.',
  network: 'Network error. Check your connection and try again.',
  generic: 'Failed to delete account.',
} as const

export function deleteFailureText(err: unknown): string {
  if (err instanceof ApiException) {
    if (err.message === 'wipe_failed' || err.message === 'd1_delete_failed') return DELETE_TEXT.server
    if (err.code === 'NETWORK_ERROR') return DELETE_TEXT.network
    return err.message || DELETE_TEXT.generic
  }
  return (err instanceof Error && err.message) || DELETE_TEXT.generic
}
