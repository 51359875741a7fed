// Component gallery: every kit component in every variant and state. Not part of the app build.
// ?theme=light|dark picks the theme; ?open=modal|palette opens an overlay (for screenshots).
import { themeController } from '@/design'
import { createApp } from 'vue'
import '@/app/styles/frame.css'
import GalleryView from './GalleryView.vue'

const params = new URLSearchParams(location.search)
const theme = params.get('theme')
if (theme === 'light' || theme === 'dark') themeController.set(theme)

createApp(GalleryView, { open: params.get('open') ?? '' }).mount('#gallery')
