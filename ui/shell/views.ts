// The full-window views that slide up over the strip, by router name. The
// router (`currentView` of the settings store) knows all of them; the root
// only routes to a view that is registered here, so a trigger for a view
// this build does not have (the settings button, the tray's "Settings...",
// the first-start tutorial) does nothing rather than open an empty page.
// The views themselves are in `viewComponents.ts`, which only the root
// imports: a view may ask here which others exist.
import type { View } from './stores/settings'
import { isSyncConfigured } from '../sync/api/apiClient'

export type FullWindowView = Exclude<View, 'main'>

export const REGISTERED_VIEWS = ['onboarding', 'settings', 'login'] as const satisfies readonly FullWindowView[]

export type RegisteredView = (typeof REGISTERED_VIEWS)[number]

// Sign-in exists only in a build with the sync settings.
export function hasView(view: FullWindowView): boolean {
  if (view === 'login' && !isSyncConfigured()) return false
  return (REGISTERED_VIEWS as readonly FullWindowView[]).includes(view)
}
