import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

// The program serves these two names from its compiled-in file table.
const ENTRY_SCRIPT = 'assets/index-CwFR8jC1.js'
const STYLE_SHEET = 'assets/index-BYPaQ1yO.css'

// The content security policy of the compiled-in configuration, written the way the program
// writes its response header: directives in order, joined by "; ".
function policyText(): string {
  const configPath = fileURLToPath(new URL('../config/app.json', import.meta.url))
  const config = JSON.parse(readFileSync(configPath, 'utf8'))
  const csp: Record<string, string[]> = config.app.security.csp
  return Object.entries(csp)
    .map(([directive, sources]) => [directive, ...sources].join(' '))
    .join('; ')
}

// The entry page carries the policy as a meta element too, first in the head so that it
// governs everything after it.
function policyMeta(): Plugin {
  return {
    name: 'pvq-csp-meta',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: () => [
        {
          tag: 'meta',
          attrs: { 'http-equiv': 'Content-Security-Policy', content: policyText() },
          injectTo: 'head-prepend',
        },
      ],
    },
  }
}

export default defineConfig({
  plugins: [vue(), policyMeta()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // One script and one style sheet, as the program's file table expects.
    cssCodeSplit: false,
    chunkSizeWarningLimit: 20000,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: ENTRY_SCRIPT,
        // Lazily loaded chunks (the debug console, workers) keep hashed names under /assets/.
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? ''
          return name.endsWith('.css') ? STYLE_SHEET : 'assets/[name]-[hash][extname]'
        },
      },
    },
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.ts'],
    // Page tests mount whole administration pages with the UI kit: on a loaded two-core runner a
    // file's first mount alone can take several seconds.
    testTimeout: 30000,
    setupFiles: ['tests/support/domToString.ts'],
  },
})
