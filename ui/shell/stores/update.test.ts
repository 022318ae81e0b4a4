import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { NO_DOWNLOADED_UPDATE, useUpdateStore } from './update'
import { UPDATER_DOWNLOAD_EVENT } from '../../platform/bridge'
import { MACHINE_ID_KEY } from '../updates/rollout'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'

// crc32 of this id is 24 modulo 100.
const ID_24 = '00000000-0000-4000-8000-000000000070'

let core: FakeCore

// A download that sends the given events and then answers.
function downloadSends(events: unknown[]) {
  return () => {
    for (const e of events) core.emit(UPDATER_DOWNLOAD_EVENT, e)
    return null
  }
}

const FULL = [
  { event: 'Started', data: { contentLength: 1000 } },
  { event: 'Progress', data: { chunkLength: 125 } },
  { event: 'Progress', data: { chunkLength: 880 } },
  { event: 'Finished' },
]

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.setItem(MACHINE_ID_KEY, ID_24)
  core = installFakeCore({
    'plugin:updater|check': () => ({ rid: 7, currentVersion: '1.0.0', version: '1.1.0', body: 'Faster search' }),
    'plugin:updater|download': downloadSends(FULL),
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeCore()
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('update store', () => {
  it('finds, downloads and offers an update, then installs and relaunches', async () => {
    const store = useUpdateStore()
    const progress: number[] = []
    core.on('plugin:updater|download', () => {
      for (const e of FULL) {
        core.emit(UPDATER_DOWNLOAD_EVENT, e)
        progress.push(store.downloadProgress)
      }
      return null
    })
    await expect(store.checkForUpdate()).resolves.toBe(true)
    expect(core.called('plugin:updater|check')).toEqual([{ timeout: 5000 }])
    expect(core.called('plugin:updater|download')).toEqual([{ rid: 7 }])
    expect(store).toMatchObject({
      updateAvailable: true,
      updateVersion: '1.1.0',
      updateNotes: 'Faster search',
      checking: false,
      downloading: false,
      downloadComplete: true,
      downloadProgress: 100,
      shouldShowModal: true,
      shouldShowBanner: false,
      error: null,
    })
    expect(progress).toEqual([0, 13, 100, 100]) // 12.5 rounds up; a surplus stops at 100
    expect(store.lastCheck).toBeInstanceOf(Date)

    await store.installAndRelaunch()
    expect(core.commands().slice(-2)).toEqual(['plugin:updater|install', 'plugin:process|restart'])
    expect(core.called('plugin:updater|install')).toEqual([{ rid: 7 }])
  })

  it.each([
    ['no update', null],
    ['outside the roll-out', { rid: 1, version: '1.1.0', body: 'rollout:24' }],
    ['nobody in the roll-out', { rid: 1, version: '1.1.0', body: 'rollout:0' }],
  ])('%s: behaves as if nothing was found', async (_name, reply) => {
    core.on('plugin:updater|check', () => reply)
    const store = useUpdateStore()
    await expect(store.checkForUpdate()).resolves.toBe(false)
    expect(store).toMatchObject({ updateAvailable: false, checking: false, error: null })
    expect(store.lastCheck).not.toBeNull()
    expect(core.called('plugin:updater|download')).toEqual([])
  })

  it('takes an update inside the roll-out', async () => {
    core.on('plugin:updater|check', () => ({ rid: 1, version: '1.1.0', body: 'rollout:25' }))
    await expect(useUpdateStore().checkForUpdate()).resolves.toBe(true)
  })

  it('keeps progress at 0 without a content length until Finished', async () => {
    const seen: number[] = []
    core.on('plugin:updater|download', () => {
      for (const e of [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }]) {
        core.emit(UPDATER_DOWNLOAD_EVENT, e)
        seen.push(store.downloadProgress)
      }
      core.emit(UPDATER_DOWNLOAD_EVENT, { event: 'Finished' })
      seen.push(store.downloadProgress)
      return null
    })
    const store = useUpdateStore()
    await store.checkForUpdate()
    expect(seen).toEqual([0, 0, 100])
  })

  it('reports a failed check and a failed download, and retries the download next time', async () => {
    const store = useUpdateStore()
    core.on('plugin:updater|check', () => {
      throw 'Update check timed out'
    })
    await expect(store.checkForUpdate()).resolves.toBe(false)
    expect(store.error).toBe('Update check timed out')
    expect(console.error).toHaveBeenCalledWith('Failed to check for update:', 'Update check timed out')

    core.on('plugin:updater|check', () => ({ rid: 2, version: '1.1.0', body: null }))
    core.on('plugin:updater|download', () => {
      throw 'Signature does not verify'
    })
    await expect(store.checkForUpdate()).resolves.toBe(true)
    expect(store).toMatchObject({ updateAvailable: true, downloadComplete: false, downloading: false, shouldShowModal: false })
    expect(store.error).toBe('Signature does not verify')
    expect(console.error).toHaveBeenCalledWith('Failed to download update:', 'Signature does not verify')
    await store.installAndRelaunch()
    expect(store.error).toBe(NO_DOWNLOADED_UPDATE)
    expect(core.called('plugin:updater|install')).toEqual([])

    core.on('plugin:updater|download', downloadSends(FULL))
    await store.checkForUpdate()
    expect(store.shouldShowModal).toBe(true)
    expect(store.error).toBeNull()
  })

  it('says updates are off without an error when the build has no update source', async () => {
    core.on('plugin:updater|check', () => {
      throw 'Updates are off: this build has no update address'
    })
    const store = useUpdateStore()
    await expect(store.checkForUpdate()).resolves.toBe(false)
    expect(store.offReason).toBe('Updates are off: this build has no update address')
    expect(store.error).toBeNull()
    expect(console.error).not.toHaveBeenCalled()
  })

  it('refuses a second check while one runs', async () => {
    let answer: (v: unknown) => void = () => {}
    core.on('plugin:updater|check', () => new Promise((r) => (answer = r)))
    const store = useUpdateStore()
    const first = store.checkForUpdate()
    await expect(store.checkForUpdate()).resolves.toBe(false)
    expect(store.checking).toBe(true)
    answer(null)
    await first
    expect(core.called('plugin:updater|check')).toHaveLength(1)
  })

  it('after Later: the same version keeps the banner without a new download, a newer one asks again', async () => {
    const store = useUpdateStore()
    await store.checkForUpdate()
    store.dismiss()
    expect(store.shouldShowBanner).toBe(true)

    let answer: (v: unknown) => void = () => {}
    core.on('plugin:updater|check', () => new Promise((r) => (answer = r)))
    const again = store.checkForUpdate()
    expect(store.shouldShowBanner).toBe(true) // while the check runs
    answer({ rid: 8, version: '1.1.0', body: 'Faster search' })
    await expect(again).resolves.toBe(true)
    expect(store.shouldShowBanner).toBe(true)
    expect(core.called('plugin:updater|download')).toHaveLength(1)

    core.on('plugin:updater|check', () => ({ rid: 9, version: '1.2.0', body: null }))
    await store.checkForUpdate()
    expect(core.called('plugin:updater|download')).toEqual([{ rid: 7 }, { rid: 9 }])
    expect(store).toMatchObject({ dismissed: false, shouldShowModal: true, updateNotes: null })
    await store.installAndRelaunch()
    expect(core.called('plugin:updater|install')).toEqual([{ rid: 9 }])
  })

  it('reports a failed install and does not relaunch', async () => {
    core.on('plugin:updater|install', () => {
      throw 'Failed to replace the program: Permission denied'
    })
    const store = useUpdateStore()
    await store.checkForUpdate()
    await store.installAndRelaunch()
    expect(store.error).toBe('Failed to replace the program: Permission denied')
    expect(core.called('plugin:process|restart')).toEqual([])
    expect(console.error).toHaveBeenCalledWith('Failed to install update:', 'Failed to replace the program: Permission denied')
    store.clearError()
    expect(store.error).toBeNull()
  })
})
