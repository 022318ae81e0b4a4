// The Account & Sync tab's state and actions apart from its markup: this
// device's name and icon, the account's device list, sync on and off, Sync
// Now and the full resync, and the two dialogs the tab opens. Every call is
// caught: a failing device-list load keeps the old list, a failing removal
// says so under "Devices".
import { onBeforeUnmount, ref, watch } from 'vue'
import { invoke } from '../platform/bridge'
import { useAuthStore } from '../auth/authStore'
import { newInitialSync, useSyncStore } from '../sync/syncStore'
import { useSettingsStore } from '../shell/stores/settings'
import { apiListDevices, apiRemoveDevice, type Device } from '../sync/api/apiClient'
import { deviceRows } from './deviceIcons'
import { defaultDeviceIcon, getDeviceId, getDevicePlatform } from '../sync/codec/deviceIdentity'

export const RENAME_DELAY_MS = 800
export const RESYNC_DONE_PAUSE_MS = 2000
export const REMOVE_FAILED = 'Failed to remove device. Please try again.'

export function defaultDeviceName(platform: string): string {
  return `Tandrell Desktop (${platform})`
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export function useAccountTab() {
  const auth = useAuthStore()
  const sync = useSyncStore()
  const settings = useSettingsStore()

  const deviceName = ref('')
  const selectedIcon = ref('laptopcomputer')
  const devices = ref<Device[]>([])
  const loadingDevices = ref(false)
  const deviceError = ref<string | null>(null)
  const thisDeviceId = ref<string | null>(null)
  const encryptionOpen = ref(false)
  const deleteOpen = ref(false)
  const signOutError = ref<string | null>(null)
  let renameTimer: ReturnType<typeof setTimeout> | null = null
  let pendingName: string | null = null
  let mounted = true

  async function readDeviceSettings(): Promise<void> {
    const platform = getDevicePlatform()
    try {
      const [name, icon] = await Promise.all([
        invoke<string | null>('get_setting', { key: 'device_name' }),
        invoke<string | null>('get_setting', { key: 'device_icon' }),
      ])
      if (!mounted) return
      deviceName.value = typeof name === 'string' && name ? name : defaultDeviceName(platform)
      selectedIcon.value = typeof icon === 'string' && icon ? icon : defaultDeviceIcon(platform)
    } catch {
      // The fields keep what they show.
    }
  }

  async function loadDevices(): Promise<void> {
    loadingDevices.value = true
    deviceError.value = null
    try {
      const list = await apiListDevices()
      if (mounted) devices.value = deviceRows(list)
    } catch (err) {
      console.error('[Account] Failed to load devices:', err)
    } finally {
      loadingDevices.value = false
    }
  }

  async function open(): Promise<void> {
    if (!sync.enabled) return
    void readDeviceSettings()
    void loadDevices()
    try {
      thisDeviceId.value = await getDeviceId()
    } catch (err) {
      console.error('[Account] Failed to read the device id:', err)
    }
  }

  function flushRename(): void {
    if (renameTimer !== null) clearTimeout(renameTimer)
    renameTimer = null
    if (pendingName === null) return
    const name = pendingName
    pendingName = null
    // The list shows the account's view of the devices: read it again once
    // the change is there.
    void sync.updateDevice(name, null).then(loadDevices)
  }

  // One update for a burst of typing, sent once the typing paused.
  function onNameInput(name: string): void {
    deviceName.value = name
    pendingName = name
    if (renameTimer !== null) clearTimeout(renameTimer)
    renameTimer = setTimeout(flushRename, RENAME_DELAY_MS)
  }

  function selectIcon(icon: string): void {
    selectedIcon.value = icon
    void sync.updateDevice(null, icon).then(loadDevices)
  }

  async function removeDevice(id: string): Promise<void> {
    deviceError.value = null
    try {
      await apiRemoveDevice(id)
    } catch (err) {
      console.error('[Account] Failed to remove device:', err)
      deviceError.value = REMOVE_FAILED
      return
    }
    await loadDevices()
  }

  async function toggleSync(): Promise<void> {
    if (sync.enabled) await sync.disableSync()
    else await sync.enableSync()
  }

  // A sign-out the service did not take leaves the user signed in: sync
  // comes back as it was, and the tab shows the store's error.
  async function signOut(): Promise<void> {
    const wasSyncing = sync.enabled
    signOutError.value = null
    await sync.disableSync()
    await auth.signOut()
    if (!auth.isAuthenticated) return
    signOutError.value = `Sign-out failed: ${auth.error ?? 'unknown error'}`
    if (wasSyncing) await sync.enableSync()
  }

  // Sends what is pending, then replaces this device's data with the
  // account's; the sign-in view shows the progress and closes after it. A
  // failure stays on that view, with the reason and a way to try again.
  async function fullResync(): Promise<void> {
    await sync.disableSync()
    sync.initialSync = newInitialSync()
    auth.setLoginStep('syncing')
    settings.openLogin()
    await sync.startInitialSync()
    if (sync.initialSync?.phase !== 'done') return
    await wait(RESYNC_DONE_PAUSE_MS)
    sync.initialSync = null
    auth.setLoginStep('email')
    if (settings.currentView === 'login') settings.closeLogin()
  }

  async function encryptionSucceeded(): Promise<void> {
    encryptionOpen.value = false
    await sync.enableSync()
  }

  function accountDeleted(): void {
    deleteOpen.value = false
    auth.setLoginStep('email')
    settings.openLogin()
  }

  // Sync that comes on while the tab is shown (the toggle, a key just
  // entered, a start that was still running) brings this device's rows.
  watch(
    () => sync.enabled,
    (on) => {
      if (on) void open()
    },
  )

  onBeforeUnmount(() => {
    // A name typed just before the tab closed still reaches the account.
    flushRename()
    mounted = false
  })

  return {
    deviceName,
    selectedIcon,
    devices,
    loadingDevices,
    deviceError,
    thisDeviceId,
    encryptionOpen,
    deleteOpen,
    signOutError,
    open,
    loadDevices,
    onNameInput,
    selectIcon,
    removeDevice,
    toggleSync,
    signOut,
    fullResync,
    encryptionSucceeded,
    accountDeleted,
  }
}
