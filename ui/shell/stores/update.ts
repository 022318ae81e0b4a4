// Update checks, the background download and the install. A found update is
// downloaded at once; the dialog offers it when ready and the banner keeps it
// in view after the user postponed it. Every failure ends in `error` and an
// error-level console line (which the UI logger forwards), never a rejection.
import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import {
  checkUpdate,
  downloadUpdate as downloadPackage,
  installUpdate,
  relaunch,
  type DownloadEvent,
  type UpdateHandle,
} from '../../platform/bridge'
import { errorMessage } from '../../history/stores/types'
import { isInRollout } from '../updates/rollout'

export const CHECK_TIMEOUT_MS = 5000
export const NO_DOWNLOADED_UPDATE = 'No downloaded update available'
// How the core answers a check when the build has no update address or key.
const UPDATES_OFF_PREFIX = 'Updates are off'

export const useUpdateStore = defineStore('update', {
  state: () => ({
    updateAvailable: false,
    updateVersion: null as string | null,
    updateNotes: null as string | null,
    checking: false,
    downloading: false,
    downloadProgress: 0,
    downloadComplete: false,
    dismissed: false,
    lastCheck: null as Date | null,
    error: null as string | null,
    // Why this build cannot update (no address or key): not a failure.
    offReason: null as string | null,
    _pendingUpdate: null as UpdateHandle | null,
  }),

  getters: {
    shouldShowModal: (s) => s.updateAvailable && s.downloadComplete && !s.dismissed,
    shouldShowBanner: (s) => s.updateAvailable && s.downloadComplete && s.dismissed,
  },

  actions: {
    // True when an update was found that this machine may take (after its
    // download was tried, whatever came of it). Refuses to overlap a running
    // check, so the timer, the tray and the button never race.
    async checkForUpdate(): Promise<boolean> {
      if (this.checking) return false
      this.checking = true
      this.error = null
      try {
        const update = await checkUpdate(CHECK_TIMEOUT_MS)
        this.offReason = null
        if (!update) {
          this.updateAvailable = false
          return false
        }
        const notes = update.body ?? null
        if (!isInRollout(notes)) {
          this.updateAvailable = false
          return false
        }
        const sameVersion = update.version === this.updateVersion
        if (!sameVersion) this.dismissed = false
        this.updateAvailable = true
        this.updateVersion = update.version
        this.updateNotes = notes
        // The package of this version is already here: fetching it again
        // would only hide the banner for the length of a download.
        if (sameVersion && this.downloadComplete && this._pendingUpdate) return true
        await this.downloadUpdate(update)
        return true
      } catch (err) {
        const message = errorMessage(err)
        if (message.startsWith(UPDATES_OFF_PREFIX)) {
          this.offReason = message
          this.updateAvailable = false
          return false
        }
        this.error = message
        console.error('Failed to check for update:', err)
        return false
      } finally {
        this.checking = false
        this.lastCheck = new Date()
      }
    },

    async downloadUpdate(update: UpdateHandle): Promise<void> {
      this.downloading = true
      this.downloadProgress = 0
      this.downloadComplete = false
      this._pendingUpdate = null
      let total = 0
      let received = 0
      try {
        await downloadPackage(update.rid, (e: DownloadEvent) => {
          if (e.event === 'Started') {
            total = Number(e.data?.contentLength) || 0
          } else if (e.event === 'Progress') {
            received += Number(e.data?.chunkLength) || 0
            if (total > 0) this.downloadProgress = Math.min(100, Math.round((received / total) * 100))
          } else if (e.event === 'Finished') {
            this.downloadProgress = 100
          }
        })
        this.downloadComplete = true
        this._pendingUpdate = markRaw(update)
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to download update:', err)
      } finally {
        this.downloading = false
      }
    },

    async installAndRelaunch(): Promise<void> {
      const pending = this._pendingUpdate
      if (!pending) {
        this.error = NO_DOWNLOADED_UPDATE
        return
      }
      try {
        await installUpdate(pending.rid)
        await relaunch()
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to install update:', err)
      }
    },

    dismiss(): void {
      this.dismissed = true
    },

    clearError(): void {
      this.error = null
    },
  },
})
