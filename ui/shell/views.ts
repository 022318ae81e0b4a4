// The full-window views that slide up over the strip, by router name. The
// router (`currentView` of the settings store) knows all of them; the root
// only routes to a view that is registered here, so a trigger for a view
// this build does not have (the settings button, the tray's "Settings...",
// the first-start tutorial) does nothing rather than open an empty page.
// Each view is a chunk of its own, with the libraries only it uses: the page
// fetches it the first time it opens, so the strip starts without them.
import { defineAsyncComponent, type Component } from 'vue'
import type { View } from './stores/settings'
import { isSyncConfigured } from '../sync/api/apiClient'

const OnboardingFlow = defineAsyncComponent(() => import('./onboarding/OnboardingFlow.vue'))
const SettingsPage = defineAsyncComponent(() => import('./settings/SettingsPage.vue'))
const LoginPage = defineAsyncComponent(() => import('../auth/LoginPage.vue'))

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
