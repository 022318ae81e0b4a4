// Where the items a join dropped were copied, and the user's changes of
// them, as the core keeps it until they come back: what goes in comes out,
// each icon is written once, rows that are not whole are skipped, and the
// setting an earlier version kept them in is still read.
import { describe, expect, it } from 'vitest'
import { originRows, readOriginRows, readOriginsSetting, type ItemOrigin } from './localCopy'

const ids = ['6e0c7a52-8d5e-4c5b-9a53-1f9d3c0b7a10', '0b9f3c1e-2a4d-4e8f-b6c7-d8e9f0a1b2c3', '7d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6']
const device = 'f3a1b2c3-d4e5-4f60-8172-8394a5b6c7d8'
const icon = 'iVBORw0KGgoAAAANSUhEUgAAACAAAAAg'
const changes = {
  title: 'Notes',
  title_changed_at: 1765900000000,
  is_favorite: true,
  favorite_changed_at: 1765900000500,
  pinboard_id: null,
  pinboard_changed_at: null,
}

describe('the origins rows', () => {
  it('give back what they were given, with a shared icon written once', async () => {
    const origins = new Map<string, ItemOrigin>([
      [ids[0], { source_app: 'Gedit', source_app_icon: icon, device_id: null }],
      [ids[1], { source_app: 'Gedit', source_app_icon: icon, device_id: device }],
      [ids[2], { source_app: null, source_app_icon: null, device_id: null, changes }],
    ])
    const { rows, icons } = await originRows(origins)
    expect(icons).toHaveLength(1)
    expect(rows.every(([, value]) => !value.includes(icon))).toBe(true)
    expect(readOriginRows(rows, icons)).toEqual(origins)
  })

  it('skip the rows that are not whole', async () => {
    const { icons } = await originRows(new Map([[device, { source_app: 'Gedit', source_app_icon: icon, device_id: null }]]))
    const key = icons[0][0]
    const rows: Array<[string, string]> = [
      ['not-an-id', JSON.stringify(['Gedit', null, null])],
      [ids[0], JSON.stringify(['Gedit', 'no-such-icon', null])],
      [ids[1], JSON.stringify(['Gedit', null, 'not-a-device'])],
      [ids[2], '{'],
      [device, JSON.stringify(['Gedit', key, null])],
      // Changes of another form.
      ['9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d', JSON.stringify(['Gedit', null, null, ['Notes', 1, 'yes', null, null, null]])],
      ['1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d', JSON.stringify(['Gedit', null, null, ['Notes', -1, true, null, null, null]])],
      ['2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e', JSON.stringify(['Gedit', null, null, ['Notes', 1, true, null, 'not-a-board', 2]])],
    ]
    expect(readOriginRows(rows, icons)).toEqual(new Map([[device, { source_app: 'Gedit', source_app_icon: icon, device_id: null }]]))
  })
})

describe("an earlier version's origins setting", () => {
  it('reads the items that are whole, at most as many as asked', () => {
    const items = {
      [ids[0]]: ['Gedit', 0, null],
      [ids[1]]: ['Gedit', 0, device],
      [ids[2]]: [null, null, null, ['Notes', 1765900000000, true, 1765900000500, null, null]],
      'not-an-id': ['Gedit', null, null],
    }
    const value = JSON.stringify({ icons: [icon], items })
    expect(readOriginsSetting(value, 10)).toEqual(
      new Map<string, ItemOrigin>([
        [ids[0], { source_app: 'Gedit', source_app_icon: icon, device_id: null }],
        [ids[1], { source_app: 'Gedit', source_app_icon: icon, device_id: device }],
        [ids[2], { source_app: null, source_app_icon: null, device_id: null, changes }],
      ]),
    )
    expect([...readOriginsSetting(value, 2).keys()]).toEqual(ids.slice(0, 2))
  })

  it.each([
    ['not JSON', '{'],
    ['empty', ''],
    ['no icon list', JSON.stringify({ items: { [ids[0]]: ['Gedit', null, null] } })],
  ])('reads nothing from a setting that is %s', (_, value) => {
    expect(readOriginsSetting(value, 10).size).toBe(0)
  })
})
