// Start-up order matters: the theme controller applies the stored theme before anything is drawn.
import { themeController } from '@/design'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@/app/styles/frame.css'
import App from '@/app/App.vue'
import { router } from '@/app/router'
import { warmRoutes } from '@/app/router/warmRoutes'

void themeController
const app = createApp(App)
app.use(createPinia())
app.use(router)
app.mount('#app')
// A start with a remembered sign-in runs splash, connecting, then the workspace's overview: their
// code loads now, while the splash waits for its requests, instead of at each screen change.
warmRoutes(router, ['/connecting', '/app/overview'])
