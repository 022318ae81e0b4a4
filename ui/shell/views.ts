// The full-window views that slide up over the strip, by router name. The
// router (`currentView` of the settings store) knows all of them; the root
// only routes to a view that is registered here, so a trigger for a view
// this build does not have (the settings button, the tray's "Settings...",
// the first-start tutorial) does nothing rather than open an empty page.
import type { Component } from 'vue'
import type { View } from './stores/settings'
import OnboardingFlow from './onboarding/OnboardingFlow.vue'
import SettingsPage from './settings/SettingsPage.vue'
import LoginPage from '../auth/LoginPage.vue'
import { isSyncConfigured } from '../sync/api/apiClient'

export type FullWindowView = Exclude<View, 'main'>

export const FULL_WINDOW_VIEWS: Partial<Record<FullWindowView, Component>> = {
  onboarding: OnboardingFlow,
  settings: SettingsPage,
  login: LoginPage,
}

// Sign-in exists only in a build with the sync settings.
export function hasView(view: FullWindowView): boolean {
  if (view === 'login' && !isSyncConfigured()) return false
  return FULL_WINDOW_VIEWS[view] !== undefined
}
