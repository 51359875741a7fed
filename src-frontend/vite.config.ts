import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

// The entry document loads the framework, the kit, the store registry with the connection
// settings and the navigation map as separate module preloads; every screen is its own lazy chunk.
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
