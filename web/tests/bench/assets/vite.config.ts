import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  root: here,
  base: '/',
  plugins: [vue()],
  logLevel: 'warn',
  build: { outDir: `${here}dist`, emptyOutDir: true, chunkSizeWarningLimit: 20000 },
})
