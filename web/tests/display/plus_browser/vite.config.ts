import { fileURLToPath } from 'node:url'
import { defineConfig, mergeConfig } from 'vite'
import base from '../../scene/vite.config'

const here = fileURLToPath(new URL('.', import.meta.url))

// The scene test page's settings, for this folder's own page.
export default mergeConfig(base, defineConfig({ root: here, build: { outDir: `${here}dist` } }))
