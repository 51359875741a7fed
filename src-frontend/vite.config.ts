import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

// The framework, the kit, the store registry with the connection settings and the navigation map
// are chunks of their own, which the entry module imports at once; every screen is its own lazy
// chunk. No module is announced by a preload link (modulePreload off): in the app's web view
// WebKitGTK counted none of them as used, not even those the first screen imports, and warned
// about every one on each start ("… was preloaded using link preload but not used …"). The entry
// module names its imports as soon as it is parsed, and a screen's chunk names its own, so the
// files are asked for just as early without the links.
const entryGroups = [
  { name: 'framework', test: /node_modules[\\/](vue|@vue[\\/][a-z-]+|vue-router)[\\/]/, priority: 4 },
  { name: 'stores', test: /node_modules[\\/]pinia[\\/]|[\\/]app[\\/]config[\\/]/, priority: 3 },
  { name: 'kit', test: /[\\/]design[\\/](index\.ts|theme[\\/]|components[\\/])/, priority: 2 },
  { name: 'navigation', test: /[\\/]app[\\/]router[\\/]/, priority: 1 },
]

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('.', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    // Fonts stay files of our own (never inlined), like every other asset above 4 KB.
    assetsInlineLimit: (file: string) => (/\.woff2?$/.test(file) ? false : undefined),
    rolldownOptions: {
      output: { codeSplitting: { groups: entryGroups } },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'dist-gallery/**'],
  },
})
