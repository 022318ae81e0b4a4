import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { installConsoleForwarding, installWindowErrorHooks, uiLogger } from '../platform/logger'
import { safeHtml } from './safeHtml'
import { applyTheme } from './theme'
import { loadFirstLists } from './startup'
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
// The first lists are asked for before anything renders, so the core reads
// them while the page builds and lays out the strip.
void loadFirstLists()
app.mount('#app')
