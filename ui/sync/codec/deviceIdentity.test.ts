import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { getDeviceIcon, getDeviceId, getDeviceName, getDevicePlatform } from './deviceIdentity'

let core: FakeCore
let settings: Map<string, string>
beforeEach(() => {
  settings = new Map()
  core = installFakeCore({
    get_setting: (a) => settings.get(String(a.key)) ?? null,
    update_setting: (a) => void settings.set(String(a.key), String(a.value)),
  })
})
afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform)
}

describe('device id', () => {
  it('makes one id on first use and keeps it', async () => {
    const first = await getDeviceId()
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(await getDeviceId()).toBe(first)
    expect(core.called('update_setting')).toEqual([{ key: 'device_id', value: first }])
  })

  it('counts a failed read as none, and fails when a new id cannot be kept', async () => {
    core.on('get_setting', () => {
      throw 'Lock error: poisoned'
    })
    expect(await getDeviceId()).toBe(settings.get('device_id'))
    core.on('update_setting', () => {
      throw 'Failed to update setting: disk full'
    })
    await expect(getDeviceId()).rejects.toBe('Failed to update setting: disk full')
  })
})

describe('platform, name and icon', () => {
  it.each([
    ['Linux x86_64', 'linux', 'Tandrell Desktop (linux)', 'desktopcomputer'],
    ['', 'linux', 'Tandrell Desktop (linux)', 'desktopcomputer'],
    ['MacIntel', 'macos', 'Tandrell Desktop (macos)', 'laptopcomputer'],
    ['Win32', 'windows', 'Tandrell Desktop (windows)', 'desktopcomputer'],
  ])('"%s" is %s by default', async (navigatorPlatform, platform, name, icon) => {
    onPlatform(navigatorPlatform)
    expect(getDevicePlatform()).toBe(platform)
    expect(await getDeviceName()).toBe(name)
    expect(await getDeviceIcon()).toBe(icon)
  })

  it('prefers the stored name and icon, and falls back when the read fails', async () => {
    onPlatform('Linux x86_64')
    settings.set('device_name', 'Work laptop')
    settings.set('device_icon', 'laptopcomputer')
    expect(await getDeviceName()).toBe('Work laptop')
    expect(await getDeviceIcon()).toBe('laptopcomputer')
    settings.set('device_name', '')
    expect(await getDeviceName()).toBe('Tandrell Desktop (linux)')
    core.on('get_setting', () => {
      throw 'Lock error: poisoned'
    })
    expect(await getDeviceName()).toBe('Tandrell Desktop (linux)')
    expect(await getDeviceIcon()).toBe('desktopcomputer')
  })
})
