// The one Vite configuration of the browser test pages: a folder with its own index.html, built
// with the page's Vue plugin into that folder's dist/.
import { join } from 'node:path'
import vue from '@vitejs/plugin-vue'

/** @param {string} root the page's folder @returns {import('vite').InlineConfig} */
export function browserPageConfig(root) {
  return {
    configFile: false,
    root,
    base: '/',
    plugins: [vue()],
    logLevel: 'warn',
    build: { outDir: join(root, 'dist'), emptyOutDir: true, chunkSizeWarningLimit: 20000 },
  }
}
