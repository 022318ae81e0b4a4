import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { MotionPlugin } from '@vueuse/motion'
import App from './App.vue'
import { installConsoleForwarding, installWindowErrorHooks, uiLogger } from '../platform/logger'
import { safeHtml } from './safeHtml'
import { applyTheme } from './theme'
import '../styles/base.css'
import '../styles/highlight.css'

installConsoleForwarding()
installWindowErrorHooks()
// The stored theme from the first paint on; the settings load confirms it
// (or changes it) later in the start-up.
const startTheme = window.__TANDRELL_IPC__?.theme
if (startTheme) applyTheme(startTheme)

const app = createApp(App)
app.config.errorHandler = (err, _instance, info) => {
  uiLogger.error(`[Vue] Error in "${info}"`, err)
}
app.use(createPinia())
app.directive('safe-html', safeHtml)
app.use(MotionPlugin, { excludePresets: true })
app.mount('#app')
