// The component gallery and the log console bench page: a separate build, never embedded in the
// app. `npx vite --config vite.gallery.config.ts` serves it at /gallery/; `npx vite build --config
// vite.gallery.config.ts` writes dist-gallery/.
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url))

export default defineConfig({
  plugins: [vue()],
  resolve: { alias: { '@': here('.') } },
  publicDir: false,
  build: {
    outDir: 'dist-gallery',
    emptyOutDir: true,
    assetsInlineLimit: (file: string) => (/\.woff2?$/.test(file) ? false : undefined),
    rolldownOptions: {
      input: { gallery: here('gallery/index.html'), logbench: here('gallery/logbench.html'), chartbench: here('gallery/chartbench.html') },
    },
  },
})
