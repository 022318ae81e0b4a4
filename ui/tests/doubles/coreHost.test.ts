// @vitest-environment node
// The core host as the engine's tests rely on it: the page's answers and
// rejections word for word, copies through the capture, and a device that
// outlives a quit and a crash on its folder.
import { expect, it } from 'vitest'
import { startCoreHost } from './coreHost'

it('answers as the page is answered, and its device outlives a quit, a crash and copies made just before quitting', async () => {
  const host = await startCoreHost()
  expect(await host.invoke('get_app_version')).toMatch(/^\d+\.\d+\.\d+$/)
  await expect(host.invoke('Get_app_version')).rejects.toBe('Command Get_app_version not found')
  await expect(host.invoke('get_clipboard_item', {})).rejects.toMatch(/^invalid args `id` for command `get_clipboard_item`/)

  const events: string[] = []
  host.onEvent((event) => events.push(event))
  const kept = await host.copy({ text: 'kept' }, { program: '/usr/bin/gedit', icon: true })
  expect(events).toEqual(['clipboard-changed'])
  expect(await host.copy({ text: '   ' })).toBeNull()
  // Asked for before the quit, answered before the program ends.
  const late = host.copy({ text: 'copied as the user quit' })
  await host.restart()
  const lateId = await late
  expect(await host.invoke('get_clipboard_item', { id: kept })).toMatchObject({ content_text: 'kept', source_app: 'Gedit' })
  expect(await host.invoke('get_clipboard_item', { id: lateId })).toMatchObject({ content_text: 'copied as the user quit' })

  await host.kill()
  await expect(host.invoke('get_app_version')).rejects.toMatch(/not running/)
  await host.restart()
  expect(await host.invoke('get_clipboard_count')).toBe(2)
}, 30_000)
