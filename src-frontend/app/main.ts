// Start-up order matters: the theme controller applies the stored theme before anything is drawn.
import { themeController } from '@/design'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@/app/styles/frame.css'
import App from '@/app/App.vue'
import { router } from '@/app/router'

void themeController
const app = createApp(App)
app.use(createPinia())
app.use(router)
app.mount('#app')
