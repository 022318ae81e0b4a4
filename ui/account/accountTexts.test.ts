import { describe, expect, it } from 'vitest'
import { lastSeenText, lastSyncText } from './timeText'
import { deleteFailureText, DELETE_TEXT } from './deleteAccount'
import { accountSummary } from './encryptionTexts'
import { deviceIcon, deviceRows, DEVICE_ICONS } from './deviceIcons'
import { ApiException } from '../sync/api/apiClient'

const NOW = Date.UTC(2026, 11, 14, 12, 0, 0)
const ago = (s: number) => NOW / 1000 - s

describe('times on the Account tab', () => {
  it.each([
    [null, 'Never'],
    [ago(59), 'Just now'],
    [ago(60), '1 min ago'],
    [ago(3599), '59 min ago'],
    [ago(3600), '1 hours ago'],
    [ago(86399), '23 hours ago'],
  ])('last sync at %s reads %s', (at, text) => {
    expect(lastSyncText(at, NOW)).toBe(text)
  })

  it.each([
    [ago(10), 'Just now'],
    [ago(90 * 60), '1h ago'],
    [ago(3 * 86400), '3d ago'],
  ])('a device seen at %s reads %s', (at, text) => {
    expect(lastSeenText(at, NOW)).toBe(text)
  })

  it('writes a sync or a sighting older than its last bucket as the local date', () => {
    const at = ago(8 * 86400)
    const date = new Date(at * 1000).toLocaleDateString()
    expect(lastSeenText(at, NOW)).toBe(date)
    expect(lastSyncText(ago(2 * 86400), NOW)).toBe(new Date(ago(2 * 86400) * 1000).toLocaleDateString())
  })
})

describe('account deletion failure texts', () => {
  const api = (code: string, message: string, status = 500) => new ApiException({ code, message, status })
  it.each([
    [api('SERVER_ERROR', 'wipe_failed'), DELETE_TEXT.server],
    [api('SERVER_ERROR', 'd1_delete_failed'), DELETE_TEXT.server],
    [api('NETWORK_ERROR', 'Network error. Please check your connection.', 0), DELETE_TEXT.network],
    [api('FORBIDDEN', 'Access denied. Insufficient permissions.', 403), 'Access denied. Insufficient permissions.'],
    [api('X', ''), DELETE_TEXT.generic],
    [new Error('boom'), 'boom'],
    ['a string', DELETE_TEXT.generic],
  ])('%#: %s', (err, text) => {
    expect(deleteFailureText(err)).toBe(text)
  })
})

describe('the unlock hint', () => {
  it.each([
    [null, 'Enter the same encryption key you use on your other devices.'],
    [
      { item_count: 3, device_count: 2, device_names: ['Work PC', 'Laptop'] },
      'You have 3 items synced from Work PC, Laptop. Enter the same encryption key you use on your other devices.',
    ],
    [
      { item_count: 1, device_count: 0, device_names: [] },
      'You have 1 item synced. Enter the same encryption key you use on your other devices.',
    ],
  ])('%#', (info, text) => {
    expect(accountSummary(info)).toBe(text)
  })
})

describe('device rows from the account', () => {
  it('keeps rows with an id and reads every field as text or a number', () => {
    const rows = deviceRows([
      { id: 'a', name: '<img src=x onerror=alert(1)>', platform: 'linux', icon: 'tv', last_seen_at: 5 },
      { id: 'b', name: { html: 1 }, platform: 7, icon: null, last_seen_at: 'soon' },
      { name: 'no id' },
      null,
      'x',
    ])
    expect(rows).toEqual([
      { id: 'a', name: '<img src=x onerror=alert(1)>', platform: 'linux', icon: 'tv', last_seen_at: 5 },
      { id: 'b', name: '', platform: '', icon: '', last_seen_at: undefined },
    ])
    expect(deviceRows({ not: 'a list' })).toEqual([])
  })

  it('draws icons it does not know as the laptop', () => {
    expect(DEVICE_ICONS.map((i) => i.id)).toHaveLength(12)
    expect(DEVICE_ICONS.every((i) => i.paths.length > 0)).toBe(true)
    expect(deviceIcon('toaster').id).toBe('laptopcomputer')
    expect(deviceIcon('tv').label).toBe('TV')
  })
})
