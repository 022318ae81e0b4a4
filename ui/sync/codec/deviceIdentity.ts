// This installation as the service's device registry shows it: a stable id
// made once and kept in the settings, a display name, the platform word and an
// icon. Reads that fail fall back to the defaults; only failing to keep a new
// id fails, since an id that changes at every start would register a new
// device each time.
import { invoke } from '../../platform/bridge'
import type { DeviceIconId } from '../api/types'

export type DevicePlatform = 'linux' | 'macos' | 'windows'

export const DEVICE_ID_SETTING = 'device_id'
export const DEVICE_NAME_SETTING = 'device_name'
export const DEVICE_ICON_SETTING = 'device_icon'

async function readSetting(key: string): Promise<string | null> {
  try {
    const value = await invoke<string | null>('get_setting', { key })
    return typeof value === 'string' && value !== '' ? value : null
  } catch {
    return null
  }
}

export async function getDeviceId(): Promise<string> {
  const stored = await readSetting(DEVICE_ID_SETTING)
  if (stored) return stored
  const id = globalThis.crypto.randomUUID()
  await invoke('update_setting', { key: DEVICE_ID_SETTING, value: id })
  return id
}

// The web view's own platform text; this program runs on Linux, the other
// words are for the same pages shown elsewhere.
export function getDevicePlatform(): DevicePlatform {
  const platform = globalThis.navigator?.platform ?? ''
  if (platform.startsWith('Mac')) return 'macos'
  if (platform.startsWith('Win')) return 'windows'
  return 'linux'
}

export async function getDeviceName(): Promise<string> {
  return (await readSetting(DEVICE_NAME_SETTING)) ?? `Tandrell Desktop (${getDevicePlatform()})`
}

export function defaultDeviceIcon(platform: string): DeviceIconId {
  if (platform === 'ios') return 'iphone'
  if (platform === 'macos') return 'laptopcomputer'
  return 'desktopcomputer'
}

export async function getDeviceIcon(): Promise<DeviceIconId> {
  const stored = await readSetting(DEVICE_ICON_SETTING)
  return (stored as DeviceIconId | null) ?? defaultDeviceIcon(getDevicePlatform())
}
