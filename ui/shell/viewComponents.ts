// The components of the full-window views registered in `views.ts`. Each
// view is a chunk of its own, with the libraries only it uses: the page
// fetches it the first time it opens, so the strip starts without them.
import { defineAsyncComponent, type Component } from 'vue'
import type { FullWindowView, RegisteredView } from './views'

const OnboardingFlow = defineAsyncComponent(() => import('./onboarding/OnboardingFlow.vue'))
const SettingsPage = defineAsyncComponent(() => import('./settings/SettingsPage.vue'))
const LoginPage = defineAsyncComponent(() => import('../auth/LoginPage.vue'))

export const FULL_WINDOW_VIEWS: Partial<Record<FullWindowView, Component>> & Record<RegisteredView, Component> = {
  onboarding: OnboardingFlow,
  settings: SettingsPage,
  login: LoginPage,
}
