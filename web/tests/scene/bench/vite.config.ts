import { fileURLToPath } from 'node:url'
import { defineConfig, mergeConfig } from 'vite'
import base from '../vite.config'

const here = fileURLToPath(new URL('.', import.meta.url))

// The load-to-first-frame benchmark's page, built from this folder.
export default mergeConfig(base, defineConfig({ root: here, build: { outDir: `${here}dist` } }))
